// What eh4 plot reads: the panels planned from the block table, then filled in one pass over the
// file in file order.
#include "tools/eh4/plot/plot_data.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "eh4/read_ahead.h"
#include "eh4/samples.h"
#include "header/fields.h"
#include "tools/eh4/plot/plot_text.h"

namespace orv::eh4_tool {
namespace {

constexpr int32_t int16_low = -32768, int16_high = 32767;
constexpr size_t longest_segment = 4096;         // samples of one spectrum segment, at most
constexpr size_t shortest_segment = 16;
constexpr int64_t spectrum_segments = 32;        // averaged per band, at most
constexpr size_t window_bytes_all = 1 << 20;     // read ahead when every frame is read
constexpr size_t window_bytes_thinned = 1 << 12; // at least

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

size_t floor_power_of_two(size_t n) {
    size_t p = 1;
    while (p * 2 <= n) p *= 2;
    return p;
}

// A panel while it is planned and read.
struct PanelState {
    Panel panel;
    // The plan: the selected blocks' seconds (passed over ones included) and their first and
    // last second, the longest block drawn, the spectrum's candidate segments.
    double covered = 0.0;
    double t_first = std::numeric_limits<double>::infinity();
    double t_last = -std::numeric_limits<double>::infinity();
    int32_t longest = 0;
    int64_t candidates = 0;
    // The reading: the next trace run and the band's frames drawn so far, the next spectrum
    // segment and the candidates passed, where the next block starts on a packed axis.
    uint64_t next_run = 0;
    int64_t frame_cursor = 0;
    int64_t next_segment = 0;
    int64_t candidate_cursor = 0;
    double packed_x = 0.0;
};

double column_of(const Panel& p, double x) noexcept {
    return std::clamp(std::floor(x / p.axis_span * static_cast<double>(p.columns)), 0.0, static_cast<double>(p.columns - 1));
}

// Plans the panels from the block table alone: what each band draws, its axis, what it reads.
std::vector<PanelState> plan_panels(const Recording& r, const PlotOptions& o, size_t columns, size_t channels) {
    const FileScan& s = r.scan;
    std::array<int32_t, rate_code_values> panel_of_code{};
    panel_of_code.fill(-1);
    std::vector<PanelState> panels;
    for (int32_t g = 1; g < r.groups.group_count; ++g) {
        const int32_t code = r.groups.group_codes[static_cast<size_t>(g - 1)];
        panel_of_code[static_cast<size_t>(code)] = static_cast<int32_t>(panels.size());
        panels.emplace_back().panel.code = code;
    }
    const auto blocks = s.blocks();
    Piece piece;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockEntry& b = blocks[i];
        if (!select_piece(b, static_cast<int32_t>(i + 1), o, piece)) continue;
        PanelState& ps = panels[static_cast<size_t>(panel_of_code[static_cast<size_t>(b.rate_code)])];
        Panel& p = ps.panel;
        ++p.blocks;
        ps.covered += piece.count / piece.rate;
        ps.t_first = std::min(ps.t_first, piece.start);
        ps.t_last = std::max(ps.t_last, piece.start + piece.count / piece.rate);
        if (is_passed_over(s, b)) {
            ++p.passed_over;
            continue;
        }
        p.frames += piece.count;
        ps.longest = std::max(ps.longest, piece.count);
    }
    std::erase_if(panels, [](const PanelState& ps) { return ps.panel.blocks == 0; });

