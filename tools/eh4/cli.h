// Command-line plumbing shared by the eh4 commands: option parsing, number and time values,
// one-line error messages and the small text formats (ISO time, JSON strings and numbers).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/text/integer.h"

namespace orv::eh4_tool {

inline constexpr int exit_ok = 0;
inline constexpr int exit_usage = 1;    // a bad command line
inline constexpr int exit_bad_file = 2; // a file that cannot be used, read or written
inline constexpr int exit_damaged = 2;  // a file the import uses only in part (its usable part ends
                                        // early, or it passes blocks over)

// `text` with every control character shown as '?', so that a message stays on one line.
[[nodiscard]] std::string printable(std::string_view text);

// "eh4 <command>: <message>" on stderr, one line.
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
// options and "-h" / "--help" is always known. -> an error message, or nothing on success
[[nodiscard]] std::optional<std::string> parse_args(std::span<char* const> args, std::span<const OptionSpec> specs,
                                                    ParsedArgs& out);
// parse_args for a command: a bad command line is reported, and -h / --help prints `help_text`.
// -> the exit status when the command is done with (a usage error or the help), nothing to go on
[[nodiscard]] std::optional<int> parse_command(std::string_view command, std::span<char* const> args,
                                               std::span<const OptionSpec> specs, const char* help_text,
                                               ParsedArgs& out);

// A whole decimal or 0x-prefixed hexadecimal integer within [min, max].
using orv::text::parse_integer;

// Unix seconds, or an ISO 8601 UTC time: "2024-05-01T12:00:00Z", with or without the "Z", a
// blank instead of the "T", or a date alone (midnight). Years 1 .. 9999.
[[nodiscard]] std::optional<int64_t> parse_time(std::string_view text);
// "2024-05-01T12:00:00Z" for any Unix second of years 1 .. 9999.
[[nodiscard]] std::string format_iso_utc(int64_t unix_seconds);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
[[nodiscard]] bool is_utf8(std::string_view text) noexcept;
// Every byte as two lower-case hexadecimal digits: "59fffe" for "Y\xff\xfe".
[[nodiscard]] std::string hex_bytes(std::string_view bytes);

// printf into a std::string, for short texts (at most 511 bytes).
template <class... Values>
[[nodiscard]] std::string formatted(const char* format, Values... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// `text` for XML character data and attribute values, well-formed whatever the bytes: & < > "
// escaped, UTF-8 kept, and every byte that XML cannot carry (a control character, a byte
// outside well-formed UTF-8, U+FFFE, U+FFFF) shown as \xNN, so the name stays readable and
// its bytes can be told.
[[nodiscard]] std::string xml_text(std::string_view text);
// `text` as a quoted JSON string, valid whatever the bytes: UTF-8 kept, control characters
// escaped, each byte outside well-formed UTF-8 as U+FFFD. Where that loses bytes, a second
// field carries them: see json_text_field.
[[nodiscard]] std::string json_string(std::string_view text);
// `"key":"text"`, followed by `,"key_hex":"<hex_bytes>"` when `text` is not well-formed UTF-8,
// so that the exact bytes (a file name from another code page) can always be had back.
[[nodiscard]] std::string json_text_field(std::string_view key, std::string_view text);
// The shortest text that reads back as `value` (finite values only).
[[nodiscard]] std::string number_text(double value);

} // namespace orv::eh4_tool
