// eh4 plot: one SVG panel per band (rate group, lowest rate first), one strip per channel and an
// amplitude spectrum under it. A panel lays its blocks on absolute UTC time, on an axis shared by
// every panel drawn that way, or packed side by side where the gaps between them would dominate.
// Each trace keeps the minimum and maximum of every pixel column, and the file is read once, in
// file order, so the drawing stays small and quick however long the recording is.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eh4/samples.h"
#include "header/fields.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/eh4/output.h"
#include "tools/eh4/plot.h"
#include "tools/eh4/recording.h"
#include "tools/eh4/spectrum.h"

namespace orv::eh4_tool {
namespace {

constexpr std::string_view command = "plot";

constexpr const char* help_text =
    "usage: eh4 plot FILE -o OUT.svg [options]\n"
    "\n"
    "Draws every band (rate group) of an EH4 file, lowest rate first, as one panel with a strip\n"
    "per channel (Hy, Ex, Hx, Ey, ...) and the band's amplitude spectrum beneath. Each trace keeps\n"
    "the minimum and maximum of every pixel column. A panel shows absolute UTC time on an axis\n"
    "shared by all panels drawn that way, or, where the gaps between its blocks would dominate,\n"
    "the band's blocks packed side by side, each marked with its number and UTC start time.\n"
    "Blocks the import passes over (another channel count than the first record's) are shaded\n"
    "grey and not drawn, samples at the int16 limits are shaded red, and the end of the usable\n"
    "part of a damaged file is a red line. Isolated samples are drawn as dots.\n"
    "\n"
    "  -o, --output OUT   the SVG file to write; - writes to standard output\n"
    "  --width PX         width of the drawing, 400 .. 20000 (default 1200)\n"
    "  --units U          counts (default) or scaled: count x 0.30517578125, as the host receives it\n"
    "  --band LIST        only these bands: rate codes 0 .. 20 or group names (dec4, de12),\n"
    "                     comma-separated\n"
    "  --channels LIST    only these channels: numbers 1 .. 16 or Hy, Ex, Hx, Ey, comma-separated\n"
    "  --from T, --to T   only samples from T on / before T: Unix seconds or ISO UTC such as\n"
    "                     2024-05-01T12:00:05Z\n"
    "  --blocks A[..B]    only blocks A to B (numbered from 1 in file order, as eh4 info lists\n"
    "                     them); A.. runs to the last block\n"
    "  --view V           auto (default: packed where a band's blocks cover less than half of the\n"
    "                     time axis), time or packed\n"
    "  --max-frames N     read at most N frames per band, evenly spread, 1 .. 2^40 (default: all);\n"
    "                     the panel says when it is thinned\n"
    "  --no-spectrum      leave out the amplitude spectra\n";

const OptionSpec options[] = {{"output", true, 'o'}, {"width", true},    {"units", true},     {"band", true},
                              {"channels", true},    {"from", true},     {"to", true},        {"blocks", true},
                              {"view", true},        {"max-frames", true}, {"no-spectrum", false}};

constexpr double margin_left = 70.0;
constexpr double margin_right = 14.0;
constexpr double strip_label_height = 16.0;
constexpr double strip_height = 72.0;
constexpr double strip_gap = 6.0;
constexpr double spectrum_height = 120.0;
constexpr double panel_gap = 22.0;
constexpr double boundary_label_spacing = 110.0; // px between block labels of a packed axis
constexpr int32_t int16_low = -32768, int16_high = 32767;
constexpr size_t longest_segment = 4096;        // samples of one spectrum segment, at most
constexpr size_t shortest_segment = 16;
constexpr int64_t spectrum_segments = 32;       // averaged per band, at most
constexpr size_t window_bytes_all = 1 << 20;    // read ahead when every frame is read
constexpr size_t window_bytes_thinned = 1 << 12; // at least
constexpr double mains_hz = 50.0;

// Sixteen distinguishable hues, one per channel a record can hold.
constexpr const char* channel_colors[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b",
                                          "#e377c2", "#555555", "#a8a800", "#17becf", "#000080", "#6b8e23",
                                          "#b8860b", "#800000", "#ff1493", "#00a86b"};
static_assert(std::size(channel_colors) == max_channels);

std::string channel_name(int32_t c) {
    constexpr const char* eh4_names[] = {"Hy", "Ex", "Hx", "Ey"};
    return c < 4 ? eh4_names[c] : "Ch" + std::to_string(c + 1);
}

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}
std::string coord(double v) { return fixed(v, 1); }
std::string general(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}
// A sample value: counts as whole numbers, scaled values to six digits.
std::string value_text(double v) {
    if (v == std::floor(v) && std::abs(v) < 1e9) return fixed(v, 0);
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}
// Decades as plain numbers where they are short: 0.001 .. 1000000.
std::string decade_text(int d) {
    if (d < -3 || d > 6) return "1e" + std::to_string(d);
    return fixed(std::pow(10.0, d), std::max(0, -d));
}
std::string plural(int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string group_name(int32_t code) {
    const auto name = group_name_of_code(code);
    return std::string(name.data(), name.size());
}

// "12:00:05" or "12:00:05.125" for `seconds` after the start of a UTC day.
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

// Ticks at 1, 2 or 5 times a power of ten, about `wanted` of them over [lo, hi].
struct Ticks {
    double first;
    double step;
    int count;
    int decimals;
};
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

// Ticks of a UTC clock over `span` seconds: below a second at 1, 2, 5 x 10^k, above it at
// steps a clock reads easily.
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

// `text` split into lines of at most `max_chars` bytes, at ", " or blanks where it can, never
// inside a UTF-8 sequence.
std::vector<std::string> wrap(std::string_view text, size_t max_chars) {
    max_chars = std::max<size_t>(max_chars, 8);
    std::vector<std::string> lines;
    while (text.size() > max_chars) {
        size_t cut = text.rfind(' ', max_chars);
        if (cut == std::string_view::npos || cut < max_chars / 3) {
            cut = max_chars;
            while (cut > 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            lines.emplace_back(text.substr(0, cut));
            text.remove_prefix(cut);
        } else {
            lines.emplace_back(text.substr(0, cut));
            text.remove_prefix(cut + 1);
        }
    }
    lines.emplace_back(text);
    return lines;
}

// Lines of text from `y` down; -> the y below the last line.
double text_lines(std::string& svg, std::string_view text, double y, double width, double font_px,
                  std::string_view attributes) {
    const double char_px = font_px * 0.62;
    const auto max_chars = static_cast<size_t>((width - margin_left - margin_right) / char_px);
    for (const std::string& line : wrap(text, max_chars)) {
        y += font_px + 4;
        svg += "<text x=\"" + coord(margin_left) + "\" y=\"" + coord(y - 4) + "\" font-size=\"" + coord(font_px) +
               "\" " + std::string(attributes) + ">" + xml_text(line) + "</text>\n";
    }
    return y;
}

// The part of one block a selection keeps: frames [first, first + count).
struct Piece {
    int32_t first = 0;
    int32_t count = 0;
    double start = 0.0; // Unix seconds of frame `first`
    double rate = 0.0;  // frames per second
};

bool select_piece(const BlockEntry& b, int32_t number, const PlotOptions& o, Piece& p) {
    if (number < o.first_block || (o.last_block > 0 && number > o.last_block)) return false;
    if (o.band_mask != 0 && ((o.band_mask >> b.rate_code) & 1) == 0) return false;
    p.rate = rate_of_code(b.rate_code);
    // The rates are 1500 x 2^k, so these products are exact and the frame bounds are too.
    int64_t first = 0, end = b.sample_count;
    if (o.from) first = std::max<int64_t>(first, static_cast<int64_t>(std::ceil(static_cast<double>(*o.from - b.start_time) * p.rate)));
    if (o.to) end = std::min<int64_t>(end, static_cast<int64_t>(std::ceil(static_cast<double>(*o.to - b.start_time) * p.rate)));
    if (first >= end) return false;
    p.first = static_cast<int32_t>(first);
    p.count = static_cast<int32_t>(end - first);
    p.start = static_cast<double>(b.start_time) + static_cast<double>(first) / p.rate;
    return true;
}

bool is_passed_over(const FileScan& s, const BlockEntry& b) noexcept { return b.channel_count != s.dataset_channels; }

std::vector<int32_t> shown_channels(const FileScan& s, const PlotOptions& o) {
    std::vector<int32_t> shown;
    for (int32_t c = 0; c < s.dataset_channels; ++c)
        if (o.channel_mask == 0 || ((o.channel_mask >> c) & 1) != 0) shown.push_back(c);
    return shown;
}

// One channel of a panel: per pixel column the smallest and largest value, and whether a
// sample sat at an int16 limit.
struct ChannelTrace {
    std::vector<float> low, high;
    std::vector<uint8_t> saturated;
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    int64_t saturated_samples = 0;
    std::unique_ptr<SpectrumAverage> spectrum;
};

struct BoundaryMark {
    double x;       // seconds along the panel's axis
    int32_t block;  // 1-based
    double start;   // Unix seconds of the block's first frame drawn
};
struct Span {
    double x0, x1;  // seconds along the panel's axis
    int32_t block;  // 1-based, the first of the span
    int32_t blocks;
};

struct Panel {
    int32_t code = 0;
    bool packed = false;
    int32_t blocks = 0;
    int32_t passed_over = 0;
    int64_t frames = 0;        // of the blocks drawn
    double covered = 0.0;      // seconds of every selected block, passed over ones included
    double t_first = std::numeric_limits<double>::infinity();
    double t_last = -std::numeric_limits<double>::infinity();
    int32_t longest = 0;       // frames of the longest block drawn
    double axis0 = 0.0, axis_span = 0.0; // the horizontal axis: Unix seconds (time) or 0 (packed)
    size_t columns = 0;
    // Reading: runs of run_length frames spread evenly over the frames drawn.
    uint64_t runs = 0, run_length = 0, next_run = 0;
    int64_t frame_cursor = 0;
    int64_t frames_read = 0;
    // Spectrum: `segments` of `segment_length` frames picked evenly from the candidates.
    size_t segment_length = 0;
    int64_t candidates = 0, segments = 0, next_segment = 0, candidate_cursor = 0;
    double packed_x = 0.0;
    std::optional<double> end_x; // where the usable part of the file ends, seconds along the axis
    std::vector<ChannelTrace> traces;
    std::vector<BoundaryMark> boundaries;
    std::vector<Span> passed_spans;

    [[nodiscard]] bool thinned() const noexcept { return runs > 1 || static_cast<int64_t>(run_length) < frames; }
    [[nodiscard]] double column_of(double x) const noexcept {
        return std::clamp(std::floor(x / axis_span * static_cast<double>(columns)), 0.0, static_cast<double>(columns - 1));
    }
};

// Reads through a window that moves forward with the requests, so records of a few bytes do not
// cost a read each.
class WindowReader {
public:
    WindowReader(ByteSource& source, size_t window) : source_(source), window_(window), file_size_(source.size()) {}
    // -> the `size` bytes at `offset`, or an empty span when they cannot be read
    std::span<const std::byte> get(uint64_t offset, size_t size) {
        if (offset >= start_ && offset + size <= start_ + filled_) return {buffer_.data() + (offset - start_), size};
        const auto file_size = static_cast<uint64_t>(std::max<int64_t>(file_size_, 0));
        const uint64_t left = offset < file_size ? file_size - offset : 0;
        const size_t want = static_cast<size_t>(std::max<uint64_t>(size, std::min<uint64_t>(window_, left)));
        buffer_.resize(want);
        if (!source_.read_at(offset, buffer_)) {
            filled_ = 0;
            return {};
        }
        start_ = offset;
        filled_ = want;
        return {buffer_.data(), size};
    }

private:
    ByteSource& source_;
    size_t window_;
    int64_t file_size_;
    std::vector<std::byte> buffer_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
};

size_t floor_power_of_two(size_t n) {
    size_t p = 1;
    while (p * 2 <= n) p *= 2;
    return p;
}

// Plans the panels from the block table alone: what each band draws, its axis, what it reads.
std::vector<Panel> plan_panels(const Recording& r, const PlotOptions& o, size_t columns, size_t channels) {
    const FileScan& s = r.scan;
    std::array<int32_t, rate_code_values> panel_of_code{};
    panel_of_code.fill(-1);
    std::vector<Panel> panels;
    for (int32_t g = 1; g < r.groups.group_count; ++g) {
        const int32_t code = r.groups.group_codes[static_cast<size_t>(g - 1)];
        panel_of_code[static_cast<size_t>(code)] = static_cast<int32_t>(panels.size());
        panels.emplace_back().code = code;
    }
    const auto blocks = s.blocks();
    Piece piece;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockEntry& b = blocks[i];
        if (!select_piece(b, static_cast<int32_t>(i + 1), o, piece)) continue;
        Panel& p = panels[static_cast<size_t>(panel_of_code[static_cast<size_t>(b.rate_code)])];
        ++p.blocks;
        p.covered += piece.count / piece.rate;
        p.t_first = std::min(p.t_first, piece.start);
        p.t_last = std::max(p.t_last, piece.start + piece.count / piece.rate);
        if (is_passed_over(s, b)) {
            ++p.passed_over;
            continue;
        }
        p.frames += piece.count;
        p.longest = std::max(p.longest, piece.count);
    }
    std::erase_if(panels, [](const Panel& p) { return p.blocks == 0; });

    double t_first = std::numeric_limits<double>::infinity(), t_last = -t_first;
    for (const Panel& p : panels) {
        t_first = std::min(t_first, p.t_first);
        t_last = std::max(t_last, p.t_last);
    }
    for (Panel& p : panels) {
        p.packed = o.view == PlotView::packed || (o.view == PlotView::automatic && p.covered < 0.5 * (t_last - t_first));
        p.axis0 = p.packed ? 0.0 : t_first;
        p.axis_span = p.packed ? p.covered : t_last - t_first;
        p.columns = columns;
        p.traces.resize(channels);
        for (ChannelTrace& t : p.traces) {
            t.low.assign(columns, std::numeric_limits<float>::infinity());
            t.high.assign(columns, -std::numeric_limits<float>::infinity());
            t.saturated.assign(columns, 0);
        }
        if (o.spectrum && static_cast<size_t>(p.longest) >= shortest_segment)
            p.segment_length = std::min(longest_segment, floor_power_of_two(static_cast<size_t>(p.longest)));
    }
    // The spectrum's candidate segments: whole segments inside each block drawn.
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockEntry& b = blocks[i];
        if (is_passed_over(s, b) || !select_piece(b, static_cast<int32_t>(i + 1), o, piece)) continue;
        for (Panel& p : panels)
            if (p.code == b.rate_code && p.segment_length > 0)
                p.candidates += piece.count / static_cast<int64_t>(p.segment_length);
    }
    for (Panel& p : panels) {
        const auto budget = static_cast<int64_t>(std::min<uint64_t>(o.max_frames_read, INT64_MAX));
        p.segments = std::min(spectrum_segments, p.candidates);
        if (budget > 0 && p.segment_length > 0)
            p.segments = std::min<int64_t>(p.segments, budget / 2 / static_cast<int64_t>(p.segment_length));
        const int64_t trace_budget = budget > 0 ? budget - p.segments * static_cast<int64_t>(p.segment_length) : p.frames;
        if (p.frames <= trace_budget) {
            p.runs = p.frames > 0 ? 1 : 0;
            p.run_length = static_cast<uint64_t>(p.frames);
        } else {
            p.runs = static_cast<uint64_t>(std::min<int64_t>(static_cast<int64_t>(columns), trace_budget));
            p.run_length = p.runs > 0 ? static_cast<uint64_t>(trace_budget) / p.runs : 0;
        }
        for (ChannelTrace& t : p.traces)
            if (p.segments > 0) t.spectrum = std::make_unique<SpectrumAverage>(p.segment_length);
    }
    return panels;
}

// Folds frames [a, b) of block `b` (its data part in `data`, starting at frame a) into the panel.
void fold_frames(Panel& p, const std::vector<int32_t>& shown, std::span<const std::byte> data, int32_t channels,
                 int32_t a, int32_t b, double x_of_a, double rate, bool scaled) {
    const size_t frame_bytes = 2 * static_cast<size_t>(channels);
    const double columns_per_second = static_cast<double>(p.columns) / p.axis_span;
    const auto last_column = static_cast<double>(p.columns - 1);
    for (int32_t f = a; f < b; ++f) {
        const double x = x_of_a + (f - a + 0.5) / rate; // the middle of the frame's slot
        const auto column = static_cast<size_t>(std::clamp(std::floor(x * columns_per_second), 0.0, last_column));
        for (size_t k = 0; k < shown.size(); ++k) {
            const int32_t count = get_int16(data, static_cast<size_t>(f - a) * frame_bytes + 2 * static_cast<size_t>(shown[k]));
            const float v = scaled ? static_cast<float>(count) * count_scale : static_cast<float>(count);
            ChannelTrace& t = p.traces[k];
            t.low[column] = std::min(t.low[column], v);
            t.high[column] = std::max(t.high[column], v);
            t.min = std::min(t.min, v);
            t.max = std::max(t.max, v);
            if (count == int16_low || count == int16_high) {
                t.saturated[column] = 1;
                ++t.saturated_samples;
            }
        }
    }
}

// One pass over the file in block order that fills every panel.
bool read_panels(Recording& r, const PlotOptions& o, const std::vector<int32_t>& shown, std::vector<Panel>& panels) {
    const FileScan& s = r.scan;
    std::array<Panel*, rate_code_values> panel_of_code{};
    // Every frame read: large windows. Thinned: windows about one run long, even where each
    // frame is a record of its own, so that what is read stays near what is used.
    bool thinned = false;
    uint64_t run_bytes = 0;
    for (Panel& p : panels) {
        panel_of_code[static_cast<size_t>(p.code)] = &p;
        thinned = thinned || p.thinned();
        run_bytes = std::max(run_bytes, p.run_length * (2 * static_cast<uint64_t>(s.dataset_channels) + record_header_bytes));
    }
    WindowReader reader(r.source, thinned ? static_cast<size_t>(std::clamp<uint64_t>(run_bytes, window_bytes_thinned,
                                                                                     window_bytes_all))
                                          : window_bytes_all);
    const auto blocks = s.blocks();
    std::vector<float> segment;
    Piece piece;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockEntry& b = blocks[i];
        const auto number = static_cast<int32_t>(i + 1);
        if (!select_piece(b, number, o, piece)) continue;
        Panel& p = *panel_of_code[static_cast<size_t>(b.rate_code)];
        const double x = p.packed ? p.packed_x : piece.start - p.axis0;
        const double width = piece.count / piece.rate;
        p.packed_x += width;
        if (i + 1 == blocks.size()) p.end_x = x + width;
        if (p.boundaries.empty() || p.column_of(x) != p.column_of(p.boundaries.back().x))
            p.boundaries.push_back({x, number, piece.start});
        if (is_passed_over(s, b)) {
            const double one_column = p.axis_span / static_cast<double>(p.columns);
            if (!p.passed_spans.empty() && x <= p.passed_spans.back().x1 + one_column) {
                p.passed_spans.back().x1 = x + width;
                ++p.passed_spans.back().blocks;
            } else {
                p.passed_spans.push_back({x, x + width, number, 1});
            }
            continue;
        }
        const size_t frame_bytes = 2 * static_cast<size_t>(b.channel_count);
        const auto data_offset = static_cast<uint64_t>(b.data_offset);
        const auto read_frames = [&](int32_t a, int32_t e) {
            return reader.get(data_offset + static_cast<uint64_t>(a) * frame_bytes,
                              static_cast<size_t>(e - a) * frame_bytes);
        };
        // Trace runs that meet this block's frames [g0, g1) of the band's frames drawn.
        const int64_t g0 = p.frame_cursor, g1 = g0 + piece.count;
        while (p.next_run < p.runs) {
            const auto run_start = static_cast<int64_t>(p.next_run * static_cast<uint64_t>(p.frames) / p.runs);
            const int64_t run_end = run_start + static_cast<int64_t>(p.run_length);
            if (run_start >= g1) break;
            const int64_t a = std::max(run_start, g0), e = std::min(run_end, g1);
            if (a < e) {
                const auto fa = static_cast<int32_t>(piece.first + (a - g0)), fe = static_cast<int32_t>(piece.first + (e - g0));
                const auto data = read_frames(fa, fe);
                if (data.empty()) return false;
                fold_frames(p, shown, data, b.channel_count, fa, fe, x + static_cast<double>(a - g0) / piece.rate, piece.rate, o.scaled);
                p.frames_read += e - a;
            }
            if (run_end > g1) break;
            ++p.next_run;
        }
        p.frame_cursor = g1;
        // Spectrum segments picked from this block.
        if (p.segments > 0) {
            const auto n = static_cast<int64_t>(p.segment_length);
            const int64_t here = piece.count / n;
            while (p.next_segment < p.segments) {
                const int64_t pick = p.next_segment * p.candidates / p.segments;
                if (pick >= p.candidate_cursor + here) break;
                const auto fa = static_cast<int32_t>(piece.first + (pick - p.candidate_cursor) * n);
                const auto data = read_frames(fa, fa + static_cast<int32_t>(n));
                if (data.empty()) return false;
                segment.resize(static_cast<size_t>(n));
                for (size_t k = 0; k < shown.size(); ++k) {
                    for (int64_t f = 0; f < n; ++f) {
                        const int32_t count = get_int16(data, static_cast<size_t>(f) * frame_bytes + 2 * static_cast<size_t>(shown[k]));
                        segment[static_cast<size_t>(f)] = o.scaled ? static_cast<float>(count) * count_scale : static_cast<float>(count);
                    }
                    p.traces[k].spectrum->add(segment);
                }
                p.frames_read += n;
                ++p.next_segment;
            }
            p.candidate_cursor += here;
        }
    }
    return true;
}

