// The survey as one self-contained HTML page: summary, a timeline of every file's blocks per
// band along UTC time, the table, and a detail view per file with its plot. No script, no
// outside resource: a Content-Security-Policy that allows only inline styles keeps it so.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>
#include <string>

#include "eh4/item_description.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/plot.h"
#include "tools/eh4/survey.h"
#include "tools/lib/native_path.h"
#include "tools/lib/recording.h"

namespace orv::eh4_tool {
namespace {

constexpr int32_t plot_width = 900;           // px
constexpr uint64_t plot_frames_per_band = 2048; // samples read per band for a page plot
constexpr size_t max_page_plots = 200;        // files drawn in one page, in time order
constexpr double timeline_width = 1000.0;     // px of the time axis
constexpr double label_width = 150.0;         // px left of it for the file names
constexpr double lane_height = 5.0;           // px per band in a row
constexpr double row_gap = 6.0;

constexpr const char* band_colours[] = {"#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2",
                                        "#bcbd22"};

constexpr const char* style =
    "body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222}"
    "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em}"
    "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".clean{color:#176b1d}.damaged{color:#a35a00}.not_converted,.name_refused{color:#b00020}"
    ".odd{background:#ffe2a8;font-weight:bold}"
    "details{margin:.4em 0;border:1px solid #ddd;padding:.3em .6em}summary{cursor:pointer}"
    "td.start,td.end,td.span{white-space:nowrap}svg text{font:11px sans-serif}.legend span{display:inline-block;width:1em;height:.8em;margin:0 .3em 0 1em}";


std::string num(double v) { return formatted("%.1f", v); }

// A file's name or path as page text.
std::string html_name(const std::string& native) { return xml_text(utf8_from_native(native)); }

std::string rate_label(int32_t code) { return formatted("%g Hz", rate_of_code(code)); }

std::string file_anchor(size_t i) { return "f" + std::to_string(i + 1); }



// "1 minute" steps and the like: the first step that gives at most ten ticks.
double tick_step(double seconds) {
    const double steps[] = {1, 2, 5, 10, 30, 60, 120, 300, 600, 1800, 3600, 7200, 21600, 43200, 86400, 172800, 604800};
    for (const double s : steps)
        if (seconds / s <= 10) return s;
    return std::ceil(seconds / 10 / 604800) * 604800;
}

// The time axis of the timeline: stretches of recording drawn to scale, long holes between
// them cut out and drawn as a break, so that a campaign spread over days stays readable.
class TimeAxis {
public:
    struct Stretch {
        double t0, t1; // Unix seconds
        double x0, x1; // px
    };
    static constexpr double break_px = 16.0;
    static constexpr double min_stretch_px = 60.0;

    // `spans` (start, end) in any order, the drawing `x0` .. `x0 + width`.
    TimeAxis(std::vector<std::pair<double, double>> spans, double x0, double width) {
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<double, double>> merged;
        for (const auto& sp : spans) {
            if (!merged.empty() && sp.first <= merged.back().second) merged.back().second = std::max(merged.back().second, sp.second);
            else merged.push_back(sp);
        }
        double covered = 0.0;
        for (const auto& m : merged) covered += m.second - m.first;
        // A hole is cut out when it is longer than a fifth of the recorded time, and ten minutes.
        const double cut = std::max(600.0, covered / 5.0);
        for (const auto& m : merged) {
            if (!stretches_.empty() && m.first - stretches_.back().t1 <= cut)
                stretches_.back().t1 = std::max(stretches_.back().t1, m.second);
            else stretches_.push_back({m.first, m.second, 0, 0});
        }
        double total = 0.0;
        for (Stretch& st : stretches_) {
            st.t1 = std::max(st.t1, st.t0 + 1.0);
            total += st.t1 - st.t0;
        }
        const double n = static_cast<double>(stretches_.size());
        const double room = std::max(0.0, width - break_px * (n - 1) - min_stretch_px * n);
        double x = x0;
        for (Stretch& st : stretches_) {
            st.x0 = x;
            st.x1 = x + min_stretch_px + room * (st.t1 - st.t0) / total;
            x = st.x1 + break_px;
        }
    }

    [[nodiscard]] double operator()(double t) const {
        auto it = std::upper_bound(stretches_.begin(), stretches_.end(), t,
                                   [](double v, const Stretch& st) { return v < st.t0; });
        const Stretch& st = it == stretches_.begin() ? stretches_.front() : *std::prev(it);
        const double f = std::clamp((t - st.t0) / (st.t1 - st.t0), 0.0, 1.0);
        return st.x0 + f * (st.x1 - st.x0);
    }
    [[nodiscard]] const std::vector<Stretch>& stretches() const noexcept { return stretches_; }

private:
    std::vector<Stretch> stretches_;
};

void append_summary(std::string& out, const Survey& s, size_t converting) {
    out += "<h2 id=\"summary\">Summary</h2>\n<p>";
    out += formatted("<span id=\"count-files\">%zu</span> files: <span id=\"count-clean\" class=\"clean\">%zu</span> "
                     "clean, <span id=\"count-damaged\" class=\"damaged\">%zu</span> damaged, "
                     "<span id=\"count-not-converted\" class=\"not_converted\">%zu</span> not converted, "
                     "<span id=\"count-name-refused\" class=\"name_refused\">%zu</span> turned away by the name rule.",
                     s.files.size(), s.count_of(VerdictKind::clean), s.count_of(VerdictKind::damaged),
                     s.count_of(VerdictKind::not_converted), s.count_of(VerdictKind::name_refused));
    if (converting > 0) {
        double last = s.files.front().end;
        for (size_t i = 0; i < converting; ++i) last = std::max(last, s.files[i].end);
        out += " From " + iso_utc(s.files.front().start) + " to " + iso_utc(static_cast<int64_t>(last)) + ".";
    }
    out += "</p>\n";
    for (const std::string& note : s.notes) out += "<p class=\"not_converted\">" + xml_text(note) + "</p>\n";

    out += "<table id=\"bands\"><tr><th>band</th><th>files</th><th>blocks</th><th>recorded</th><th>seconds</th></tr>\n";
    for (const BandSummary& b : s.bands)
        out += "<tr data-code=\"" + std::to_string(b.rate_code) + "\"><td>" + rate_label(b.rate_code) +
               "</td><td class=\"n\">" + std::to_string(b.files) + "</td><td class=\"n blocks\">" +
               std::to_string(b.blocks) + "</td><td class=\"n\">" + xml_text(duration_text(b.seconds)) +
               "</td><td class=\"n seconds\" data-seconds=\"" + json_number(b.seconds) + "\">" + formatted("%.3f", b.seconds) +
               "</td></tr>\n";
    out += "</table>\n";

    const auto junctions = [&](const char* id, const char* what, const std::vector<Junction>& list) {
        out += formatted("<p>%s: <span id=\"%s-count\">%zu</span></p>\n", what, id, list.size());
        if (list.empty()) return;
        out += std::string("<ul id=\"") + id + "\">";
        for (const Junction& j : list)
            out += "<li>" + html_name(s.files[j.before].name) + " .. " + html_name(s.files[j.after].name) + ": " +
                   xml_text(duration_text(std::fabs(j.gap))) + "</li>";
        out += "</ul>\n";
    };
    junctions("holes", "Holes between consecutive files (gaps above 2 s)", s.holes);
    junctions("overlaps", "Overlaps between consecutive files", s.overlaps);

    std::string odd;
    for (size_t i = 0; i < s.files.size(); ++i)
        for (const Setting st : s.files[i].odd_settings) {
            const size_t k = static_cast<size_t>(std::find(all_settings.begin(), all_settings.end(), st) - all_settings.begin());
            odd += "<li><a href=\"#" + file_anchor(i) + "\">" + html_name(s.files[i].name) + "</a>: " + setting_key(st) +
                   " " + xml_text(setting_text(st, s.files[i].setting(st))) + ", usual " +
                   xml_text(setting_text(st, s.usual[k])) + "</li>";
        }
    out += odd.empty() ? "<p>Every file has the usual channel count, gains and dipoles.</p>\n"
                       : "<p>Settings that differ from the campaign's usual value:</p><ul id=\"odd\">" + odd + "</ul>\n";
    std::string inside;
    for (size_t i = 0; i < s.files.size(); ++i)
        if (!s.files[i].changes.empty())
            inside += "<li><a href=\"#" + file_anchor(i) + "\">" + html_name(s.files[i].name) + "</a>: " +
                      xml_text(changes_text(s.files[i])) + "</li>";
    if (!inside.empty())
        out += "<p>Settings that change inside a file (the item carries the first record's for every block):</p>"
               "<ul id=\"changes\">" + inside + "</ul>\n";
}

void append_timeline(std::string& out, const Survey& s, size_t converting) {
    out += "<h2 id=\"timeline\">Timeline</h2>\n";
    if (converting == 0) {
        out += "<p>No file converts.</p>\n";
        return;
    }
    std::vector<int32_t> lanes; // rate codes present, highest rate first
    for (int32_t code = 0; code < rate_code_values; ++code)
        for (size_t i = 0; i < converting; ++i)
            if (s.files[i].bands[static_cast<size_t>(code)].blocks + s.files[i].bands[static_cast<size_t>(code)].passed_over > 0) {
                lanes.push_back(code);
                break;
            }
    const auto lane_of = [&](int32_t code) {
        return static_cast<size_t>(std::find(lanes.begin(), lanes.end(), code) - lanes.begin());
    };
    std::vector<std::pair<double, double>> spans;
    for (size_t i = 0; i < converting; ++i) spans.emplace_back(s.files[i].start, s.files[i].end);
    const TimeAxis x(std::move(spans), label_width, timeline_width);
    const double row_height = lane_height * static_cast<double>(lanes.size()) + row_gap;
    const double axis = 30.0;
    const double height = axis + row_height * static_cast<double>(converting) + 4;
    const double width = label_width + timeline_width + 70;

    out += "<p class=\"legend\">";
    for (size_t k = 0; k < lanes.size(); ++k)
        out += std::string("<span style=\"background:") + band_colours[k % std::size(band_colours)] + "\"></span>" +
               rate_label(lanes[k]);
    out += "<span style=\"background:#bbb\"></span>passed over (another channel count)"
           "<span style=\"background:#d00\"></span>usable part ended early: bytes ignored</p>\n";

    out += formatted("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">",
                     width, height, width, height);
    int64_t last_day = -1;
    double last_label_x = -1e9;
    constexpr double label_room = 90.0; // px a date-and-time label needs
    for (const TimeAxis::Stretch& st : x.stretches()) {
        if (st.x0 > label_width) {
            const double b = st.x0 - TimeAxis::break_px / 2;
            out += "<path d=\"M" + num(b - 3) + " " + num(axis - 4) + "l6 -6M" + num(b - 3) + " " + num(axis + 2) +
                   "l6 -6\" stroke=\"#888\"/><line x1=\"" + num(b) + "\" x2=\"" + num(b) + "\" y1=\"" + num(axis) +
                   "\" y2=\"" + num(height) + "\" stroke=\"#888\" stroke-dasharray=\"2 3\"/>";
        }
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
            out += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(axis - 6) + "\" y2=\"" +
                   num(height) + "\" stroke=\"#e4e4e4\"/><text x=\"" + num(x(t)) + "\" y=\"" + num(axis - 10) +
                   "\" text-anchor=\"middle\">" + label + "</text>";
        }
    }
    out += "<text x=\"0\" y=\"12\">UTC</text>";
    for (size_t i = 0; i < converting; ++i) {
        const SurveyFile& f = s.files[i];
        const double top = axis + row_height * static_cast<double>(i);
        out += "<a href=\"#" + file_anchor(i) + "\"><text x=\"0\" y=\"" + num(top + row_height / 2 + 1) + "\">" +
               html_name(f.name) + "</text></a>";
        for (const TimelineRun& r : f.runs) {
            const double y = top + lane_height * static_cast<double>(lane_of(r.rate_code));
            const double w = std::max(1.0, x(r.end) - x(r.start));
            const char* colour = r.passed_over ? "#bbb" : band_colours[lane_of(r.rate_code) % std::size(band_colours)];
            out += "<rect x=\"" + num(x(r.start)) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" +
                   num(lane_height - 1) + "\" fill=\"" + colour + "\"/>";
        }
        if (f.ends_early()) {
            out += "<rect x=\"" + num(x(f.end)) + "\" y=\"" + num(top) + "\" width=\"3\" height=\"" +
                   num(row_height - row_gap) + "\" fill=\"#d00\"><title>" +
                   html_name(f.name) + ": " + xml_text(verdict_text(f.verdict)) + "</title></rect>";
        }
    }
    out += "</svg>\n";
}

void append_table(std::string& out, const Survey& s) {
    out += "<h2 id=\"files\">Files</h2>\n<table id=\"file-table\"><tr><th>name</th><th>bytes</th><th>start (UTC)</th>"
           "<th>end (UTC)</th><th>span</th><th>ch</th><th>blocks per band</th><th>gains</th><th>ex m</th><th>ey m</th>"
           "<th>verdict</th></tr>\n";
    for (size_t i = 0; i < s.files.size(); ++i) {
        const SurveyFile& f = s.files[i];
        if (f.kind() == VerdictKind::name_refused) continue;
        const auto cell = [&](Setting st, const std::string& text, const char* cls) {
            return std::string("<td class=\"") + cls + (f.is_odd(st) ? " odd" : "") + "\">" + xml_text(text) + "</td>";
        };
        out += "<tr class=\"file\" data-verdict=\"" + std::string(verdict_key(f.kind())) + "\"><td class=\"name\"><a href=\"#" +
               file_anchor(i) + "\">" + html_name(f.name) + "</a></td><td class=\"n size\">" +
               (f.size >= 0 ? std::to_string(f.size) : "") + "</td>";
        if (f.converts()) {
            std::string bands;
            for (int32_t code = 0; code < rate_code_values; ++code) {
                const BandTally& t = f.bands[static_cast<size_t>(code)];
                if (t.blocks + t.passed_over == 0) continue;
                bands += (bands.empty() ? "" : ", ") + rate_label(code) + ": <span class=\"band\" data-code=\"" +
                         std::to_string(code) + "\">" + std::to_string(t.blocks) + "</span>";
                if (t.passed_over > 0) bands += " (+" + std::to_string(t.passed_over) + " passed over)";
            }
            out += "<td class=\"start\">" + iso_utc(f.start) + "</td><td class=\"end\" data-end=\"" +
                   json_number(f.end) + "\">" + iso_utc(static_cast<int64_t>(f.end)) +
                   "</td><td class=\"n span\" data-span=\"" + json_number(f.span) + "\">" + xml_text(duration_text(f.span)) +
                   "</td>";
            out += cell(Setting::channels, std::to_string(f.channels), "n channels");
            out += "<td class=\"bands\">" + bands + "</td>";
            out += cell(Setting::gains, setting_text(Setting::gains, f.gain_flags), "gains");
            out += cell(Setting::ex_dipole, setting_text(Setting::ex_dipole, f.ex_dipole), "n ex");
            out += cell(Setting::ey_dipole, setting_text(Setting::ey_dipole, f.ey_dipole), "n ey");
        } else {
            out += "<td></td><td></td><td></td><td></td><td></td><td></td><td></td><td></td>";
        }
        out += "<td class=\"verdict " + std::string(verdict_key(f.kind())) + "\">" + xml_text(verdict_text(f.verdict)) +
               "</td></tr>\n";
    }
    out += "</table>\n";

    if (s.count_of(VerdictKind::name_refused) == 0) return;
    out += "<h2 id=\"refused\">Turned away by the name rule</h2>\n<table id=\"refused-table\"><tr><th>name</th>"
           "<th>bytes</th><th>verdict</th></tr>\n";
    for (size_t i = 0; i < s.files.size(); ++i) {
        const SurveyFile& f = s.files[i];
        if (f.kind() != VerdictKind::name_refused) continue;
        out += "<tr class=\"file\" data-verdict=\"name_refused\"><td class=\"name\"><a href=\"#" + file_anchor(i) + "\">" +
               html_name(f.name) + "</a></td><td class=\"n size\">" + (f.size >= 0 ? std::to_string(f.size) : "") +
               "</td><td class=\"verdict name_refused\">" + xml_text(verdict_text(f.verdict)) + "</td></tr>\n";
    }
    out += "</table>\n";
}

void append_details(std::string& out, const Survey& s) {
    out += "<h2 id=\"details\">Each file</h2>\n";
    size_t plots = 0;
    for (size_t i = 0; i < s.files.size(); ++i) {
        const SurveyFile& f = s.files[i];
        out += "<details id=\"" + file_anchor(i) + "\"><summary>" + html_name(f.name) + ": <span class=\"" +
               std::string(verdict_key(f.kind())) + "\">" + xml_text(verdict_text(f.verdict)) + "</span></summary>\n";
        out += "<p>" + html_name(f.path) + "</p>\n";
        if (!f.converts()) {
            out += "</details>\n";
            continue;
        }
        out += "<p>" + std::to_string(f.block_count) + " blocks, first record " + std::to_string(f.channels) +
               " channels, start " + iso_utc(f.start) + ", span " + xml_text(duration_text(f.span)) + ".</p>\n";
        if (!f.changes.empty()) out += "<p class=\"damaged\">" + xml_text(changes_text(f)) + ".</p>\n";
        if (plots == max_page_plots) {
            out += "<p>no plot: the page draws the first " + std::to_string(max_page_plots) +
                   " files that convert; eh4 plot draws any file.</p>\n</details>\n";
            continue;
        }
        ++plots;
        Recording r;
        std::string svg;
        PlotOptions options;
        options.width = plot_width;
        options.max_frames_read = plot_frames_per_band;
        const auto problem = load_recording(f.path, r);
        const auto drawn = problem ? problem : render_plot_svg(r, utf8_from_native(f.name), options, svg);
        out += drawn ? "<p>no plot: " + xml_text(*drawn) + "</p>\n" : "<div class=\"plot\">" + svg + "</div>\n";
        out += "</details>\n";
    }
}

} // namespace

std::string survey_html(const Survey& s, const std::string& title) {
    const size_t converting = s.count_of(VerdictKind::clean) + s.count_of(VerdictKind::damaged);
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      "style-src 'unsafe-inline'; img-src data:\">\n<title>" +
                      xml_text(title) + "</title>\n<style>" + style + "</style></head>\n<body>\n<h1>" + xml_text(title) +
                      "</h1>\n";
    append_summary(out, s, converting);
    append_timeline(out, s, converting);
    append_table(out, s);
    append_details(out, s);
    out += "</body></html>\n";
    return out;
}

} // namespace orv::eh4_tool
