// The survey page's sketch of a file: planned from the block table, filled from the samples of
// the blocks sent, drawn as one compact path per channel.
#include "tools/eh4/survey/survey_sketch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "tools/eh4/plot/plot_text.h"
#include "tools/lib/text_forms.h"

namespace orv::eh4_tool {
namespace {

using tools::formatted;
using tools::xml_text;

constexpr int label_px = 40;     // left of the traces: the channel's name
constexpr int column_px = 2;     // width of one column
constexpr int range_px = 110;    // right of the traces: the channel's range in counts
constexpr int band_head_px = 16; // the band's line of text above its traces
constexpr int trace_px = 24;     // height of one trace
constexpr int trace_gap_px = 3;

// The y of count `v` in a trace `top` .. `top + trace_px - 1` showing `lo` .. `hi`.
int y_of(int v, int lo, int hi, int top) {
    if (hi == lo) return top + trace_px / 2;
    const double f = static_cast<double>(hi - v) / static_cast<double>(hi - lo);
    return top + static_cast<int>(std::lround(f * (trace_px - 1)));
}

// One channel's columns as vertical strokes of one path, each step relative to the last:
// "M0.5 3v4m1 -2v6...". `only_clipped`: the clipped columns alone.
std::string trace_path(const SketchBand& b, size_t c, int lo, int hi, int top, bool only_clipped) {
    std::string d;
    bool started = false;
    int x_at = 0, y_at = 0; // the pen after the last stroke
    for (size_t x = 0; x < b.columns; ++x) {
        const size_t k = c * b.columns + x;
        // A column holds a sample at a limit exactly when one of its extremes is that limit.
        const bool clipped = b.low[k] == INT16_MIN || b.high[k] == INT16_MAX;
        if (b.low[k] > b.high[k] || (only_clipped && !clipped)) continue;
        const int y0 = y_of(b.high[k], lo, hi, top);
        const int h = y_of(b.low[k], lo, hi, top) - y0 + 1;
        const int xi = static_cast<int>(x);
        // A minus sign parts two numbers as well as a blank does.
        d += started ? formatted(y0 - y_at < 0 ? "m%d%d" : "m%d %d", xi - x_at, y0 - y_at) : formatted("M%d.5 %d", xi, y0);
        d += "v" + std::to_string(h);
        started = true;
        x_at = xi;
        y_at = y0 + h;
    }
    return d;
}

// Lowers lo[c] and raises hi[c] to the smallest and largest sample of channel c (c < n, n of
// 1 .. 16) in the `frames` frames of n samples at `p`. With SSE2, eight samples at a time: after
// lcm(n, 8) samples the lanes of a register hold the same channels again, so that many
// registers keep every lane to one channel.
void channel_extremes(const int16_t* p, size_t frames, size_t n, int16_t* lo, int16_t* hi) noexcept {
    const size_t total = frames * n;
    size_t i = 0;
#if defined(__SSE2__)
    const size_t period = std::lcm(n, size_t{8});
    const size_t registers = period / 8; // 15 at most
    if (total >= 2 * period) {
        __m128i low[16], high[16];
        for (size_t r = 0; r < registers; ++r) {
            low[r] = _mm_set1_epi16(INT16_MAX);
            high[r] = _mm_set1_epi16(INT16_MIN);
        }
        if (registers == 1) {
            // 1, 2, 4 or 8 channels: four registers side by side keep the loop from waiting
            // on each min and max before the next.
            __m128i low2[4], high2[4];
            for (size_t r = 0; r < 4; ++r) {
                low2[r] = low[0];
                high2[r] = high[0];
            }
            for (; i + 32 <= total; i += 32)
                for (size_t r = 0; r < 4; ++r) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8 * r));
                    low2[r] = _mm_min_epi16(low2[r], v);
                    high2[r] = _mm_max_epi16(high2[r], v);
                }
            low[0] = _mm_min_epi16(_mm_min_epi16(low2[0], low2[1]), _mm_min_epi16(low2[2], low2[3]));
            high[0] = _mm_max_epi16(_mm_max_epi16(high2[0], high2[1]), _mm_max_epi16(high2[2], high2[3]));
        }
        for (; i + period <= total; i += period)
            for (size_t r = 0; r < registers; ++r) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8 * r));
                low[r] = _mm_min_epi16(low[r], v);
                high[r] = _mm_max_epi16(high[r], v);
            }
        for (size_t r = 0; r < registers; ++r) {
            alignas(16) std::array<int16_t, 8> a{}, b{};
            _mm_store_si128(reinterpret_cast<__m128i*>(a.data()), low[r]);
            _mm_store_si128(reinterpret_cast<__m128i*>(b.data()), high[r]);
            for (size_t l = 0; l < 8; ++l) {
                const size_t c = (8 * r + l) % n;
                lo[c] = std::min(lo[c], a[l]);
                hi[c] = std::max(hi[c], b[l]);
            }
        }
    }
#endif
    // i is a whole number of frames here.
    for (size_t c = 0; i < total; ++i) {
        lo[c] = std::min(lo[c], p[i]);
        hi[c] = std::max(hi[c], p[i]);
        c = c + 1 == n ? 0 : c + 1;
    }
}

} // namespace

