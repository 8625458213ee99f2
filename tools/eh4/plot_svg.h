// How eh4 plot draws what it read: one SVG document of panels, axes, spectra and notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/eh4/plot.h"
#include "tools/eh4/plot_data.h"
#include "tools/eh4/recording.h"

namespace orv::eh4_tool {

// The pixel columns of every trace in a drawing `width` px wide (400 .. 20000; other widths
// are taken as the nearest of those).
[[nodiscard]] size_t trace_columns(int32_t width) noexcept;

// The SVG document of `data`, read from `r` with options.width's trace_columns, under the
// title `title` (any bytes).
[[nodiscard]] std::string draw_plot_svg(const Recording& r, const PlotData& data, std::string_view title,
                                        const PlotOptions& options);

} // namespace orv::eh4_tool
