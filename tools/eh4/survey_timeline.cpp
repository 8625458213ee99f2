// The survey page's timeline and its time axis.
#include "tools/eh4/survey_timeline.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "tools/eh4/cli.h"
#include "tools/lib/native_path.h"

namespace orv::eh4_tool {
namespace {

constexpr double label_width = 150.0;    // px left of the axis for the folders' names
constexpr double timeline_width = 1000.0; // px of the time axis
constexpr double right_margin = 24.0;
constexpr double axis_y = 44.0;          // the axis line; cut labels and tick labels above it
constexpr double name_line = 11.0;       // px above a row's lanes for its files' names
constexpr double lane_height = 5.0;      // px per band in a row
constexpr double row_gap = 5.0;
constexpr double folder_gap = 8.0;
constexpr size_t max_rows_per_folder = 8; // files that overlap more than this share the last row
constexpr double char_px = 6.0;          // the width of a character of 11 px text, about

constexpr const char* band_colours[] = {"#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2",
                                        "#bcbd22"};

std::string num(double v) { return formatted("%.1f", v); }

// "1 minute" steps and the like: the first step that gives at most ten ticks.
double tick_step(double seconds) {
    const double steps[] = {1, 2, 5, 10, 30, 60, 120, 300, 600, 1800, 3600, 7200, 21600, 43200, 86400, 172800, 604800};
    for (const double s : steps)
        if (seconds / s <= 10) return s;
    return std::ceil(seconds / 10 / 604800) * 604800;
}

// The name of a folder's row: the folder surveyed itself by its last part, any other by its
// name relative to it; cut at the front to what the label room holds.
std::string row_label(const Survey& s, const std::string& folder) {
    const std::string name = folder.empty() ? s.top_name : folder;
    constexpr size_t room = static_cast<size_t>(label_width / char_px) - 1;
    std::vector<size_t> starts; // of each UTF-8 sequence
    for (size_t i = 0; i < name.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= room) return name;
    return "\u2026" + name.substr(starts[starts.size() - (room - 1)]);
}

void append_ticks(std::string& out, const TimeAxis& x, double bottom) {
    int64_t last_day = -1;
    double last_label_x = -1e9;
    constexpr double label_room = 90.0; // px a date-and-time label needs
    for (const TimeAxis::Stretch& st : x.stretches()) {
        const double step = tick_step((st.t1 - st.t0) * 1200.0 / std::max(st.x1 - st.x0, 1.0));
        for (double t = std::ceil(st.t0 / step) * step; t <= st.t1; t += step) {
            if (x(t) - last_label_x < label_room) continue;
            last_label_x = x(t);
            const auto second = static_cast<int64_t>(t);
            const std::string iso = iso_utc(second);
            const int64_t day = second / 86400 - (second % 86400 < 0 ? 1 : 0);
            const std::string label = step >= 86400 || day != last_day ? iso.substr(0, 10) + " " + iso.substr(11, 5)
                                                                       : iso.substr(11, step < 60 ? 8 : 5);
            last_day = day;
            out += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(axis_y - 4) + "\" y2=\"" +
                   num(bottom) + "\" stroke=\"#e4e4e4\"/><text x=\"" + num(x(t)) + "\" y=\"" + num(axis_y - 8) +
                   "\" text-anchor=\"middle\">" + label + "</text>";
        }
    }
}

void append_cuts(std::string& out, const TimeAxis& x, double bottom) {
    double line_end[2] = {-1e9, -1e9}; // where the labels of each of two lines end
    for (const TimeAxis::Cut& c : x.cuts()) {
        const double mid = (c.x0 + c.x1) / 2;
        const std::string label = skipped_text(c.skipped);
        const double half = char_px * static_cast<double>(label.size()) / 2 + 2;
        const int line = mid - half >= line_end[0] ? 0 : mid - half >= line_end[1] ? 1 : 0;
        line_end[line] = mid + half;
        out += "<g class=\"cut\"><title>" + xml_text("no recording for " + duration_text(c.skipped)) + "</title>";
        out += "<rect x=\"" + num(c.x0) + "\" y=\"" + num(axis_y) + "\" width=\"" + num(c.x1 - c.x0) + "\" height=\"" +
               num(bottom - axis_y) + "\" fill=\"#f2f2f2\"/>";
        out += "<path d=\"M" + num(mid - 5) + " " + num(axis_y + 3) + "l5 -6M" + num(mid) + " " + num(axis_y + 3) +
               "l5 -6\" stroke=\"#777\"/>";
        out += "<text class=\"cut-label\" x=\"" + num(mid) + "\" y=\"" + num(11 + 10 * line) +
               "\" text-anchor=\"middle\" fill=\"#555\">" + xml_text(label) + "</text></g>";
    }
}

// Which row of its folder each converting file of `g` is drawn in: the first whose files all
// end before it starts (files in time order), so that overlapping files lie one above the other.
std::vector<size_t> rows_of(const Survey& s, const FolderGroup& g, size_t& rows) {
    std::vector<size_t> row(g.count, 0);
    std::vector<double> row_end;
    for (size_t k = 0; k < g.count; ++k) {
        const SurveyFile& f = s.files[g.first + k];
        if (!f.converts()) continue;
        size_t r = 0;
        while (r < row_end.size() && row_end[r] > f.start) ++r;
        if (r == max_rows_per_folder) r = max_rows_per_folder - 1;
        if (r == row_end.size()) row_end.push_back(f.end);
        else row_end[r] = std::max(row_end[r], f.end);
        row[k] = r;
    }
    rows = std::max<size_t>(1, row_end.size());
    return row;
}

// The runs of one band of a file (those sent, or those passed over) as the rectangles of one
// path, runs less than a pixel apart drawn as one: a file draws no more rectangles than it has
// pixels, however many blocks it holds.
std::string lane_path(const SurveyFile& f, int32_t code, bool passed_over, const TimeAxis& x, double y) {
    std::string d;
    std::optional<std::pair<double, double>> open; // px
    const auto close = [&] {
        if (open) d += "M" + num(open->first) + " " + num(y) + "h" + num(std::max(1.0, open->second - open->first)) +
                       "v" + num(lane_height - 1) + "h" + num(-std::max(1.0, open->second - open->first)) + "z";
    };
    for (const TimelineRun& r : f.runs) {
        if (r.rate_code != code || r.passed_over != passed_over) continue;
        const double a = x(r.start), b = x(r.end);
        if (open && a - open->second < 1.0) {
            open->second = std::max(open->second, b);
            continue;
        }
        close();
        open = std::pair(a, b);
    }
    close();
    return d;
}

bool has_time_warning(const SurveyFile& f) {
    return std::any_of(f.warnings.begin(), f.warnings.end(), [](const FileWarning& w) { return w.kind == WarningKind::file_time; });
}

} // namespace

TimeAxis::TimeAxis(std::vector<std::pair<double, double>> spans, double x0, double width) {
    if (spans.empty()) spans.emplace_back(0.0, 1.0);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& sp : spans) {
        if (!merged.empty() && sp.first <= merged.back().second) merged.back().second = std::max(merged.back().second, sp.second);
        else merged.push_back(sp);
    }
    double covered = 0.0;
    for (const auto& m : merged) covered += m.second - m.first;
    // The holes long enough to cut, the longest max_cuts of them.
    const double cut = std::max(600.0, covered / 5.0);
    std::vector<double> holes;
    for (size_t i = 1; i < merged.size(); ++i)
        if (merged[i].first - merged[i - 1].second > cut) holes.push_back(merged[i].first - merged[i - 1].second);
    double shortest_cut = cut;
    if (holes.size() > max_cuts) {
        std::nth_element(holes.begin(), holes.begin() + static_cast<std::ptrdiff_t>(max_cuts - 1), holes.end(),
                         std::greater<>());
        shortest_cut = holes[max_cuts - 1];
    }
    size_t cuts_left = max_cuts;
    for (const auto& m : merged) {
        const double hole = stretches_.empty() ? 0.0 : m.first - stretches_.back().t1;
        // Of several holes as long as the shortest cut, the first ones are cut.
        const bool is_cut = !stretches_.empty() && hole > cut && hole >= shortest_cut && cuts_left > 0;
        if (stretches_.empty() || is_cut) {
            if (is_cut) --cuts_left;
            stretches_.push_back({m.first, m.second, 0, 0});
        } else {
            stretches_.back().t1 = std::max(stretches_.back().t1, m.second);
        }
    }
    // A stretch of no time (one file's time alone) still spans a second.
    std::vector<double> length;
    for (Stretch& st : stretches_) {
        st.t1 = std::max(st.t1, st.t0 + 1.0);
        length.push_back(st.t1 - st.t0);
    }
    // Widths in proportion to time, min_stretch_px at least: the stretches held at the minimum
    // leave the rest of the room to the others in proportion.
    const double n = static_cast<double>(stretches_.size());
    const double room = std::max(width - cut_px * (n - 1), min_stretch_px * n);
    std::vector<double> w(stretches_.size(), 0.0);
    std::vector<bool> held(stretches_.size(), false);
    for (bool changed = true; changed;) {
        changed = false;
        double free_room = room, free_time = 0.0;
        for (size_t i = 0; i < w.size(); ++i) {
            if (held[i]) free_room -= min_stretch_px;
            else free_time += length[i];
        }
        for (size_t i = 0; i < w.size(); ++i) {
            if (held[i]) {
                w[i] = min_stretch_px;
                continue;
            }
            w[i] = free_time > 0 ? free_room * length[i] / free_time : min_stretch_px;
            if (w[i] < min_stretch_px) {
                held[i] = true;
                changed = true;
            }
        }
    }
    double x = x0;
    for (size_t i = 0; i < stretches_.size(); ++i) {
        if (i > 0) {
            cuts_.push_back({x, x + cut_px, stretches_[i].t0 - stretches_[i - 1].t1});
            x += cut_px;
        }
        stretches_[i].x0 = x;
        stretches_[i].x1 = x + w[i];
        x += w[i];
    }
}

