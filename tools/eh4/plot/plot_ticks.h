// Where a plot's axes put their ticks: at 1, 2 or 5 times a power of ten for values, at steps
// a clock reads easily for UTC time, and the clock text of each.
#pragma once

#include <cstdint>
#include <string>

namespace orv::eh4_tool {

// `count` ticks at first, first + step, ..., each written with `decimals` digits after the point.
struct Ticks {
    double first;
    double step;
    int count;
    int decimals;
};

// About `wanted` ticks over [lo, hi] (lo < hi) at 1, 2 or 5 times a power of ten.
[[nodiscard]] Ticks nice_ticks(double lo, double hi, int wanted);
// About `wanted` ticks over [lo, hi], seconds of a UTC day: below a second apart as
// nice_ticks, else at 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12 h or whole days.
[[nodiscard]] Ticks clock_ticks(double lo, double hi, int wanted);

// "12:00:05" or "12:00:05.125" (decimals 0 .. 9) for `seconds_of_day` after the start of a UTC day.
[[nodiscard]] std::string clock_text(double seconds_of_day, int decimals);
// The Unix second at which the UTC day of `unix_seconds` starts.
[[nodiscard]] int64_t day_start(double unix_seconds);

} // namespace orv::eh4_tool