// Lines and labels of a time axis in UTC under the strips.
double draw_time_axis(std::string& svg, const Panel& p, double axis_y, double plot_width) {
    // Ticks counted from the start of the UTC day, so that the clock reads whole minutes and hours.
    const int64_t day = day_start(p.axis0);
    const double offset = p.axis0 - static_cast<double>(day);
    const Ticks t = clock_ticks(offset, offset + p.axis_span, std::max(2, static_cast<int>(plot_width / 110)));
    svg += "<g class=\"time-axis\">";
    for (int k = 0; k < t.count; ++k) {
        const double v = t.first + k * t.step;
        const double x = margin_left + (v - offset) / p.axis_span * plot_width;
        if (x > margin_left + plot_width - 24) continue; // its label would leave the drawing
        svg += "<line x1=\"" + coord(x) + "\" y1=\"" + coord(axis_y) + "\" x2=\"" + coord(x) + "\" y2=\"" +
               coord(axis_y + 5) + "\" stroke=\"#333\"/><text class=\"tick\" x=\"" + coord(x) + "\" y=\"" +
               coord(axis_y + 17) + "\" text-anchor=\"middle\">" + clock_text(v, t.decimals) + "</text>\n";
    }
    const double y = text_lines(svg, "time (UTC) from " + format_iso_utc(static_cast<int64_t>(std::floor(p.axis0))) +
                                         ", the axis of every panel on UTC time",
                                axis_y + 20, plot_width + margin_left + margin_right, 11, "class=\"caption\"");
    svg += "</g>\n";
    return y + 4;
}

