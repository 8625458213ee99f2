// The short texts of a plot.
#include "tools/eh4/plot/plot_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "eh4/rate_groups.h"

namespace orv::eh4_tool {

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string coord(double v) { return fixed(v, 1); }

std::string general(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}

std::string value_text(double v) {
    if (v == std::floor(v) && std::abs(v) < 1e9) return fixed(v, 0);
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string decade_text(int d) {
    if (d < -3 || d > 6) return "1e" + std::to_string(d);
    return fixed(std::pow(10.0, d), std::max(0, -d));
}

std::string group_name(int32_t code) {
    const auto name = group_name_of_code(code);
    return std::string(name.data(), name.size());
}

std::vector<std::string> wrap(std::string_view text, size_t max_chars) {
    max_chars = std::max<size_t>(max_chars, 8);
    std::vector<std::string> lines;
    while (text.size() > max_chars) {
        size_t cut = text.rfind(' ', max_chars);
        if (cut == std::string_view::npos || cut < max_chars / 3) {
            cut = max_chars;
            while (cut > 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            lines.emplace_back(text.substr(0, cut));
            text.remove_prefix(cut);
        } else {
            lines.emplace_back(text.substr(0, cut));
            text.remove_prefix(cut + 1);
        }
    }
    lines.emplace_back(text);
    return lines;
}

} // namespace orv::eh4_tool
