// How eh4 plot draws what it read: one SVG document of panels, axes, spectra and notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/eh4/plot/plot.h"
#include "tools/eh4/plot/plot_data.h"

namespace orv::eh4_tool {

// The pixel columns of every trace in a drawing `width` px wide (400 .. 20000; other widths
// are taken as the nearest of those).
[[nodiscard]] size_t trace_columns(int32_t width) noexcept;

// The SVG document of `data`, read from `r` with options.width's trace_columns, under the
// title `title` (any bytes) and, in red, the line `damage` when there is one; `mark_end`: a red
// line marks where the usable part of the file ends.
[[nodiscard]] std::string draw_plot_svg(const Recording& r, const PlotData& data, std::string_view title,
                                        const std::optional<std::string>& damage, bool mark_end,
                                        const PlotOptions& options);

} // namespace orv::eh4_tool