// Block numbers and UTC starts under a packed panel, as many as fit.
double draw_packed_axis(std::string& svg, const Panel& p, double axis_y, double plot_width, bool boundary_lines) {
    svg += "<g class=\"packed-axis\">";
    double last_x = -std::numeric_limits<double>::infinity();
    for (const BoundaryMark& m : p.boundaries) {
        const double x = margin_left + m.x / p.axis_span * plot_width;
        if (x - last_x < boundary_label_spacing || x > margin_left + plot_width - 40) continue;
        last_x = x;
        const int64_t day = day_start(m.start);
        svg += "<line x1=\"" + coord(x) + "\" y1=\"" + coord(axis_y) + "\" x2=\"" + coord(x) + "\" y2=\"" +
               coord(axis_y + 5) + "\" stroke=\"#333\"/><text class=\"block-label\" data-block=\"" +
               std::to_string(m.block) + "\" x=\"" + coord(x + 2) + "\" y=\"" + coord(axis_y + 16) + "\">#" +
               std::to_string(m.block) + "</text><text class=\"tick\" x=\"" + coord(x + 2) + "\" y=\"" +
               coord(axis_y + 28) + "\">" + clock_text(m.start - static_cast<double>(day), 3) + "</text>\n";
    }
    const std::string how = boundary_lines ? "dashed lines" : "ticks above the strips";
    const double y = text_lines(svg, "blocks side by side in file order, labelled with number and UTC start; boundaries: " + how,
                                axis_y + 32, plot_width + margin_left + margin_right, 11, "class=\"caption\"");
    svg += "</g>\n";
    return y + 4;
}