SketchBuilder::SketchBuilder(const FileScan& scan, Sketch& out) : out_(out) {
    out_ = {};
    out_.channels = scan.dataset_channels;
    band_of_code_.fill(-1);
    std::array<SketchBand, rate_code_values> bands{};
    for (const BlockEntry& b : scan.blocks()) {
        if (b.channel_count != scan.dataset_channels) continue;
        SketchBand& band = bands[static_cast<size_t>(b.rate_code)];
        ++band.blocks;
        band.frames += b.sample_count;
        band.seconds += b.duration();
    }
    // Lowest rate first: the highest rate code first.
    for (int32_t code = rate_code_values - 1; code >= 0; --code) {
        SketchBand& band = bands[static_cast<size_t>(code)];
        if (band.blocks == 0) continue;
        band.rate_code = code;
        band.columns = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(sketch_columns), band.frames));
        const size_t cells = band.columns * static_cast<size_t>(out_.channels);
        band.low.assign(cells, INT16_MAX);
        band.high.assign(cells, INT16_MIN);
        band_of_code_[static_cast<size_t>(code)] = static_cast<int32_t>(out_.bands.size());
        out_.bands.push_back(std::move(band));
    }
}

void SketchBuilder::add(const BlockEntry& block, std::span<const int16_t> samples) noexcept {
    const int32_t index = band_of_code_[static_cast<size_t>(block.rate_code)];
    if (index < 0) return;
    SketchBand& b = out_.bands[static_cast<size_t>(index)];
    const auto channels = static_cast<size_t>(out_.channels);
    int64_t& done = frames_done_[static_cast<size_t>(block.rate_code)];
    const auto frames = static_cast<int64_t>(samples.size() / channels);
    const auto columns = static_cast<int64_t>(b.columns);
    int64_t f = 0;
    while (f < frames && done + f < b.frames) {
        // The frames of this block that fall into one column: up to the next column's first.
        const int64_t column = (done + f) * columns / b.frames;
        const int64_t next = ((column + 1) * b.frames + columns - 1) / columns; // first frame of column + 1
        const int64_t until = std::min(frames, next - done);
        std::array<int16_t, max_channels> lo{}, hi{};
        for (size_t c = 0; c < channels; ++c) {
            lo[c] = b.low[c * b.columns + static_cast<size_t>(column)];
            hi[c] = b.high[c * b.columns + static_cast<size_t>(column)];
        }
        channel_extremes(samples.data() + static_cast<size_t>(f) * channels, static_cast<size_t>(until - f), channels,
                         lo.data(), hi.data());
        for (size_t c = 0; c < channels; ++c) {
            b.low[c * b.columns + static_cast<size_t>(column)] = lo[c];
            b.high[c * b.columns + static_cast<size_t>(column)] = hi[c];
        }
        f = until;
    }
    done += frames;
}

std::string sketch_svg(const Sketch& s) {
    const auto channels = static_cast<size_t>(s.channels);
    int width = label_px + range_px;
    int height = 0;
    for (const SketchBand& b : s.bands) {
        width = std::max(width, label_px + column_px * static_cast<int>(b.columns) + range_px);
        height += band_head_px + static_cast<int>(channels) * (trace_px + trace_gap_px);
    }
    std::string svg = formatted("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"sketch\" viewBox=\"0 0 %d %d\" "
                                "width=\"%d\" height=\"%d\">",
                                width, height, width, height);
    int top = 0;
    for (const SketchBand& b : s.bands) {
        svg += formatted("<text x=\"0\" y=\"%d\">", top + 12) +
               xml_text(formatted("%g Hz: ", rate_of_code(b.rate_code)) + plural(b.blocks, "block", "blocks") +
                        " sent, " + plural(b.frames, "frame", "frames") + formatted(", %.3g s, side by side", b.seconds)) +
               "</text>";
        top += band_head_px;
        for (size_t c = 0; c < channels; ++c) {
            int lo = INT16_MAX, hi = INT16_MIN;
            for (size_t x = 0; x < b.columns; ++x) {
                const size_t k = c * b.columns + x;
                if (b.low[k] > b.high[k]) continue;
                lo = std::min<int>(lo, b.low[k]);
                hi = std::max<int>(hi, b.high[k]);
            }
            const std::string name = channel_name(static_cast<int32_t>(c));
            svg += formatted("<text x=\"0\" y=\"%d\">", top + trace_px / 2 + 4) + name + "</text>";
            svg += formatted("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f4f4f4\"/>", label_px, top,
                             column_px * static_cast<int>(b.columns), trace_px);
            if (lo <= hi) {
                const std::string transform = formatted(" transform=\"translate(%d 0) scale(%d 1)\"", label_px, column_px);
                svg += "<path class=\"trace\" d=\"" + trace_path(b, c, lo, hi, top, false) +
                       "\" stroke=\"#1f5fa8\" fill=\"none\"" + transform + "/>";
                const std::string clipped = trace_path(b, c, lo, hi, top, true);
                if (!clipped.empty())
                    svg += "<path class=\"clipped\" d=\"" + clipped + "\" stroke=\"#d00\" fill=\"none\"" + transform + "/>";
                svg += formatted("<text x=\"%d\" y=\"%d\">%d .. %d</text>",
                                 label_px + column_px * static_cast<int>(b.columns) + 6, top + trace_px / 2 + 4, lo, hi);
            }
            top += trace_px + trace_gap_px;
        }
    }
    return svg + "</svg>";
}

} // namespace orv::eh4_tool
