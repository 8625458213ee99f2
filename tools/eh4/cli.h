// Command-line plumbing shared by the eh4 commands: option parsing, exit codes and one-line
// error messages. The text forms, times and the verdict come from the tools library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/lib/integer.h"
#include "tools/lib/text_forms.h"
#include "tools/lib/utc_time.h"
#include "tools/lib/utf8.h"
#include "tools/lib/verdict.h"

namespace orv::eh4_tool {

using namespace orv::tools;

inline constexpr int exit_ok = 0;
inline constexpr int exit_usage = 1;    // a bad command line
inline constexpr int exit_bad_file = 2; // a file that cannot be used, read or written, or that the import skips
inline constexpr int exit_damaged = 3;  // a file the import converts only in part (damaged)

// The exit status of a command over several files: a file that cannot be used outweighs one
// converted in part, which outweighs a clean one.
[[nodiscard]] int worse_status(int a, int b) noexcept;
// The exit status a verdict gives: 0 clean, 3 damaged, 2 not converted or name refused.
[[nodiscard]] int status_of(const FileVerdict& v) noexcept;

// "eh4 <command>: <message>" on stderr, one line, names as UTF-8 with odd bytes as \xNN.
void print_error(std::string_view command, std::string_view message);
// The message with a pointer to the command's help. -> exit_usage
[[nodiscard]] int usage_error(std::string_view command, std::string_view message);
// "eh4 <command>: <path>: <message>". -> exit_bad_file
[[nodiscard]] int file_error(std::string_view command, std::string_view path, std::string_view message);

struct OptionSpec {
    std::string_view name;       // long name without the dashes: "json" for --json
    bool takes_value = false;    // given as "--name value" or "--name=value"
    char short_name = '\0';      // "-o value" for 'o'
};

struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options; // in command-line order

    [[nodiscard]] bool has(std::string_view name) const noexcept;
    // The value of the last occurrence, or nullptr.
    [[nodiscard]] const std::string* value(std::string_view name) const noexcept;
};

// Splits `args` (the words after the command) into options and positionals; "--" ends the
// options and "-h", "--help" and "/?" are always known. -> an error message, or nothing on success
[[nodiscard]] std::optional<std::string> parse_args(std::span<char* const> args, std::span<const OptionSpec> specs,
                                                    ParsedArgs& out);
// parse_args for a command: a bad command line is reported, and -h / --help / /? prints
// `help_text`. On Windows the positionals of every command but gen are the files it reads, and
// their wildcards are expanded (command_line.h).
// -> the exit status when the command is done with (a usage error or the help), nothing to go on
[[nodiscard]] std::optional<int> parse_command(std::string_view command, std::span<char* const> args,
                                               std::span<const OptionSpec> specs, const char* help_text,
                                               ParsedArgs& out);

// Reads the whole of a small text file an option names (a metadata file, a coil table).
// -> nothing on success, otherwise why not
[[nodiscard]] std::optional<std::string> read_text_file(const std::string& path, std::string& out);

} // namespace orv::eh4_tool
