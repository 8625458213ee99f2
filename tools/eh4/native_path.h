// Paths as the import is given them: the system's narrow text (the ANSI code page on Windows,
// bytes on POSIX), to and from std::filesystem paths, whose own narrow form on Windows is UTF-8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orv::eh4_tool {

// The file-system path named by the narrow `text`.
[[nodiscard]] std::filesystem::path path_from_text(const std::string& text);
// The narrow text of `path`. -> nothing when a character has no form in the system's code page
[[nodiscard]] std::optional<std::string> text_from_path(const std::filesystem::path& path);

} // namespace orv::eh4_tool