// The spectrum of every channel shown, log-log, with the 50 Hz line and the noise floor.
double draw_spectrum(std::string& svg, const Panel& p, const std::vector<int32_t>& shown, double top, double width,
                     std::string_view units) {
    const double plot_width = width - margin_left - margin_right;
    if (p.segments == 0) {
        return text_lines(svg, p.frames == 0            ? "no spectrum: no block of this band is drawn"
                               : p.segment_length == 0 ? "no spectrum: the blocks hold fewer than 16 samples"
                                                       : "no spectrum: the frame budget leaves no room for one",
                          top, width, 11, "fill=\"#555\"");
    }
    const double rate = rate_of_code(p.code);
    const auto n = p.segment_length;
    const double resolution = rate / static_cast<double>(n);
    std::vector<std::vector<double>> amplitude;
    double lo = std::numeric_limits<double>::infinity(), hi = 0.0;
    for (const ChannelTrace& t : p.traces) {
        amplitude.push_back(t.spectrum->amplitudes());
        for (size_t k = 1; k < amplitude.back().size(); ++k) {
            if (amplitude.back()[k] > 0) lo = std::min(lo, amplitude.back()[k]);
            hi = std::max(hi, amplitude.back()[k]);
        }
    }
    if (!(hi > 0)) hi = 1.0;
    lo = std::max(std::isfinite(lo) ? lo : hi / 1e3, hi * 1e-6);
    const int lo_decade = static_cast<int>(std::floor(std::log10(lo)));
    const int hi_decade = std::max(lo_decade + 1, static_cast<int>(std::ceil(std::log10(hi))));
    const double f_min = resolution, f_max = rate / 2;
    const double log_f_min = std::log10(f_min), log_f_span = std::max(std::log10(f_max) - log_f_min, 1e-9);
    const auto x_of = [&](double f) { return margin_left + (std::log10(f) - log_f_min) / log_f_span * plot_width; };
    const double y0 = text_lines(svg, "amplitude spectrum (" + std::string(units) + ", Hann window): mean of " +
                                          plural(p.segments, "segment", "segments") + " of " + std::to_string(n) +
                                          " samples, " + general(resolution) + " Hz apart",
                                 top, width, 11, "class=\"caption\"") + 4;
    const auto y_of = [&](double a) {
        const double d = std::clamp(std::log10(std::max(a, 1e-300)), static_cast<double>(lo_decade), static_cast<double>(hi_decade));
        return y0 + spectrum_height - (d - lo_decade) / (hi_decade - lo_decade) * spectrum_height;
    };
    svg += "<g class=\"spectrum\" data-code=\"" + std::to_string(p.code) + "\" data-length=\"" + std::to_string(n) +
           "\" data-segments=\"" + std::to_string(p.segments) + "\" data-f-min=\"" + number_text(f_min) +
           "\" data-f-max=\"" + number_text(f_max) + "\" data-x0=\"" + number_text(margin_left) + "\" data-x1=\"" +
           number_text(margin_left + plot_width) + "\" data-decades=\"" + std::to_string(lo_decade) + " " +
           std::to_string(hi_decade) + "\" data-y0=\"" + number_text(y0) + "\" data-height=\"" +
           number_text(spectrum_height) + "\">\n";
    svg += "<rect x=\"" + coord(margin_left) + "\" y=\"" + coord(y0) + "\" width=\"" + coord(plot_width) +
           "\" height=\"" + coord(spectrum_height) + "\" fill=\"none\" stroke=\"#999\"/>\n";
    for (int d = lo_decade; d <= hi_decade; ++d) {
        const double y = y_of(std::pow(10.0, d));
        svg += "<line x1=\"" + coord(margin_left - 4) + "\" y1=\"" + coord(y) + "\" x2=\"" + coord(margin_left + plot_width) +
               "\" y2=\"" + coord(y) + "\" stroke=\"#eee\"/><text x=\"" + coord(margin_left - 6) + "\" y=\"" +
               coord(y + 4) + "\" text-anchor=\"end\">" + decade_text(d) + "</text>\n";
    }
    for (int d = static_cast<int>(std::ceil(log_f_min - 1e-9)); std::pow(10.0, d) <= f_max * (1 + 1e-9); ++d) {
        const double x = x_of(std::pow(10.0, d));
        svg += "<line x1=\"" + coord(x) + "\" y1=\"" + coord(y0) + "\" x2=\"" + coord(x) + "\" y2=\"" +
               coord(y0 + spectrum_height + 4) + "\" stroke=\"#eee\"/><text x=\"" + coord(x) + "\" y=\"" +
               coord(y0 + spectrum_height + 16) + "\" text-anchor=\"middle\">" + decade_text(d) + " Hz</text>\n";
    }
    const bool mains_in_band = mains_hz >= f_min && mains_hz <= f_max;
    if (mains_in_band) {
        const double x = x_of(mains_hz);
        svg += "<line class=\"mains-mark\" x1=\"" + coord(x) + "\" y1=\"" + coord(y0) + "\" x2=\"" + coord(x) + "\" y2=\"" +
               coord(y0 + spectrum_height) + "\" stroke=\"#888\" stroke-dasharray=\"3 3\"/><text x=\"" + coord(x + 3) +
               "\" y=\"" + coord(y0 + 11) + "\" fill=\"#666\">50 Hz</text>\n";
    }
    // Per two pixel columns the largest bin, so that a line stays visible where bins crowd.
    constexpr size_t spectrum_column_px = 2;
    for (size_t c = 0; c < amplitude.size(); ++c) {
        std::vector<double> column_max(static_cast<size_t>(plot_width) / spectrum_column_px + 1, -1.0);
        for (size_t k = 1; k < amplitude[c].size(); ++k) {
            const auto x = static_cast<size_t>(std::clamp(x_of(resolution * static_cast<double>(k)) - margin_left, 0.0, plot_width));
            column_max[x / spectrum_column_px] = std::max(column_max[x / spectrum_column_px], amplitude[c][k]);
        }
        std::string points;
        for (size_t x = 0; x < column_max.size(); ++x)
            if (column_max[x] >= 0)
                points += std::to_string(static_cast<int64_t>(margin_left) + static_cast<int64_t>(x * spectrum_column_px)) +
                          "," + coord(y_of(column_max[x])) + " ";
        svg += "<polyline class=\"spectrum-line\" data-channel=\"" + std::to_string(shown[c] + 1) +
               "\" fill=\"none\" stroke-width=\"1\" stroke=\"" + channel_colors[shown[c]] + "\" points=\"" + points + "\"/>\n";
    }
    // The 50 Hz line's height and the noise floor (median bin) per channel.
    double y = y0 + spectrum_height + 32;
    double x = margin_left;
    for (size_t c = 0; c < amplitude.size(); ++c) {
        std::vector<double> bins(amplitude[c].begin() + 1, amplitude[c].end());
        std::nth_element(bins.begin(), bins.begin() + static_cast<ptrdiff_t>(bins.size() / 2), bins.end());
        const double floor_amplitude = bins[bins.size() / 2];
        std::string text = channel_name(shown[c]) + ": ";
        std::string attributes;
        size_t peak = 0;
        for (size_t k = 1; k < amplitude[c].size(); ++k) {
            const double f = resolution * static_cast<double>(k);
            if (std::abs(f - mains_hz) <= std::max(5.0, resolution) && (peak == 0 || amplitude[c][k] > amplitude[c][peak]))
                peak = k;
        }
        if (mains_in_band && peak > 0) {
            text += "50 Hz " + general(amplitude[c][peak]) + " (bin " + general(resolution * static_cast<double>(peak)) + " Hz), ";
            attributes = " data-peak-hz=\"" + number_text(resolution * static_cast<double>(peak)) + "\" data-peak=\"" +
                         number_text(amplitude[c][peak]) + "\"";
        } else {
            text += "50 Hz outside the band, ";
        }
        text += "floor " + general(floor_amplitude);
        const double entry_width = 6.2 * static_cast<double>(text.size()) + 18;
        if (x + entry_width > margin_left + plot_width && x > margin_left) {
            x = margin_left;
            y += 15;
        }
        svg += "<text class=\"mains\" data-channel=\"" + std::to_string(shown[c] + 1) + "\" data-floor=\"" +
               number_text(floor_amplitude) + "\"" + attributes + " x=\"" + coord(x) + "\" y=\"" + coord(y) +
               "\" fill=\"" + channel_colors[shown[c]] + "\">" + text + "</text>\n";
        x += entry_width;
    }
    svg += "</g>\n";
    return y + 8;
}

