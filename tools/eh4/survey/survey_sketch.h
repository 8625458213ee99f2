// The survey page's drawing of one file, made while the survey reads its samples: for each band
// the blocks sent side by side in file order, and per channel the smallest and largest count of
// each of a fixed number of columns, with the columns where a sample sits at the int16 limits.
// Its size depends on the channels and bands, never on the length of the recording.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "eh4/record.h"
#include "eh4/scan.h"

namespace orv::eh4_tool {

// Columns of every band of a sketch (fewer when the band has fewer frames).
inline constexpr size_t sketch_columns = 240;

struct SketchBand {
    int32_t rate_code = 0;
    int32_t blocks = 0;   // blocks sent
    int64_t frames = 0;   // of the blocks sent
    double seconds = 0.0; // recording time of the blocks sent
    size_t columns = 0;   // min(sketch_columns, frames)
    // Per channel and column ([channel * columns + column]): the smallest and largest count
    // (low > high: no sample). A column holds a sample at the int16 limits exactly when one of
    // its extremes is -32768 or 32767.
    std::vector<int16_t> low, high;
};

struct Sketch {
    int32_t channels = 0;          // the first record's
    std::vector<SketchBand> bands; // the bands with a block sent, lowest rate first
    [[nodiscard]] bool empty() const noexcept { return bands.empty(); }
};

// Fills a Sketch from the blocks sent, handed over in file order.
class SketchBuilder {
public:
    // Plans `out` from the block table of `scan` (a successful scan): its bands and frames.
    SketchBuilder(const FileScan& scan, Sketch& out);
    // The next block sent (channel count the first record's), in file order, with its
    // sample_count x channel_count counts.
    void add(const BlockEntry& block, std::span<const int16_t> samples) noexcept;

private:
    Sketch& out_;
    std::array<int32_t, rate_code_values> band_of_code_{}; // index into out_.bands, or -1
    std::array<int64_t, rate_code_values> frames_done_{};
};

// The sketch as one SVG element that scales to the width of the page: a row per band, a trace
// per channel with its range in counts, clipped columns in red.
[[nodiscard]] std::string sketch_svg(const Sketch& s);

} // namespace orv::eh4_tool
