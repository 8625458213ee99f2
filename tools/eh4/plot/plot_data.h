// What eh4 plot reads of a recording: for each band a panel of the blocks the options select,
// the axis they lie on, and per channel the smallest and largest value of every pixel column,
// the samples at the int16 limits and an averaged spectrum. The block table plans it all; the
// samples come from one pass over the file in file order, through one read-ahead window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/eh4/plot/plot.h" // PlotOptions and the Recording they apply to
#include "tools/eh4/plot/spectrum.h"

namespace orv::eh4_tool {

// One channel of a panel.
struct ChannelTrace {
    std::vector<float> low, high;   // per column the smallest and largest value; low > high: no sample
    std::vector<uint8_t> saturated; // per column 1 where a sample sat at -32768 or 32767
    float min = std::numeric_limits<float>::infinity();  // of every sample read
    float max = -std::numeric_limits<float>::infinity();
    int64_t saturated_samples = 0;  // samples read at the int16 limits
    std::unique_ptr<SpectrumAverage> spectrum; // null when the panel has no spectrum
};

// Where a block starts along a panel's axis (one per pixel column at most).
struct BoundaryMark {
    double x;       // seconds along the panel's axis
    int32_t block;  // 1-based
    double start;   // Unix seconds of the block's first frame drawn
};

// Blocks the import passes over, side by side (less than a column apart) along a panel's axis.
struct Span {
    double x0, x1;  // seconds along the panel's axis
    int32_t block;  // 1-based, the first of the span
    int32_t blocks;
};

// One band's panel.
struct Panel {
    int32_t code = 0;          // the band's rate code
    bool packed = false;       // the blocks side by side in file order; else on UTC time
    int32_t blocks = 0;        // selected, those passed over included
    int32_t passed_over = 0;   // selected blocks of another channel count than the first record's
    int64_t frames = 0;        // of the blocks drawn
    int64_t frames_read = 0;   // read from the file, trace runs and spectrum segments together
    double axis0 = 0.0;        // the axis's left end: Unix seconds (time) or 0 (packed)
    double axis_span = 0.0;    // seconds, > 0
    size_t columns = 0;        // of every trace
    uint64_t runs = 0;         // the traces read `runs` runs of `run_length` frames, spread evenly
    uint64_t run_length = 0;   // over the frames drawn
    size_t segment_length = 0; // frames of one spectrum segment (a power of two); 0: too few frames
    int64_t segments = 0;      // spectrum segments averaged; 0: no spectrum
    std::optional<double> end_x; // where the file's last block ends along the axis (seconds), if selected
    std::vector<ChannelTrace> traces; // one per channel shown
    std::vector<BoundaryMark> boundaries;
    std::vector<Span> passed_spans;

    // Whether the traces leave frames unread.
    [[nodiscard]] bool thinned() const noexcept { return runs > 1 || static_cast<int64_t>(run_length) < frames; }
};

struct PlotData {
    std::vector<int32_t> shown;  // the channels drawn, 0-based, in record order
    std::vector<Panel> panels;   // one per band with a block selected, lowest rate first
    double first_time = 0.0;     // Unix seconds: the first frame selected, over every panel ...
    double end_time = 0.0;       // ... and the end of the last
};

// Reads what `options` select of `r` (loaded by load_recording) into traces of `columns` pixel
// columns (at least 1). Width and drawing options other than the selection, the view, the
// units, the frame budget and the spectrum are not looked at.
//   -> nothing on success; otherwise why not, as one line: the selection's problem
//      (plot_selection_problem) or a failed read
[[nodiscard]] std::optional<std::string> read_plot_data(Recording& r, const PlotOptions& options, size_t columns,
                                                        PlotData& out);

} // namespace orv::eh4_tool