double draw_panel(std::string& svg, const Recording& r, const Panel& p, const std::vector<int32_t>& shown, double top,
                  double width, std::string_view units, bool damaged) {
    const double plot_width = width - margin_left - margin_right;
    const size_t columns = p.columns;
    svg += "<g class=\"panel\" data-code=\"" + std::to_string(p.code) + "\" data-view=\"" +
           (p.packed ? "packed" : "time") + "\" data-blocks=\"" + std::to_string(p.blocks) + "\" data-passed-over=\"" +
           std::to_string(p.passed_over) + "\" data-frames=\"" + std::to_string(p.frames) + "\" data-frames-read=\"" +
           std::to_string(p.frames_read) + "\">\n";
    const std::string title = group_name(p.code) + ": " + number_text(rate_of_code(p.code)) + " Hz, code " +
                              std::to_string(p.code) + ", " + plural(p.blocks, "block", "blocks") +
                              (p.packed ? ", packed" : ", on UTC time");
    double y = text_lines(svg, title, top, width, 13, "font-weight=\"bold\"");
    std::string notes;
    const auto note = [&](const std::string& text) { notes += (notes.empty() ? "" : "; ") + text; };
    if (p.passed_over > 0)
        note(plural(p.passed_over, "block", "blocks") + " passed over by the import (channel count not " +
             std::to_string(r.scan.dataset_channels) + "), shaded grey");
    if (p.thinned())
        note("thinned: " + std::to_string(p.frames_read) + " of " + std::to_string(p.frames) +
             " frames read, evenly spread");
    int64_t saturated = 0;
    for (const ChannelTrace& t : p.traces) saturated += t.saturated_samples;
    if (saturated > 0) note(plural(saturated, "sample", "samples") + " at the int16 limits, shaded red");
    if (damaged && p.end_x) note("red line: the end of the usable part");
    if (!notes.empty()) y = text_lines(svg, notes, y, width, 11, "class=\"notes\" fill=\"#a02020\"");

    const double x_scale = plot_width / p.axis_span;
    const double strips_top = y + strip_label_height;
    std::string ink; // traces and dots, drawn over the shading and the boundaries
    double strip_top = strips_top;
    for (size_t k = 0; k < p.traces.size(); ++k, strip_top += strip_label_height + strip_height + strip_gap) {
        const ChannelTrace& t = p.traces[k];
        const char* color = channel_colors[shown[k]];
        double lo = std::isfinite(t.min) ? t.min : 0.0, hi = std::isfinite(t.max) ? t.max : 0.0;
        if (hi - lo < 1e-6) {
            lo -= 1.0;
            hi += 1.0;
        }
        const Ticks yt = nice_ticks(lo, hi, 3);
        lo = std::min(lo, yt.first);
        hi = std::max(hi, yt.first + (yt.count - 1) * yt.step);
        const auto y_of = [&](double v) { return strip_top + strip_height - (v - lo) / (hi - lo) * strip_height; };

        // The channel's name and range above its strip, clear of the trace.
        const std::string name = channel_name(shown[k]);
        svg += "<text class=\"channel\" x=\"" + coord(margin_left) + "\" y=\"" + coord(strip_top - 4) + "\" fill=\"" +
               color + "\" font-weight=\"bold\">" + name + "</text><text x=\"" +
               coord(margin_left + 8.0 * static_cast<double>(name.size()) + 6) + "\" y=\"" + coord(strip_top - 4) +
               "\" fill=\"#555\">(" + std::string(units) + ")" +
               (std::isfinite(t.min) ? " " + value_text(t.min) + " .. " + value_text(t.max) : ", no samples drawn") +
               "</text>\n";
        svg += "<rect x=\"" + coord(margin_left) + "\" y=\"" + coord(strip_top) + "\" width=\"" + coord(plot_width) +
               "\" height=\"" + coord(strip_height) + "\" fill=\"none\" stroke=\"#999\"/>\n";
        for (int i = 0; i < yt.count; ++i) {
            const double v = yt.first + i * yt.step;
            const double yy = y_of(v);
            svg += "<line x1=\"" + coord(margin_left - 4) + "\" y1=\"" + coord(yy) + "\" x2=\"" +
                   coord(margin_left + plot_width) + "\" y2=\"" + coord(yy) + "\" stroke=\"#ececec\"/>";
            svg += "<text x=\"" + coord(margin_left - 6) + "\" y=\"" + coord(yy + 4) + "\" text-anchor=\"end\">" +
                   fixed(v, yt.decimals) + "</text>\n";
        }
        // Columns at the int16 limits, merged into runs.
        for (size_t x = 0; x < columns; ++x) {
            if (t.saturated[x] == 0) continue;
            size_t e = x;
            while (e + 1 < columns && t.saturated[e + 1] != 0) ++e;
            svg += "<rect class=\"saturated\" x=\"" + coord(margin_left + static_cast<double>(x)) + "\" y=\"" +
                   coord(strip_top) + "\" width=\"" + coord(static_cast<double>(e - x + 1)) + "\" height=\"" +
                   coord(strip_height) + "\" fill=\"#d62728\" fill-opacity=\"0.18\"/>\n";
            x = e;
        }
        // Min/max per column as one zigzag line; a column without samples breaks it, and a
        // column alone between empty ones is a dot.
        const auto has = [&](size_t x) { return t.low[x] <= t.high[x]; };
        std::string d, dots;
        bool pen_down = false;
        for (size_t x = 0; x < columns; ++x) {
            if (!has(x)) {
                pen_down = false;
                continue;
            }
            const bool alone = (x == 0 || !has(x - 1)) && (x + 1 == columns || !has(x + 1));
            if (alone && y_of(t.low[x]) - y_of(t.high[x]) < 1.5) {
                dots += "<circle class=\"single\" cx=\"" + coord(margin_left + static_cast<double>(x) + 0.5) + "\" cy=\"" +
                        coord(y_of(t.high[x])) + "\" r=\"2.2\"/>";
                continue;
            }
            // Whole-pixel x (the path is moved by half a pixel), the column's top as a V.
            d += (pen_down ? "L" : "M") + std::to_string(static_cast<int64_t>(margin_left) + static_cast<int64_t>(x)) +
                 " " + coord(y_of(t.low[x]));
            if (t.high[x] != t.low[x] || !pen_down) d += "V" + coord(y_of(t.high[x]));
            pen_down = true;
        }
        if (!d.empty())
            ink += "<path class=\"trace\" transform=\"translate(0.5 0)\" fill=\"none\" stroke=\"" + std::string(color) +
                   "\" stroke-width=\"1\" d=\"" + d +
                   "\"/>\n";
        if (!dots.empty()) ink += "<g fill=\"" + std::string(color) + "\">" + dots + "</g>\n";
    }
    const double strips_bottom = strip_top - strip_gap - strip_label_height;

    // Blocks the import passes over: shaded, not drawn.
    for (const Span& s : p.passed_spans) {
        const double x0 = margin_left + s.x0 * x_scale, w = std::max(1.0, (s.x1 - s.x0) * x_scale);
        svg += "<rect class=\"passed-over\" data-block=\"" + std::to_string(s.block) + "\" data-blocks=\"" +
               std::to_string(s.blocks) + "\" x=\"" + coord(x0) + "\" y=\"" + coord(strips_top) + "\" width=\"" +
               coord(w) + "\" height=\"" + coord(strips_bottom - strips_top) +
               "\" fill=\"#888\" fill-opacity=\"0.3\"/>\n";
        if (w >= 70)
            svg += "<text x=\"" + coord(x0 + w / 2) + "\" y=\"" + coord(strips_top + 14) +
                   "\" text-anchor=\"middle\" fill=\"#444\">passed over</text>\n";
    }
    // Block boundaries of a packed panel: dashed lines where they are few, ticks otherwise.
    const bool boundary_lines = static_cast<double>(p.boundaries.size()) <= plot_width / 6;
    if (p.packed) {
        std::string d;
        for (const BoundaryMark& m : p.boundaries) {
            if (m.x <= 0.0) continue;
            const std::string x = coord(margin_left + m.x * x_scale);
            if (!boundary_lines) {
                d += "M" + x + " " + coord(strips_top - 5) + "V" + coord(strips_top);
                continue;
            }
            // Through each strip, not across the channel labels between them.
            for (size_t k = 0; k < p.traces.size(); ++k) {
                const double strip_y = strips_top + static_cast<double>(k) * (strip_label_height + strip_height + strip_gap);
                d += "M" + x + " " + coord(strip_y) + "V" + coord(strip_y + strip_height);
            }
        }
        if (!d.empty())
            svg += "<path class=\"boundaries\" data-count=\"" + std::to_string(p.boundaries.size()) +
                   "\" fill=\"none\" stroke=\"#666\" stroke-dasharray=\"" + (boundary_lines ? "4 3" : "none") + "\" d=\"" + d +
                   "\"/>\n";
    }
    if (boundary_lines) {
        // Which block starts where, for a reader of the document.
        svg += "<g class=\"boundary-list\">";
        for (const BoundaryMark& m : p.boundaries)
            svg += "<desc data-block=\"" + std::to_string(m.block) + "\" data-x=\"" + coord(margin_left + m.x * x_scale) +
                   "\"/>";
        svg += "</g>\n";
    }
    if (damaged && p.end_x) {
        const double x = margin_left + std::min(*p.end_x, p.axis_span) * x_scale;
        svg += "<line class=\"damaged-end\" x1=\"" + coord(x) + "\" y1=\"" + coord(strips_top - 8) + "\" x2=\"" + coord(x) +
               "\" y2=\"" + coord(strips_bottom) + "\" stroke=\"#d00\" stroke-width=\"2\"/>\n";
    }

    svg += ink;
    y = p.packed ? draw_packed_axis(svg, p, strips_bottom, plot_width, boundary_lines)
                 : draw_time_axis(svg, p, strips_bottom, plot_width);
    svg += "</g>\n";
    return y;
}

