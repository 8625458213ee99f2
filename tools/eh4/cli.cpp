// Command-line plumbing shared by the eh4 commands.
#include "tools/eh4/cli.h"

#include <charconv>
#include <cstdio>

#include "tools/text/utf8.h"

namespace orv::eh4_tool {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 .. 12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) noexcept {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct CivilDate {
    int64_t year;
    int64_t month;
    int64_t day;
};
CivilDate civil_from_days(int64_t z) noexcept {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool is_leap(int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int64_t days_in_month(int64_t y, int64_t m) noexcept {
    constexpr int64_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Exactly `width` decimal digits at `pos`.
std::optional<int64_t> digits_at(std::string_view text, size_t pos, size_t width) {
    if (pos + width > text.size()) return std::nullopt;
    int64_t v = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

std::optional<int64_t> parse_iso_time(std::string_view t) {
    // YYYY-MM-DD[(T| )HH:MM:SS][Z]
    if (!t.empty() && t.back() == 'Z') t.remove_suffix(1);
    if (t.size() != 10 && t.size() != 19) return std::nullopt;
    const auto y = digits_at(t, 0, 4), mo = digits_at(t, 5, 2), d = digits_at(t, 8, 2);
    if (!y || !mo || !d || t[4] != '-' || t[7] != '-') return std::nullopt;
    int64_t h = 0, mi = 0, s = 0;
    if (t.size() == 19) {
        const auto hh = digits_at(t, 11, 2), mm = digits_at(t, 14, 2), ss = digits_at(t, 17, 2);
        if ((t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':' || !hh || !mm || !ss) return std::nullopt;
        h = *hh;
        mi = *mm;
        s = *ss;
    }
    if (*y < 1 || *mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    return days_from_civil(*y, *mo, *d) * 86400 + h * 3600 + mi * 60 + s;
}

} // namespace

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

void print_error(std::string_view command, std::string_view message) {
    const std::string line = "eh4" + (command.empty() ? std::string() : " " + std::string(command)) + ": " +
                             printable(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

int usage_error(std::string_view command, std::string_view message) {
    const std::string help = command.empty() ? "eh4 --help" : "eh4 " + std::string(command) + " --help";
    print_error(command, std::string(message) + " (see " + help + ")");
    return exit_usage;
}

int file_error(std::string_view command, std::string_view path, std::string_view message) {
    print_error(command, std::string(path) + ": " + std::string(message));
    return exit_bad_file;
}

bool ParsedArgs::has(std::string_view name) const noexcept { return value(name) != nullptr; }

const std::string* ParsedArgs::value(std::string_view name) const noexcept {
    const std::string* found = nullptr;
    for (const auto& [key, v] : options)
        if (key == name) found = &v;
    return found;
}

std::optional<std::string> parse_args(std::span<char* const> args, std::span<const OptionSpec> specs,
                                      ParsedArgs& out) {
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            out.positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            out.options.emplace_back("help", "");
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string_view inline_value;
        bool has_inline = false;
        if (arg.starts_with("--")) {
            std::string_view name = arg.substr(2);
            if (const size_t eq = name.find('='); eq != std::string_view::npos) {
                inline_value = name.substr(eq + 1);
                name = name.substr(0, eq);
                has_inline = true;
            }
            for (const OptionSpec& s : specs)
                if (s.name == name) spec = &s;
        } else if (arg.size() == 2) {
            for (const OptionSpec& s : specs)
                if (s.short_name != '\0' && s.short_name == arg[1]) spec = &s;
        }
        if (spec == nullptr) return "unknown option " + std::string(arg);
        if (!spec->takes_value) {
            if (has_inline) return "option --" + std::string(spec->name) + " takes no value";
            out.options.emplace_back(spec->name, "");
            continue;
        }
        if (has_inline) {
            out.options.emplace_back(spec->name, inline_value);
        } else if (i + 1 < args.size()) {
            out.options.emplace_back(spec->name, args[++i]);
        } else {
            return "option " + std::string(arg) + " needs a value";
        }
    }
    return std::nullopt;
}

std::optional<int> parse_command(std::string_view command, std::span<char* const> args, std::span<const OptionSpec> specs,
                                 const char* help_text, ParsedArgs& out) {
    if (const auto error = parse_args(args, specs, out)) return usage_error(command, *error);
    if (out.has("help")) {
        std::fputs(help_text, stdout);
        return exit_ok;
    }
    return std::nullopt;
}


std::optional<int64_t> parse_time(std::string_view text) {
    constexpr int64_t first_second = -62135596800; // 0001-01-01T00:00:00Z
    constexpr int64_t last_second = 253402300799;  // 9999-12-31T23:59:59Z
    if (text.find('-', 1) != std::string_view::npos) return parse_iso_time(text);
    return parse_integer(text, first_second, last_second);
}

std::string format_iso_utc(int64_t unix_seconds) {
    const int64_t days = (unix_seconds >= 0 ? unix_seconds : unix_seconds - 86399) / 86400;
    const int64_t second_of_day = unix_seconds - days * 86400;
    const CivilDate date = civil_from_days(days);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(date.year),
                  static_cast<long long>(date.month), static_cast<long long>(date.day),
                  static_cast<long long>(second_of_day / 3600), static_cast<long long>(second_of_day / 60 % 60),
                  static_cast<long long>(second_of_day % 60));
    return text;
}

namespace {

std::string hex_escape(unsigned char b) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", b);
    return escape;
}

} // namespace

bool is_utf8(std::string_view text) noexcept {
    while (!text.empty()) {
        char32_t cp = 0;
        const size_t n = orv::text::utf8_sequence(text, cp);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

std::string hex_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out += digits[u >> 4];
        out += digits[u & 0xF];
    }
    return out;
}

std::string xml_text(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        char32_t cp = 0;
        const size_t n = orv::text::utf8_sequence(text, cp);
        const bool allowed = n > 0 && (cp >= 0x20 || cp == '\t' || cp == '\n' || cp == '\r') && cp != 0x7F &&
                             cp != 0xFFFE && cp != 0xFFFF;
        if (!allowed) {
            out += hex_escape(static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        char32_t cp = 0;
        const size_t n = orv::text::utf8_sequence(text, cp);
        if (n == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            out += escape;
        } else {
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out + "\"";
}

std::string json_text_field(std::string_view key, std::string_view text) {
    std::string out = json_string(key) + ":" + json_string(text);
    if (!is_utf8(text)) out += "," + json_string(std::string(key) + "_hex") + ":\"" + hex_bytes(text) + "\"";
    return out;
}

std::string number_text(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("0");
}

} // namespace orv::eh4_tool
