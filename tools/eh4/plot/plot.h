// Drawing of a scanned recording as one SVG document: eh4 plot writes it to a file, the survey
// report embeds it in its page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/lib/recording.h"
#include "tools/lib/verdict.h"

namespace orv::eh4_tool {

using tools::FileVerdict;
using tools::Recording;

// How a band's blocks are laid along its panel's horizontal axis.
enum class PlotView {
    automatic, // packed where the band's blocks cover less than half of the shared time axis
    time,      // absolute UTC time, the same axis for every panel drawn this way
    packed,    // the band's blocks side by side in file order, their boundaries marked
};

struct PlotOptions {
    int32_t width = 1200;         // of the drawing, px
    bool scaled = false;          // count x 0.30517578125, as the host receives it, instead of counts
    uint64_t max_frames_read = 0; // frames read from the file per band, at most; 0: every frame
    uint32_t band_mask = 0;       // bit k set: rate code k is drawn; 0: every band
    uint32_t channel_mask = 0;    // bit c set: channel c + 1 is drawn; 0: every channel
    std::optional<int64_t> from;  // Unix seconds: only samples at or after this time
    std::optional<int64_t> to;    // Unix seconds: only samples before this time
    int32_t first_block = 1;      // 1-based, file order
    int32_t last_block = 0;       // 1-based, file order; 0: the last block
    PlotView view = PlotView::automatic;
    bool spectrum = true;         // an amplitude-spectrum panel under each band
};

// Why `options` select nothing to draw from `r`, as one line; nothing when they select samples.
[[nodiscard]] std::optional<std::string> plot_selection_problem(const Recording& r, const PlotOptions& options);

// What a drawing shows, for the line eh4 plot prints.
struct PlotSummary {
    size_t bands = 0;     // panels
    size_t channels = 0;  // strips in each
    double seconds = 0.0; // from the first frame drawn to the end of the last, over every band
};

// Draws `r` (loaded by judge_file, whose verdict `v` converts) under the title `title` into
// `svg`, and says what it drew in `summary` when given one.
// -> nothing on success, otherwise why not, as one line
[[nodiscard]] std::optional<std::string> render_plot_svg(Recording& r, const FileVerdict& v, std::string_view title,
                                                         const PlotOptions& options, std::string& svg,
                                                         PlotSummary* summary = nullptr);

} // namespace orv::eh4_tool
