// The text forms every tool writes, each in one place, so that a given name reads the same in
// every output of every tool: a terminal line, a JSON string, XML (HTML and SVG) text, a CSV
// cell, a JSON number. Each takes bytes as they come (a file name in any code page) and is
// well-formed whatever they are.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace orv::tools {

// For a terminal or a log line: printable ASCII and well-formed UTF-8 as they are, every
// control character and every byte outside UTF-8 as \xNN (upper-case hex), so that a name
// stays on one line and its odd bytes can be told.
[[nodiscard]] std::string printable(std::string_view text);

// A quoted JSON string, valid whatever the bytes: UTF-8 kept, '"' and '\' escaped, control
// characters as \u00NN, each byte outside well-formed UTF-8 as \ufffd. Where that loses bytes,
// json_text_field carries them as well.
[[nodiscard]] std::string json_string(std::string_view text);
// `"key":"text"` (`colon` between the two), followed by `,"key_hex":"<hex bytes>"` when `text`
// is not well-formed UTF-8, so that the exact bytes of a name can always be had back.
[[nodiscard]] std::string json_text_field(std::string_view key, std::string_view text, std::string_view colon = ":");
// The shortest text that reads back as `value`; "null" for NaN and the infinities.
[[nodiscard]] std::string json_number(double value);

// XML character data and attribute values (HTML, SVG), well-formed whatever the bytes: & < > "
// escaped, tab, LF and CR as character references, UTF-8 kept, and every byte XML cannot carry
// (another control character, a byte outside well-formed UTF-8, U+FFFE, U+FFFF) as \xNN, as
// printable shows it.
[[nodiscard]] std::string xml_text(std::string_view text);

// One CSV text cell (RFC 4180: quoted where it holds a comma, quote, CR or LF, or starts or
// ends with a blank). A cell that starts like a formula (= + - @, tab, CR) is quoted with a
// leading apostrophe, so that a spreadsheet shows a file named "=HYPERLINK(...).001" as text
// and never evaluates it. The bytes are kept as they are: numbers never pass through here.
[[nodiscard]] std::string csv_cell(std::string_view text);

// A share of 0 .. 1 as people read it, to a tenth of a percent: "84.4 %", "0.0 %", "100.0 %";
// a share above nothing that would read 0.0 % is "under 0.1 %", one below all that would read
// 100.0 % is "over 99.9 %".
[[nodiscard]] std::string percent_text(double share);

// printf into a std::string, for short texts (at most 511 bytes).
template <class... Values>
[[nodiscard]] std::string formatted(const char* format, Values... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// A count and its noun: "1 block", "3 blocks".
[[nodiscard]] inline std::string plural(long long n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace orv::tools
