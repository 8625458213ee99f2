// The short texts of a plot: numbers as the drawing writes them, counted nouns, channel and
// band names, and a text wrapped into lines of a given length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lib/channel_names.h"
#include "tools/lib/text_forms.h"

namespace orv::eh4_tool {

using tools::plural;

// `v` with `decimals` digits after the point, rounded as printf rounds.
[[nodiscard]] std::string fixed(double v, int decimals);
// An SVG coordinate: one decimal.
[[nodiscard]] std::string coord(double v);
// Four significant digits, printf's %g.
[[nodiscard]] std::string general(double v);
// A sample value: counts as whole numbers, scaled values to six significant digits.
[[nodiscard]] std::string value_text(double v);
// 10^d: a plain number for 0.001 .. 1000000, "1e<d>" beyond.
[[nodiscard]] std::string decade_text(int d);

using tools::channel_name;
// The rate group's name of a rate code: "dec4" for 4.
[[nodiscard]] std::string group_name(int32_t code);

// `text` split into lines of at most `max_chars` bytes (8 at least), at blanks where a line
// keeps a third of its room or more, and never inside a UTF-8 sequence.
[[nodiscard]] std::vector<std::string> wrap(std::string_view text, size_t max_chars);

} // namespace orv::eh4_tool
