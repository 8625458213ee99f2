// The survey page's timeline and its time axis.
#include "tools/eh4/survey/survey_timeline.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include "tools/eh4/cli.h"
#include "tools/lib/native_path.h"

namespace orv::eh4_tool {
namespace {

constexpr double label_width = 150.0;    // px of the site names' column, left of the strip
constexpr double timeline_width = 1000.0; // px of the time axis, at least
constexpr double max_timeline_width = 30000.0;
constexpr double left_margin = 30.0;     // px of the strip before the axis, for the first tick's label
constexpr double right_margin = 60.0;
// The header's lines of text, 13 px apart (a line of 11 px text is that tall), and the axis.
constexpr double cut_line_y[2] = {12.0, 25.0};  // the two lines of cut labels
constexpr double date_line_y[2] = {38.0, 51.0}; // the two lines of dates
constexpr double time_line_y = 64.0;            // the tick times
constexpr double axis_y = 70.0;                 // the axis line
constexpr double name_line = 11.0;       // px above a row's lanes for its files' names
constexpr double lane_height = 5.0;      // px per band in a row
constexpr double row_gap = 5.0;
constexpr double folder_gap = 8.0;
constexpr double folder_min_height = 30.0; // room for a site's name and where its files are
constexpr size_t max_rows_per_folder = 8; // files that overlap more than this share the last row
constexpr double char_px = 6.0;          // the width of a character of 11 px text, about
constexpr double min_mark_px = 2.0;      // the narrowest file mark
constexpr double mark_step_px = 3.0;     // the least distance between the starts of a row's marks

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

int64_t day_of(double t) {
    const auto second = static_cast<int64_t>(std::floor(t));
    return second / 86400 - (second % 86400 < 0 ? 1 : 0);
}

// A text's box along one line of the header: labels are placed only where they overlap none
// placed before on that line.
struct LineBoxes {
    std::vector<std::pair<double, double>> boxes;
    [[nodiscard]] bool free(double a, double b) const {
        return std::none_of(boxes.begin(), boxes.end(), [&](const auto& q) { return a < q.second && q.first < b; });
    }
};

// The labels of the time axis: a date at the first tick and at the first tick of every day
// after, on one of two lines, and the time of every tick whose label finds room.
struct AxisLabels {
    struct Tick {
        double x;
        std::string date; // empty but at the first tick and where the day changes
        int date_line = 0;
        std::string time; // empty where it found no room
    };
    std::vector<Tick> ticks;
    bool dates_fit = true; // every date found room
};

AxisLabels axis_labels(const TimeAxis& x) {
    AxisLabels out;
    std::vector<double> times;
    std::vector<size_t> starts; // of each stretch in `times`
    for (const TimeAxis::Stretch& st : x.stretches()) {
        const double step = tick_step((st.t1 - st.t0) * 1200.0 / std::max(st.x1 - st.x0, 1.0));
        starts.push_back(times.size());
        times.push_back(st.t0); // each stretch's start is a tick of its own: the first carries a date
        for (double t = std::ceil(st.t0 / step) * step; t <= st.t1; t += step)
            if (t > st.t0) times.push_back(t);
    }
    int64_t last_day = std::numeric_limits<int64_t>::min();
    LineBoxes date_boxes[2], time_boxes;
    constexpr double date_px = 10 * char_px + 6;
    for (const double t : times) {
        AxisLabels::Tick tick{x(t), "", 0, ""};
        const std::string iso = iso_utc(static_cast<int64_t>(std::floor(t)));
        if (day_of(t) != last_day) {
            last_day = day_of(t);
            tick.date = iso.substr(0, 10);
            if (date_boxes[0].free(tick.x, tick.x + date_px)) tick.date_line = 0;
            else if (date_boxes[1].free(tick.x, tick.x + date_px)) tick.date_line = 1;
            else {
                out.dates_fit = false;
                tick.date.clear();
            }
            if (!tick.date.empty()) date_boxes[tick.date_line].boxes.emplace_back(tick.x, tick.x + date_px);
        }
        out.ticks.push_back(std::move(tick));
    }
    // Times: those of the dated ticks first, then those where the axis resumes after a cut, then
    // the others, each where it finds room.
    for (const int pass : {0, 1, 2})
        for (size_t k = 0; k < out.ticks.size(); ++k) {
            AxisLabels::Tick& tick = out.ticks[k];
            const bool stretch_start = std::binary_search(starts.begin(), starts.end(), k);
            if (pass != (!tick.date.empty() ? 0 : stretch_start ? 1 : 2)) continue;
            const double t = times[k];
            const std::string iso = iso_utc(static_cast<int64_t>(std::floor(t)));
            const std::string label = iso.substr(11, !stretch_start && std::fmod(t, 60.0) != 0 ? 8 : 5);
            const double half = char_px * static_cast<double>(label.size()) / 2 + 4;
            if (!time_boxes.free(tick.x - half, tick.x + half)) continue;
            time_boxes.boxes.emplace_back(tick.x - half, tick.x + half);
            tick.time = label;
        }
    return out;
}

void append_ticks(std::string& out, const AxisLabels& labels, double bottom) {
    for (const AxisLabels::Tick& tick : labels.ticks) {
        if (tick.time.empty() && tick.date.empty()) continue;
        const double top = tick.date.empty() ? axis_y - 4 : date_line_y[tick.date_line] - 9;
        out += "<line x1=\"" + num(tick.x) + "\" x2=\"" + num(tick.x) + "\" y1=\"" + num(top) + "\" y2=\"" + num(bottom) +
               "\" stroke=\"" + (tick.date.empty() ? "#e4e4e4" : "#c8c8c8") + "\"/>";
        if (!tick.date.empty())
            out += "<text class=\"date\" x=\"" + num(tick.x + 3) + "\" y=\"" + num(date_line_y[tick.date_line]) + "\">" +
                   tick.date + "</text>";
        if (!tick.time.empty())
            out += "<text class=\"tick\" x=\"" + num(tick.x) + "\" y=\"" + num(time_line_y) + "\" text-anchor=\"middle\">" +
                   tick.time + "</text>";
    }
}

// The cuts, each labelled on one of two lines where its label finds room; -> the cuts left
// unlabelled, which the page lists beneath the strip.
std::vector<size_t> append_cuts(std::string& out, const TimeAxis& x, double bottom) {
    LineBoxes lines[2];
    std::vector<size_t> unlabelled;
    for (size_t k = 0; k < x.cuts().size(); ++k) {
        const TimeAxis::Cut& c = x.cuts()[k];
        const double mid = (c.x0 + c.x1) / 2;
        const std::string label = skipped_text(c.skipped);
        const double half = char_px * static_cast<double>(label.size()) / 2 + 3;
        int line = lines[0].free(mid - half, mid + half) ? 0 : lines[1].free(mid - half, mid + half) ? 1 : -1;
        out += "<g class=\"cut\"><title>" + xml_text("no recording for " + duration_text(c.skipped)) + "</title>";
        out += "<rect x=\"" + num(c.x0) + "\" y=\"" + num(axis_y) + "\" width=\"" + num(c.x1 - c.x0) + "\" height=\"" +
               num(bottom - axis_y) + "\" fill=\"#f2f2f2\"/>";
        out += "<path d=\"M" + num(mid - 5) + " " + num(axis_y + 3) + "l5 -6M" + num(mid) + " " + num(axis_y + 3) +
               "l5 -6\" stroke=\"#777\"/>";
        if (line >= 0) {
            lines[line].boxes.emplace_back(mid - half, mid + half);
            out += "<text class=\"cut-label\" x=\"" + num(mid) + "\" y=\"" + num(cut_line_y[line]) +
                   "\" text-anchor=\"middle\" fill=\"#555\">" + xml_text(label) + "</text>";
        } else {
            unlabelled.push_back(k);
        }
        out += "</g>";
    }
    return unlabelled;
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
        if (open) d += "M" + num(open->first) + " " + num(y) + "h" + num(std::max(min_mark_px, open->second - open->first)) +
                       "v" + num(lane_height - 1) + "h" + num(-std::max(min_mark_px, open->second - open->first)) + "z";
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

namespace {

// The time at which file `f` is drawn: its start, or its last-write time when it does not convert.
std::optional<double> mark_time(const SurveyFile& f) {
    if (f.converts()) return f.start;
    if (f.time) return static_cast<double>(*f.time);
    return std::nullopt;
}

// The least distance, in px, between the starts of two marks of one row of a site.
double closest_marks(const Survey& s, const std::vector<std::vector<size_t>>& rows, const TimeAxis& x) {
    double closest = std::numeric_limits<double>::infinity();
    for (size_t g = 0; g < s.folders.size(); ++g) {
        std::vector<std::optional<double>> last(max_rows_per_folder + 1);
        for (size_t k = 0; k < s.folders[g].count; ++k) {
            const SurveyFile& f = s.files[s.folders[g].first + k];
            const auto t = mark_time(f);
            if (!t) continue;
            // Marks of files that do not convert lie in the first row, beside those of row 0.
            const size_t r = f.converts() ? rows[g][k] : 0;
            const double at = x(*t);
            if (last[r]) closest = std::min(closest, at - *last[r]);
            last[r] = at;
        }
    }
    return closest;
}

} // namespace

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
    std::vector<std::vector<size_t>> rows(s.folders.size());
    std::vector<size_t> row_count(s.folders.size(), 1);
    for (size_t g = 0; g < s.folders.size(); ++g) rows[g] = rows_of(s, s.folders[g], row_count[g]);

    // The axis as wide as it must be for every file's mark to lie apart from its neighbours and
    // every date to find room, 1000 px at least: a campaign of many files scrolls sideways.
    double axis_width = timeline_width;
    std::optional<TimeAxis> axis;
    AxisLabels labels;
    for (;;) {
        axis.emplace(spans, left_margin, axis_width);
        labels = axis_labels(*axis);
        const double closest = closest_marks(s, rows, *axis);
        if ((closest >= mark_step_px && labels.dates_fit) || axis_width >= max_timeline_width) break;
        const double grow = closest < mark_step_px ? mark_step_px / std::max(closest, 0.05) : 1.5;
        axis_width = std::min(max_timeline_width, std::ceil(axis_width * std::clamp(grow * 1.05, 1.25, 8.0)));
    }
    const TimeAxis& x = *axis;

    const double lanes_px = lane_height * static_cast<double>(std::max<size_t>(1, lanes.size()));
    const double row_height = name_line + lanes_px + row_gap;
    std::vector<double> folder_top(s.folders.size());
    double height = axis_y + 4;
    for (size_t g = 0; g < s.folders.size(); ++g) {
        folder_top[g] = height;
        height += std::max(folder_min_height, row_height * static_cast<double>(row_count[g])) + folder_gap;
    }
    const double width = left_margin + axis_width + right_margin;

    out += "<p class=\"legend\">";
    for (size_t k = 0; k < lanes.size(); ++k)
        out += std::string("<span style=\"background:") + band_colours[k % std::size(band_colours)] + "\"></span>" +
               formatted("%g Hz", rate_of_code(lanes[k]));
    out += "<span style=\"background:#bbb\"></span>passed over (another channel count)"
           "<span style=\"background:#d00\"></span>usable part ended early"
           "<span class=\"mark\">\u25bc</span>not converted, at its last-write time"
           "<span style=\"border:2px solid #e69500\"></span>last-write time looks copied"
           "<span style=\"background:#f2f2f2;border:1px solid #bbb\"></span>a hole cut out of the axis, with the time it skips"
           ". A file's name shows on hover; a click leads to its row.</p>\n";
    // Said only where the window is narrower than the strip (a media query: the page runs no script).
    const double needed = std::ceil(width + label_width + 60);
    out += formatted("<style>@media (min-width:%.0fpx){#timeline-scrolls{display:none}}</style>", needed);
    out += formatted("<p id=\"timeline-scrolls\" class=\"scrolls\">The strip is %.0f px wide: scroll it sideways "
                     "(shift and the mouse wheel, or swipe) to see all of it; the site names stay in view, each with "
                     "the time of its first file, a link to it.</p>\n",
                     width);
    out += "<div class=\"timeline\">";

    // The site names, outside the box that scrolls.
    out += formatted("<svg id=\"timeline-sites\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                     "viewBox=\"0 0 %.0f %.0f\">",
                     label_width, height, label_width, height);
    out += "<text x=\"0\" y=\"" + num(time_line_y) + "\">UTC</text>";
    for (size_t g = 0; g < s.folders.size(); ++g) {
        const FolderGroup& group = s.folders[g];
        const std::string full = group.folder.empty() ? s.top_name : group.folder;
        out += "<g class=\"site\" data-site=\"" + std::to_string(g) + "\"><text class=\"site-name\" x=\"0\" y=\"" +
               num(folder_top[g] + 11) + "\"><title>" + xml_text(full) + ": " + plural(group.count, "file", "files") +
               "</title>" + xml_text(row_label(s, group.folder)) + "</text>";
        for (size_t k = 0; k < group.count; ++k) {
            const SurveyFile& f = s.files[group.first + k];
            const auto t = mark_time(f);
            if (!t) continue;
            out += "<a class=\"where\" href=\"#" + timeline_anchor(group.first + k) + "\"><text x=\"0\" y=\"" +
                   num(folder_top[g] + 26) + "\" font-size=\"9\" fill=\"#1a4f9c\"><title>" +
                   xml_text(plural(group.count, "file", "files") + " from " + iso_utc(static_cast<int64_t>(*t)) +
                            ": shows the first in the strip") +
                   "</title>from " + iso_utc(static_cast<int64_t>(*t)).substr(0, 16) + "</text></a>";
            break;
        }
        out += "</g>";
    }
    out += "</svg>";

    out += formatted("<div class=\"wide\"><svg id=\"timeline-svg\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
                     "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">",
                     width, height, width, height);
    const std::vector<size_t> unlabelled = append_cuts(out, x, height);
    append_ticks(out, labels, height);
    out += "<line x1=\"" + num(left_margin) + "\" x2=\"" + num(left_margin + axis_width) + "\" y1=\"" + num(axis_y) +
           "\" y2=\"" + num(axis_y) + "\" stroke=\"#999\"/>";

    for (size_t g = 0; g < s.folders.size(); ++g) {
        const FolderGroup& group = s.folders[g];
        const double top = folder_top[g];
        out += "<g class=\"folder\" data-site=\"" + std::to_string(g) + "\">";
        std::vector<double> label_end(row_count[g], -1e9);
        for (size_t k = 0; k < group.count; ++k) {
            const size_t i = group.first + k;
            const SurveyFile& f = s.files[i];
            const double row_top = top + row_height * static_cast<double>(rows[g][k]);
            const double lane_top = row_top + name_line;
            const std::string tip = "<title>" + xml_text(f.shown) + ": " + xml_text(verdict_and_warnings(f)) + "</title>";
            const std::string link = "<a id=\"" + timeline_anchor(i) + "\" href=\"#" + row_anchor(i) + "\">";
            if (!f.converts()) {
                if (!f.time) continue;
                const double mx = x(static_cast<double>(*f.time));
                out += link + "<path class=\"not-converted\" d=\"M" + num(mx - 4) + " " + num(top + name_line) +
                       "h8l-4 7z\" fill=\"#d00\"" + (has_time_warning(f) ? " stroke=\"#e69500\" stroke-width=\"2\"" : "") +
                       ">" + tip + "</path></a>";
                continue;
            }
            const double x0 = x(f.start), x1 = std::max(x(f.end), x0 + min_mark_px);
            out += link + "<g class=\"file\">" + tip;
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
                       num(x1 - x0 + 4) + "\" height=\"" + num(lanes_px + 3) +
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
            const double limit = next_x ? *next_x : width - 6;
            if (x0 >= label_end[rows[g][k]] && x0 + name_px <= limit) {
                out += "<text class=\"file-name\" x=\"" + num(x0) + "\" y=\"" + num(row_top + name_line - 2) +
                       "\" font-size=\"9\">" + xml_text(name) + "</text>";
                label_end[rows[g][k]] = x0 + name_px + 4;
            }
        }
        out += "</g>";
    }
    out += "</svg></div></div>\n";
    if (!unlabelled.empty()) {
        out += "<p id=\"cuts-listed\">Holes cut out of the axis where their labels find no room:";
        for (size_t n = 0; n < unlabelled.size(); ++n) {
            const size_t k = unlabelled[n];
            const TimeAxis::Stretch& before = x.stretches()[k];
            out += std::string(n == 0 ? " " : "; ") + xml_text(skipped_text(x.cuts()[k].skipped)) + " after " +
                   iso_utc(static_cast<int64_t>(before.t1)).substr(0, 16);
        }
        out += ".</p>\n";
    }
}

} // namespace orv::eh4_tool
