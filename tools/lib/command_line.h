// The words a user types, as every tool takes them. On Windows the program, not the shell,
// splits the command line and expands * and ?: the tools do both here, once, on the UTF-16
// command line, so that names outside the ANSI code page arrive whole (as UTF-8) and a
// folder typed cmd's way, "D:\MT 2024\site 3\", arrives as the folder it names. On POSIX the
// shell has done both.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::tools {

// Splits a Windows command line after the program's name into words, by the C runtime's rules:
// blanks separate words, double quotes group blanks into one, 2n backslashes before a quote
// stand for n and the quote groups, 2n+1 for n and a literal quote, and "" inside quotes is a
// literal quote. One rule more: inside quotes, an odd run of backslashes before a quote that is
// followed by a blank or the end of the line keeps its last backslash and ends the quotes. So
// "D:\MT 2024\site 3\" is the folder D:\MT 2024\site 3\, where the runtime's rules give
// D:\MT 2024\site 3" with the rest of the line swallowed into it (no Windows name holds a
// quote; a quote inside a value is written \" with no blank after it).
[[nodiscard]] std::vector<std::u16string> split_command_line(std::u16string_view line);

// The words after the program's name as the tools' text: on Windows from the process's UTF-16
// command line by split_command_line, as UTF-8; on POSIX argv as it is.
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

// Whether `word` asks for help: -h, --help or /?.
[[nodiscard]] bool is_help_word(std::string_view word) noexcept;

// Whether the last part of `name` matches `pattern`, as Windows users know wildcards: * any
// run of characters, ? exactly one, letters A to Z in either case; a pattern that ends in ".*"
// also takes a name without a dot (so *.* is every name).
[[nodiscard]] bool matches_wildcard(std::string_view name, std::string_view pattern) noexcept;

// Whether the shell leaves wildcards to the program (Windows).
#ifdef _WIN32
inline constexpr bool program_expands_wildcards = true;
#else
inline constexpr bool program_expands_wildcards = false;
#endif

// `words` with every word whose last part holds * or ? replaced by the names in its folder
// that match it (files and folders, sorted by name, . and .. left out), its folder part kept as
// typed; a word that matches nothing stays as it is, for the command to report. The folder is
// looked for with `base` put before the word (orv-host's --prefix, added with no separator),
// and `base` is not part of the names given back.
[[nodiscard]] std::vector<std::string> expand_wildcards(std::span<const std::string> words,
                                                        std::string_view base = {});

} // namespace orv::tools
