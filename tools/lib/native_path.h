// The tools' path text and the system's paths. On Windows the tools take their arguments and
// the names in folders from the system in UTF-16 and hold them as UTF-8 (a lone surrogate in
// its three-byte form, see utf16.h), so that every output writes a name in UTF-8, whatever
// the code page, and a name outside the code page can still be opened; the host's 8-bit
// strings are another text, in the ANSI code page, converted where orv-host meets them. On
// POSIX a path is the system's bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::tools {

// The file-system path named by the tools' text. On Windows a path whose full form reaches
// 248 characters is given in its \\?\ form (absolute, \ separators), which the wide calls take
// at any length.
[[nodiscard]] std::filesystem::path path_from_text(const std::string& text);

// The full form of the path `text` names, as the system completes it: absolute, . and ..
// taken out, a folder's trailing separator dropped ("D:\MT 2024\site 3\" is "D:\MT 2024\site 3").
// -> `text` itself when the system gives none
[[nodiscard]] std::string full_path_text(const std::string& text);

#ifdef _WIN32
// UTF-16 text as the tools' UTF-8.
[[nodiscard]] std::string utf8_from_wide(std::wstring_view text);
// The tools' text as UTF-16.
[[nodiscard]] std::wstring wide_from_text(std::string_view text);
// Text in the ANSI code page (the host's 8-bit strings) as UTF-8 (a byte the code page does
// not map is kept as it is).
[[nodiscard]] std::string utf8_from_ansi(std::string_view text);
// The tools' text in the ANSI code page, for a host string. -> nothing when a character has
// no form there (no best-fit stand-ins: a name must not turn into another name)
[[nodiscard]] std::optional<std::string> ansi_from_text(std::string_view text);
// The ANSI code page of this process, e.g. 1252.
[[nodiscard]] unsigned ansi_code_page() noexcept;
#endif

// Makes a console show UTF-8 output as text (a redirected stream takes the bytes as they
// are); nothing to do on POSIX.
void use_utf8_console() noexcept;

} // namespace orv::tools
