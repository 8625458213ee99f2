// Paths as the import is given them: the system's narrow text (the ANSI code page on Windows,
// bytes on POSIX), to and from std::filesystem paths, whose own narrow form on Windows is
// UTF-8; and that text as UTF-8 for what the tools print and write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::tools {

// The file-system path named by the narrow `text`.
[[nodiscard]] std::filesystem::path path_from_text(const std::string& text);
// The narrow text of `path`. -> nothing when a character has no form in the system's code page
[[nodiscard]] std::optional<std::string> text_from_path(const std::filesystem::path& path);

// Narrow text as UTF-8: on Windows from the ANSI code page (a text with a byte the code page
// does not map is kept as it is), on POSIX unchanged.
[[nodiscard]] std::string utf8_from_native(std::string_view text);
#ifdef _WIN32
// UTF-16 text as UTF-8.
[[nodiscard]] std::string utf8_from_wide(std::wstring_view text);
#endif

// Makes a console show UTF-8 output as text (a redirected stream takes the bytes as they
// are); nothing to do on POSIX.
void use_utf8_console() noexcept;

} // namespace orv::tools
