// The tools' text forms.
#include "tools/lib/text_forms.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "tools/lib/utf8.h"

namespace orv::tools {
namespace {

std::string hex_escape(unsigned char b) { return formatted("\\x%02X", static_cast<unsigned>(b)); }

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t cp = 0;
        const size_t n = utf8_sequence(text, cp);
        // C1 controls (U+0080 .. U+009F) move a terminal as C0 ones do.
        if (n == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
            out += hex_escape(static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        out.append(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        char32_t cp = 0;
        const size_t n = utf8_sequence(text, cp);
        if (n == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20) {
            out += formatted("\\u%04x", static_cast<unsigned>(cp));
        } else {
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out + "\"";
}

std::string json_text_field(std::string_view key, std::string_view text, std::string_view colon) {
    std::string out = json_string(key);
    out += colon;
    out += json_string(text);
    if (!is_utf8(text)) {
        out += ",";
        if (colon.size() > 1) out += " ";
        out += json_string(std::string(key) + "_hex");
        out += colon;
        out += "\"" + hex_bytes(text) + "\"";
    }
    return out;
}

std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("null");
}

std::string xml_text(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        char32_t cp = 0;
        const size_t n = utf8_sequence(text, cp);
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

std::string csv_cell(std::string_view text) {
    const bool formula_like = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    if (!formula_like && text.find_first_of(",\"\r\n") == std::string_view::npos &&
        (text.empty() || (text.front() != ' ' && text.back() != ' ')))
        return std::string(text);
    std::string out = formula_like ? "\"'" : "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string percent_text(double share) {
    const double percent = 100.0 * share;
    // A share that rounds to nothing or to everything without being so is said so.
    if (percent > 0.0 && percent < 0.05) return "under 0.1 %";
    if (percent < 100.0 && percent >= 99.95) return "over 99.9 %";
    return formatted("%.1f %%", percent);
}

} // namespace orv::tools