// One line on where and why the usable part ends early, or nothing at a clean end.
std::optional<std::string> damage_note(const FileScan& s) {
    const ScanEnd& e = s.end;
    if (e.start_time_overflow)
        return "block start times would pass 2038-01-19T03:14:07Z: the blocks end before record " +
               std::to_string(e.record_number) + " at offset " + std::to_string(e.offset) + ", " +
               std::to_string(e.ignored_bytes) + " bytes ignored";
    if (e.reason != RecordCheck::valid)
        return "usable part ends at record " + std::to_string(e.record_number) + " at offset " + std::to_string(e.offset) +
               " (" + std::string(record_check_name(e.reason)) + "), " + std::to_string(e.ignored_bytes) +
               " bytes ignored";
    if (e.ignored_bytes > 0)
        return "a short tail of " + std::to_string(e.ignored_bytes) + " bytes after the last record is ignored";
    return std::nullopt;
}

// Writes `text` to `path` ("-": standard output), never over one of `inputs`.
// -> nothing on success, otherwise why not, with the system's reason
std::optional<std::string> write_output(const std::string& path, const std::string& text,
                                        std::span<const std::string> inputs) {
    if (path == "-") {
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
            return std::nullopt;
        return "cannot write standard output: " + system_reason(errno != 0 ? errno : EIO);
    }
    OutputFile out;
    if (auto problem = out.open(path, inputs); problem || (problem = out.write(text.data(), text.size())) ||
                                               (problem = out.close()))
        return problem;
    return std::nullopt;
}