    double t_first = std::numeric_limits<double>::infinity(), t_last = -t_first;
    for (const PanelState& ps : panels) {
        t_first = std::min(t_first, ps.t_first);
        t_last = std::max(t_last, ps.t_last);
    }
    for (PanelState& ps : panels) {
        Panel& p = ps.panel;
        p.packed = o.view == PlotView::packed || (o.view == PlotView::automatic && ps.covered < 0.5 * (t_last - t_first));
        p.axis0 = p.packed ? 0.0 : t_first;
        p.axis_span = p.packed ? ps.covered : t_last - t_first;
        p.columns = columns;
        p.traces.resize(channels);
        for (ChannelTrace& t : p.traces) {
            t.low.assign(columns, std::numeric_limits<float>::infinity());
            t.high.assign(columns, -std::numeric_limits<float>::infinity());
            t.saturated.assign(columns, 0);
        }
        if (o.spectrum && static_cast<size_t>(ps.longest) >= shortest_segment)
            p.segment_length = std::min(longest_segment, floor_power_of_two(static_cast<size_t>(ps.longest)));
    }
    // The spectrum's candidate segments: whole segments inside each block drawn.
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockEntry& b = blocks[i];
        if (is_passed_over(s, b) || !select_piece(b, static_cast<int32_t>(i + 1), o, piece)) continue;
        for (PanelState& ps : panels)
            if (ps.panel.code == b.rate_code && ps.panel.segment_length > 0)
                ps.candidates += piece.count / static_cast<int64_t>(ps.panel.segment_length);
    }
    for (PanelState& ps : panels) {
        Panel& p = ps.panel;
        const auto budget = static_cast<int64_t>(std::min<uint64_t>(o.max_frames_read, INT64_MAX));
        p.segments = std::min(spectrum_segments, ps.candidates);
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

// One pass over the file in block order that fills every panel. -> false when a read fails
bool read_panels(Recording& r, const PlotOptions& o, const std::vector<int32_t>& shown, std::vector<PanelState>& panels) {
    const FileScan& s = r.scan;
    std::array<PanelState*, rate_code_values> panel_of_code{};
    // Every frame read: large windows. Thinned: windows about one run long, even where each
    // frame is a record of its own, so that what is read stays near what is used.
    bool thinned = false;
    uint64_t run_bytes = 0;
    for (PanelState& ps : panels) {
        panel_of_code[static_cast<size_t>(ps.panel.code)] = &ps;
        thinned = thinned || ps.panel.thinned();
        run_bytes = std::max(run_bytes, ps.panel.run_length * (2 * static_cast<uint64_t>(s.dataset_channels) + record_header_bytes));
    }
    const size_t window_bytes =
        thinned ? static_cast<size_t>(std::clamp<uint64_t>(run_bytes, window_bytes_thinned, window_bytes_all)) : window_bytes_all;
    // No longer than the file: a window past its end would never be filled.
    std::vector<std::byte> window(static_cast<size_t>(std::min<uint64_t>(window_bytes, static_cast<uint64_t>(std::max<int64_t>(s.file_size, 0)))));
    ReadAhead reader(r.source, s.file_size, window);
    std::vector<std::byte> frames;
    const auto blocks = s.blocks();
    std::vector<float> segment;
    Piece piece;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockEntry& b = blocks[i];
        const auto number = static_cast<int32_t>(i + 1);
        if (!select_piece(b, number, o, piece)) continue;
        PanelState& ps = *panel_of_code[static_cast<size_t>(b.rate_code)];
        Panel& p = ps.panel;
        const double x = p.packed ? ps.packed_x : piece.start - p.axis0;
        const double width = piece.count / piece.rate;
        ps.packed_x += width;
        if (i + 1 == blocks.size()) p.end_x = x + width;
        if (p.boundaries.empty() || column_of(p, x) != column_of(p, p.boundaries.back().x))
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
        // Frames [a, e) of this block, or an empty span when they cannot be read.
        const auto read_frames = [&](int32_t a, int32_t e) -> std::span<const std::byte> {
            frames.resize(static_cast<size_t>(e - a) * frame_bytes);
            if (!reader.read(b.data_offset + static_cast<int64_t>(a) * static_cast<int64_t>(frame_bytes), frames)) return {};
            return frames;
        };
        // Trace runs that meet this block's frames [g0, g1) of the band's frames drawn.
        const int64_t g0 = ps.frame_cursor, g1 = g0 + piece.count;
        while (ps.next_run < p.runs) {
            const auto run_start = static_cast<int64_t>(ps.next_run * static_cast<uint64_t>(p.frames) / p.runs);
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
            ++ps.next_run;
        }
        ps.frame_cursor = g1;
        // Spectrum segments picked from this block.
        if (p.segments > 0) {
            const auto n = static_cast<int64_t>(p.segment_length);
            const int64_t here = piece.count / n;
            while (ps.next_segment < p.segments) {
                const int64_t pick = ps.next_segment * ps.candidates / p.segments;
                if (pick >= ps.candidate_cursor + here) break;
                const auto fa = static_cast<int32_t>(piece.first + (pick - ps.candidate_cursor) * n);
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
                ++ps.next_segment;
            }
            ps.candidate_cursor += here;
        }
    }
    return true;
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

std::optional<std::string> read_plot_data(Recording& r, const PlotOptions& options, size_t columns, PlotData& out) {
    if (auto problem = plot_selection_problem(r, options)) return problem;
    out.shown = shown_channels(r.scan, options);
    std::vector<PanelState> panels = plan_panels(r, options, columns, out.shown.size());
    if (!read_panels(r, options, out.shown, panels)) return "cannot read the samples of a block";
    out.panels.clear();
    out.first_time = panels.empty() ? 0.0 : panels.front().t_first;
    out.end_time = out.first_time;
    for (PanelState& ps : panels) {
        out.first_time = std::min(out.first_time, ps.t_first);
        out.end_time = std::max(out.end_time, ps.t_last);
        out.panels.push_back(std::move(ps.panel));
    }
    return std::nullopt;
}

} // namespace orv::eh4_tool
