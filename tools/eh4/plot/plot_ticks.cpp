// Where a plot's axes put their ticks, and the clock text of each.
#include "tools/eh4/plot/plot_ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orv::eh4_tool {

Ticks nice_ticks(double lo, double hi, int wanted) {
    const double raw = (hi - lo) / std::max(wanted, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / power;
    const double step = (m < 1.5 ? 1.0 : m < 3.5 ? 2.0 : m < 7.5 ? 5.0 : 10.0) * power;
    const double first = std::ceil(lo / step - 1e-9) * step;
    const int count = static_cast<int>(std::floor((hi - first) / step + 1e-9)) + 1;
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return {first, step, std::max(count, 0), decimals};
}

Ticks clock_ticks(double lo, double hi, int wanted) {
    constexpr double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    const double raw = (hi - lo) / std::max(wanted, 1);
    if (raw < 1.0) return nice_ticks(lo, hi, wanted);
    double step = 86400.0 * std::ceil(raw / 86400.0);
    for (const double s : steps)
        if (s >= raw) {
            step = s;
            break;
        }
    const double first = std::ceil(lo / step - 1e-9) * step;
    const int count = static_cast<int>(std::floor((hi - first) / step + 1e-9)) + 1;
    return {first, step, std::max(count, 0), 0};
}

std::string clock_text(double seconds_of_day, int decimals) {
    decimals = std::clamp(decimals, 0, 9);
    const double scale = std::pow(10.0, decimals);
    const auto total = static_cast<int64_t>(std::llround(seconds_of_day * scale));
    const auto whole = static_cast<int64_t>(total / static_cast<int64_t>(scale));
    const int64_t s = whole % 86400;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    std::string out = text;
    if (decimals > 0) {
        std::snprintf(text, sizeof text, ".%0*lld", decimals,
                      static_cast<long long>(total - whole * static_cast<int64_t>(scale)));
        out += text;
    }
    return out;
}

int64_t day_start(double unix_seconds) { return static_cast<int64_t>(std::floor(unix_seconds / 86400.0)) * 86400; }

} // namespace orv::eh4_tool