double TimeAxis::operator()(double t) const {
    auto it = std::upper_bound(stretches_.begin(), stretches_.end(), t, [](double v, const Stretch& st) { return v < st.t0; });
    const Stretch& st = it == stretches_.begin() ? stretches_.front() : *std::prev(it);
    const double f = std::clamp((t - st.t0) / (st.t1 - st.t0), 0.0, 1.0);
    return st.x0 + f * (st.x1 - st.x0);
}

std::string skipped_text(double seconds) {
    const auto whole = static_cast<int64_t>(std::llround(seconds));
    if (whole >= 2 * 86400) return std::to_string(whole / 86400) + " d";
    if (whole >= 3600) return formatted("%lld h %02lld min", static_cast<long long>(whole / 3600),
                                        static_cast<long long>(whole / 60 % 60));
    return std::to_string(std::max<int64_t>(1, whole / 60)) + " min";
}

void append_timeline(std::string& out, const Survey& s) {
    out += "<h2 id=\"timeline\">Timeline</h2>\n";
    std::vector<std::pair<double, double>> spans;
    for (const SurveyFile& f : s.files) {
        if (f.converts()) spans.emplace_back(f.start, f.end);
        else if (f.kind() != VerdictKind::name_refused && f.time) spans.emplace_back(*f.time, *f.time);
    }
    if (spans.empty()) {
        out += "<p>No file has a time to place it by.</p>\n";
        return;
    }
    std::vector<int32_t> lanes; // rate codes present, highest rate first
    for (int32_t code = 0; code < rate_code_values; ++code)
        for (const SurveyFile& f : s.files)
            if (f.converts() && f.bands[static_cast<size_t>(code)].blocks + f.bands[static_cast<size_t>(code)].passed_over > 0) {
                lanes.push_back(code);
                break;
            }
    const TimeAxis x(std::move(spans), label_width, timeline_width);
    const double lanes_px = lane_height * static_cast<double>(std::max<size_t>(1, lanes.size()));
    const double row_height = name_line + lanes_px + row_gap;

    std::vector<std::vector<size_t>> rows(s.folders.size());
    std::vector<size_t> row_count(s.folders.size(), 1);
    double height = axis_y + 4;
    for (size_t g = 0; g < s.folders.size(); ++g) {
        rows[g] = rows_of(s, s.folders[g], row_count[g]);
        height += row_height * static_cast<double>(row_count[g]) + folder_gap;
    }
    const double width = label_width + timeline_width + right_margin;

    out += "<p class=\"legend\">";
    for (size_t k = 0; k < lanes.size(); ++k)
        out += std::string("<span style=\"background:") + band_colours[k % std::size(band_colours)] + "\"></span>" +
               formatted("%g Hz", rate_of_code(lanes[k]));
    out += "<span style=\"background:#bbb\"></span>passed over (another channel count)"
           "<span style=\"background:#d00\"></span>usable part ended early"
           "<span class=\"mark\">\u25bc</span>not converted, at its last-write time"
           "<span style=\"border:2px solid #e69500\"></span>last-write time looks copied"
           "<span style=\"background:#f2f2f2;border:1px solid #bbb\"></span>a hole cut out of the axis, with the time it skips</p>\n";
    out += formatted("<div class=\"wide\"><svg id=\"timeline-svg\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
                     "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">",
                     width, height, width, height);
    append_cuts(out, x, height);
    append_ticks(out, x, height);
    out += "<text x=\"0\" y=\"" + num(axis_y - 8) + "\">UTC</text><line x1=\"" + num(label_width) + "\" x2=\"" +
           num(label_width + timeline_width) + "\" y1=\"" + num(axis_y) + "\" y2=\"" + num(axis_y) + "\" stroke=\"#999\"/>";

    double top = axis_y + 4;
    for (size_t g = 0; g < s.folders.size(); ++g) {
        const FolderGroup& group = s.folders[g];
        out += "<g class=\"folder\"><text x=\"0\" y=\"" + num(top + name_line + lanes_px) + "\"><title>" +
               (group.folder.empty() ? xml_text(s.top_name) : xml_text(group.folder)) + ": " +
               plural(group.count, "file", "files") +
               "</title>" + xml_text(row_label(s, group.folder)) + "</text>";
        std::vector<double> label_end(row_count[g], -1e9);
        for (size_t k = 0; k < group.count; ++k) {
            const size_t i = group.first + k;
            const SurveyFile& f = s.files[i];
            const double row_top = top + row_height * static_cast<double>(rows[g][k]);
            const double lane_top = row_top + name_line;
            const std::string tip = "<title>" + xml_text(f.shown) + ": " + xml_text(verdict_and_warnings(f)) + "</title>";
            if (!f.converts()) {
                if (!f.time) continue;
                const double mx = x(static_cast<double>(*f.time));
                out += "<a href=\"#" + file_anchor(i) + "\"><path class=\"not-converted\" d=\"M" + num(mx - 4) + " " +
                       num(lane_top) + "h8l-4 7z\" fill=\"#d00\"" +
                       (has_time_warning(f) ? " stroke=\"#e69500\" stroke-width=\"2\"" : "") + ">" + tip + "</path></a>";
                continue;
            }
            const double x0 = x(f.start), x1 = x(f.end);
            out += "<a href=\"#" + file_anchor(i) + "\"><g class=\"file\">" + tip;
            for (size_t lane = 0; lane < lanes.size(); ++lane)
                for (const bool passed : {false, true}) {
                    const std::string d = lane_path(f, lanes[lane], passed, x, lane_top + lane_height * static_cast<double>(lane));
                    if (d.empty()) continue;
                    const char* colour = passed ? "#bbb" : band_colours[lane % std::size(band_colours)];
                    out += "<path class=\"band\" d=\"" + d + "\" fill=\"" + colour + "\"/>";
                }
            if (f.ends_early())
                out += "<rect class=\"ends-early\" x=\"" + num(x1) + "\" y=\"" + num(lane_top) + "\" width=\"3\" height=\"" +
                       num(lanes_px) + "\" fill=\"#d00\"/>";
            if (has_time_warning(f))
                out += "<rect class=\"copied-time\" x=\"" + num(x0 - 2) + "\" y=\"" + num(lane_top - 2) + "\" width=\"" +
                       num(std::max(1.0, x1 - x0) + 4) + "\" height=\"" + num(lanes_px + 3) +
                       "\" fill=\"none\" stroke=\"#e69500\" stroke-width=\"2\"/>";
            out += "</g></a>";
            // The file's name above it, where it fits before the next name of its row.
            const std::string name = f.name();
            const double name_px = char_px * static_cast<double>(name.size());
            std::optional<double> next_x;
            for (size_t n = k + 1; n < group.count; ++n)
                if (s.files[group.first + n].converts() && rows[g][n] == rows[g][k]) {
                    next_x = x(s.files[group.first + n].start);
                    break;
                }
            const double limit = next_x ? *next_x : label_width + timeline_width + right_margin;
            if (x0 >= label_end[rows[g][k]] && x0 + name_px <= limit) {
                out += "<text class=\"file-name\" x=\"" + num(x0) + "\" y=\"" + num(row_top + name_line - 2) +
                       "\" font-size=\"9\">" + xml_text(name) + "</text>";
                label_end[rows[g][k]] = x0 + name_px + 4;
            }
        }
        out += "</g>";
        top += row_height * static_cast<double>(row_count[g]) + folder_gap;
    }
    out += "</svg></div>\n";
}

} // namespace orv::eh4_tool
