// Text helpers of the reference host.
#include "tools/orv-host/text_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/text/utf8.h"

namespace orv::host {

std::string iso_utc(int64_t unix_seconds) {
    constexpr int64_t limit = 100000000000LL;
    if (unix_seconds < -limit || unix_seconds > limit) return "out-of-range";
    // Days since 1970-01-01 to a civil date (era-based, exact for the proleptic calendar).
    int64_t days = unix_seconds / 86400;
    int64_t secs = unix_seconds % 86400;
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char out[48];
    std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return out;
}

std::string_view trim_fixed(std::span<const char> field) {
    size_t n = field.size();
    while (n > 0 && field[n - 1] == ' ') --n;
    return {field.data(), n};
}

std::string_view trim_text(std::span<const char> field) {
    size_t n = field.size();
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
    return {field.data(), n};
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        char32_t code_point = 0;
        const size_t n = c >= 0x80 ? orv::text::utf8_sequence(text, code_point) : 0;
        if (n > 0) {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += text[0];
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        text.remove_prefix(1);
    }
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        char32_t code_point = 0;
        const size_t n = c >= 0x80 ? orv::text::utf8_sequence(text, code_point) : 0;
        if (n > 0) {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += text[0];
        } else if (c >= 0x20 && c < 0x7F) {
            out += text[0];
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            out += esc;
        }
        text.remove_prefix(1);
    }
    out += '"';
    return out;
}

std::string json_number(double v) {
    if (!std::isfinite(v)) return "null";
    char out[40];
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(out, sizeof out, "%.*g", precision, v);
        if (std::strtod(out, nullptr) == v) break;
    }
    return out;
}

// The float's exact value, so that a reader parsing it as a double gets the float back.
std::string json_number(float v) { return json_number(static_cast<double>(v)); }

} // namespace orv::host