// "4", "dec4" or "de12" -> the rate code.
std::optional<int32_t> parse_band(std::string_view text) {
    for (int32_t code = 0; code <= max_rate_code; ++code)
        if (text == group_name(code)) return code;
    const auto code = parse_integer(text, 0, max_rate_code);
    return code ? std::optional<int32_t>(static_cast<int32_t>(*code)) : std::nullopt;
}
// "2" or "Ex" -> the 0-based channel.
std::optional<int32_t> parse_channel(std::string_view text) {
    for (int32_t c = 0; c < 4; ++c)
        if (text == channel_name(c)) return c;
    const auto n = parse_integer(text, 1, max_channels);
    return n ? std::optional<int32_t>(static_cast<int32_t>(*n - 1)) : std::nullopt;
}
// A comma-separated list into a bit mask. -> nothing when an item is not understood
template <typename Parse>
std::optional<uint32_t> parse_mask(std::string_view text, Parse parse) {
    uint32_t mask = 0;
    do {
        const size_t comma = text.find(',');
        const auto bit = parse(text.substr(0, comma));
        if (!bit) return std::nullopt;
        mask |= uint32_t{1} << *bit;
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) return std::nullopt;
    } while (!text.empty());
    return mask;
}

} // namespace

std::optional<std::string> plot_selection_problem(const Recording& r, const PlotOptions& o) {
    const FileScan& s = r.scan;
    if (o.last_block > s.block_count || o.first_block > s.block_count)
        return "the file holds " + plural(s.block_count, "block", "blocks") + ", fewer than --blocks asks for";
    uint32_t present = 0;
    for (int32_t g = 1; g < r.groups.group_count; ++g) present |= uint32_t{1} << r.groups.group_codes[static_cast<size_t>(g - 1)];
    if ((o.band_mask & ~present) != 0) {
        std::string held;
        for (int32_t g = 1; g < r.groups.group_count; ++g)
            held += (held.empty() ? "" : ", ") + group_name(r.groups.group_codes[static_cast<size_t>(g - 1)]);
        int32_t missing = 0;
        while (((o.band_mask & ~present) >> missing & 1) == 0) ++missing;
        return "no band " + group_name(missing) + " (code " + std::to_string(missing) + ") in the file; it holds " + held;
    }
    if (o.channel_mask >> s.dataset_channels != 0)
        return "the file's records hold " + plural(s.dataset_channels, "channel", "channels") +
               ", fewer than --channels asks for";
    Piece piece;
    for (size_t i = 0; i < s.blocks().size(); ++i)
        if (select_piece(s.blocks()[i], static_cast<int32_t>(i + 1), o, piece)) return std::nullopt;
    return "no samples of the chosen bands and blocks lie between --from and --to";
}

