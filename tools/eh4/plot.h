// Drawing of a scanned recording as one SVG document: eh4 plot writes it to a file, the survey
// report embeds it in its page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/eh4/recording.h"

namespace orv::eh4_tool {

struct PlotOptions {
    int32_t width = 1200;         // of the drawing, px
    bool scaled = false;          // count x 0.30517578125, as the host receives it, instead of counts
    uint64_t max_frames_read = 0; // frames read from the file per band, at most; 0: every frame
};

// Draws `r` (loaded by load_recording) under the title `title` into `svg`.
// -> nothing on success, otherwise why not, as one line
[[nodiscard]] std::optional<std::string> render_plot_svg(Recording& r, std::string_view title,
                                                         const PlotOptions& options, std::string& svg);

} // namespace orv::eh4_tool