std::optional<std::string> render_plot_svg(Recording& r, std::string_view title, const PlotOptions& options,
                                           std::string& svg) {
    if (const auto problem = plot_selection_problem(r, options)) return problem;
    const int32_t width = std::clamp(options.width, 400, 20000);
    const double w = width;
    const auto columns = static_cast<size_t>(w - margin_left - margin_right);
    const std::vector<int32_t> shown = shown_channels(r.scan, options);
    std::vector<Panel> panels = plan_panels(r, options, columns, shown.size());
    if (!read_panels(r, options, shown, panels)) return "cannot read the samples of a block";

    const FileScan& s = r.scan;
    const auto damage = damage_note(s);
    std::string body;
    double y = text_lines(body, title, 4, w, 15, "font-weight=\"bold\" class=\"title\"");
    const BlockEntry& last = s.blocks().back();
    const double end_time = static_cast<double>(last.start_time) + duration_of(last.rate_code, last.sample_count);
    y = text_lines(body,
                   plural(s.block_count, "block", "blocks") + ", " + plural(r.groups.group_count - 1, "band", "bands") +
                       ", " + plural(s.dataset_channels, "channel", "channels") + ", span " + fixed(s.time_span, 3) +
                       " s, from " + format_iso_utc(s.blocks()[0].start_time) + " to " +
                       format_iso_utc(static_cast<int64_t>(std::ceil(end_time))) + " (UTC)",
                   y, w, 11, "class=\"summary\"");
    if (damage) y = text_lines(body, *damage, y, w, 11, "class=\"damage\" fill=\"#d00\"");
    y += 8;
    const std::string_view units = options.scaled ? "scaled" : "counts";
    for (const Panel& p : panels) {
        y = draw_panel(body, r, p, shown, y, w, units, damage.has_value());
        if (options.spectrum) y = draw_spectrum(body, p, shown, y + 4, w, units);
        y += panel_gap;
    }
    svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" + coord(y) +
          "\" viewBox=\"0 0 " + std::to_string(width) + " " + coord(y) +
          "\" font-family=\"sans-serif\" font-size=\"11\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += body;
    svg += "</svg>\n";
    return std::nullopt;
}

int run_plot(std::span<char* const> args) {
    ParsedArgs parsed;
    if (const auto done = parse_command(command, args, options, help_text, parsed)) return *done;
    if (parsed.positional.empty()) return usage_error(command, "missing FILE");
    if (parsed.positional.size() > 1) return usage_error(command, "more than one FILE: '" + parsed.positional[1] + "'");
    const std::string* output = parsed.value("output");
    if (output == nullptr || output->empty()) return usage_error(command, "missing -o OUT.svg");
    int64_t width = 1200;
    if (const std::string* text = parsed.value("width")) {
        const auto w = parse_integer(*text, 400, 20000);
        if (!w) return usage_error(command, "bad value for --width: '" + *text + "' (expected 400 .. 20000)");
        width = *w;
    }
    bool scaled = false;
    if (const std::string* text = parsed.value("units")) {
        if (*text != "counts" && *text != "scaled")
            return usage_error(command, "bad value for --units: '" + *text + "' (expected counts or scaled)");
        scaled = *text == "scaled";
    }
    PlotOptions o;
    if (const std::string* text = parsed.value("band")) {
        const auto mask = parse_mask(*text, parse_band);
        if (!mask)
            return usage_error(command, "bad value for --band: '" + *text +
                                            "' (expected rate codes 0 .. 20 or names such as dec4, de12, comma-separated)");
        o.band_mask = *mask;
    }
    if (const std::string* text = parsed.value("channels")) {
        const auto mask = parse_mask(*text, parse_channel);
        if (!mask)
            return usage_error(command, "bad value for --channels: '" + *text +
                                            "' (expected 1 .. 16 or Hy, Ex, Hx, Ey, comma-separated)");
        o.channel_mask = *mask;
    }
    for (const char* name : {"from", "to"}) {
        const std::string* text = parsed.value(name);
        if (text == nullptr) continue;
        const auto t = parse_time(*text);
        if (!t)
            return usage_error(command, "bad value for --" + std::string(name) + ": '" + *text +
                                            "' (expected Unix seconds or an ISO UTC time such as 2024-05-01T12:00:00Z)");
        (std::string_view(name) == "from" ? o.from : o.to) = *t;
    }
    if (o.from && o.to && *o.from >= *o.to)
        return usage_error(command, "--from " + *parsed.value("from") + " is not before --to " + *parsed.value("to"));
    if (const std::string* text = parsed.value("blocks")) {
        const std::string_view v = *text;
        const size_t dots = v.find("..");
        const auto first = parse_integer(v.substr(0, dots), 1, INT32_MAX);
        const auto last = dots == std::string_view::npos ? first
                          : dots + 2 == v.size()         ? std::optional<int64_t>(0)
                                                         : parse_integer(v.substr(dots + 2), 1, INT32_MAX);
        if (!first || !last || (*last != 0 && *last < *first))
            return usage_error(command, "bad value for --blocks: '" + *text +
                                            "' (expected A, A..B or A.. with 1 <= A <= B, block numbers from 1)");
        o.first_block = static_cast<int32_t>(*first);
        o.last_block = static_cast<int32_t>(*last);
    }
    if (const std::string* text = parsed.value("view")) {
        if (*text != "auto" && *text != "time" && *text != "packed")
            return usage_error(command, "bad value for --view: '" + *text + "' (expected auto, time or packed)");
        o.view = *text == "time" ? PlotView::time : *text == "packed" ? PlotView::packed : PlotView::automatic;
    }
    if (const std::string* text = parsed.value("max-frames")) {
        const auto n = parse_integer(*text, 1, int64_t{1} << 40);
        if (!n) return usage_error(command, "bad value for --max-frames: '" + *text + "' (expected 1 .. 1099511627776)");
        o.max_frames_read = static_cast<uint64_t>(*n);
    }
    o.spectrum = !parsed.has("no-spectrum");

    const std::string& path = parsed.positional[0];
    Recording r;
    if (const auto problem = load_recording(path, r)) return file_error(command, path, *problem);
    o.width = static_cast<int32_t>(width);
    o.scaled = scaled;
    if (const auto problem = plot_selection_problem(r, o)) return usage_error(command, path + ": " + *problem);
    std::string svg;
    if (const auto problem = render_plot_svg(r, path, o, svg)) return file_error(command, path, *problem);

    if (const auto problem = write_output(*output, svg, parsed.positional)) return file_error(command, *output, *problem);
    return exit_ok;
}

} // namespace orv::eh4_tool
