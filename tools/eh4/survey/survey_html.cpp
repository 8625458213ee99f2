// The survey as one self-contained HTML page: the counts and warnings, the timeline, the
// campaign summary, the table grouped by folder, and a detail view per file with the sketch the
// survey drew while it read the file. No script, no outside resource: a Content-Security-Policy
// that allows only inline styles keeps it so. Long lists show their first entries and fold the
// rest; on a narrow screen each file row becomes a block with its verdict on a line of its own.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "eh4/item_description.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/survey/survey.h"
#include "tools/eh4/survey/survey_timeline.h"
#include "tools/lib/native_path.h"

namespace orv::eh4_tool {
namespace {

// Styles for the whole page, written raw into its style element by survey_html. The verdict
// colours hang on classes that verdict_html and append_table take from verdict_key, so a changed
// key needs the same change here. Below 760px the heading row of the file table is hidden, and
// each detail cell then shows its own heading from the data-label attribute that append_table
// sets. The word "warning: " also comes from here, through the ::before rule, so it isn't part of
// the warning text in the markup.
constexpr const char* style =
    "body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222}"
    "h1{font-size:1.4em;overflow-wrap:anywhere}h2{font-size:1.15em;margin-top:1.6em}"
    "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}"
    "td{overflow-wrap:break-word}td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
    "td.verdict{min-width:16em}"
    ".clean{color:#176b1d}.damaged{color:#a35a00}.not_converted,.name_refused{color:#b00020}"
    ".warning{display:block;color:#7a4b00;background:#fff1cc;padding:0 .3em;margin-top:.15em}"
    ".warning::before{content:'warning: ';font-weight:bold}"
    ".odd{background:#ffe2a8;font-weight:bold}tr.folder th{background:#f0f0f0}"
    "details{margin:.4em 0;border:1px solid #ddd;padding:.3em .6em}summary{cursor:pointer;overflow-wrap:anywhere}"
    "li{overflow-wrap:anywhere}"
    "td.name,td.start,td.end,td.span{white-space:nowrap}svg text{font:11px sans-serif}"
    ".legend span{display:inline-block;width:1em;height:.8em;margin:0 .3em 0 1em}"
    ".legend span.mark{width:auto;height:auto;color:#d00}"
    ".timeline{display:flex;align-items:flex-start}.timeline .wide{flex:1;min-width:0}#timeline-sites{flex:none}"
    ".scrolls{color:#555;font-style:italic}#cuts-listed{color:#555}"
    ".wide{overflow-x:auto}svg.sketch{max-width:100%;height:auto}"
    "@media (max-width:760px){body{margin:.6em}"
    "#file-table,#file-table tbody,#file-table tr,#file-table td,#file-table th{display:block}"
    "#file-table tr.head{display:none}#file-table tr{border-top:1px solid #ccc;padding:.3em 0}"
    "#file-table td{border:0;padding:0 .2em;text-align:left;overflow-wrap:anywhere}"
    "#file-table td.name{white-space:normal}"
    "#file-table td.detail{display:inline-block;white-space:normal}"
    "#file-table td.detail::before{content:attr(data-label) ': ';color:#666}"
    "td.verdict{min-width:0}}";

std::string rate_label(int32_t code) { return formatted("%g Hz", rate_of_code(code)); }

// `items` (each one <li>...</li>) as a list whose first list_shown entries show and the rest
// fold into a <details> beneath it.
std::string folded_list(const char* id, const std::vector<std::string>& items) {
    // The items go in as finished markup, so the caller must have escaped their text. The id sits
    // on the first list alone; the folded rest is a second list without an id.
    std::string out = std::string("<ul id=\"") + id + "\">";
    for (size_t i = 0; i < items.size() && i < list_shown; ++i) out += items[i];
    out += "</ul>";
    // With exactly list_shown entries nothing is folded. Three more than that give the summary
    // "and 3 more", and the second loop carries on at the index where the first one stopped.
    if (items.size() > list_shown) {
        out += "<details class=\"more\"><summary>and " + std::to_string(items.size() - list_shown) + " more</summary><ul>";
        for (size_t i = list_shown; i < items.size(); ++i) out += items[i];
        out += "</ul></details>";
    }
    return out + "\n";
}

// The link leads to the details element that append_details writes for the same index, so i must
// be an index into s.files and the order of that list must not change while the page is built.
std::string file_link(const Survey& s, size_t i) {
    return "<a href=\"#" + file_anchor(i) + "\">" + xml_text(s.files[i].shown) + "</a>";
}

// The verdict and, beneath it, each warning.
std::string verdict_html(const SurveyFile& f) {
    // Built from span elements alone, because the same markup goes into a table cell and into the
    // summary line of a details element. The style sheet turns each warning into a block, which
    // puts it on its own line.
    std::string out = "<span class=\"verdict-text " + std::string(verdict_key(f.kind())) + "\">" +
                      xml_text(verdict_text(f.verdict)) + "</span>";
    for (const FileWarning& w : f.warnings)
        out += "<span class=\"warning\" data-kind=\"" + std::string(warning_key(w.kind)) + "\">" + xml_text(w.text) + "</span>";
    return out;
}

// Writes the head of the page. The counts always appear; the folder count, the recorded range, the
// warnings, the skipped subfolders and the notes appear when there is something to say.
void append_counts(std::string& out, const Survey& s) {
    out += formatted("<p id=\"counts\"><span id=\"count-files\">%zu</span> %s: <span id=\"count-clean\" class=\"clean\">%zu</span> "
                     "clean, <span id=\"count-damaged\" class=\"damaged\">%zu</span> damaged, "
                     "<span id=\"count-not-converted\" class=\"not_converted\">%zu</span> not converted, "
                     "<span id=\"count-name-refused\" class=\"name_refused\">%zu</span> turned away by the name rule",
                     s.files.size(), s.files.size() == 1 ? "file" : "files", s.count_of(VerdictKind::clean),
                     s.count_of(VerdictKind::damaged), s.count_of(VerdictKind::not_converted),
                     s.count_of(VerdictKind::name_refused));
    if (s.folders.size() > 1) out += ", in " + plural(s.folders.size(), "folder", "folders");
    out += ".";
    // recorded() may hold no range, and the sentence is then left out. The casts cut both ends to
    // whole seconds.
    if (const auto range = s.recorded())
        out += " From " + iso_utc(static_cast<int64_t>(range->first)) + " to " + iso_utc(static_cast<int64_t>(range->second)) +
               ".";
    out += "</p>\n";
    // This counts files, while the figure under the #warnings heading counts single warnings: one
    // file with two warnings adds 1 here and 2 there. The link target is written by append_summary
    // even when its list is empty.
    if (s.warned() > 0)
        out += "<p class=\"warning\" id=\"warned\"><a href=\"#warnings\">" + plural(s.warned(), "file", "files") +
               "</a> with warnings (they change nothing in what the import does, nor in the exit status).</p>\n";
    if (s.subfolders_skipped > 0)
        out += "<p id=\"subfolders\">Not looked into: " + plural(s.subfolders_skipped, "subfolder", "subfolders") +
               " (eh4 survey --recursive surveys them too).</p>\n";
    std::vector<std::string> notes;
    for (const std::string& note : s.notes) notes.push_back("<li>" + xml_text(note) + "</li>");
    // The not_converted class is borrowed here for its red colour; the notes aren't tied to a
    // file's verdict.
    if (!notes.empty()) out += "<div class=\"not_converted\">" + folded_list("notes", notes) + "</div>";
}

// Each part below first gathers its list items and then writes a heading or a plain sentence,
// depending on whether anything was found. The folder ranges, first to first + count, index into
// s.files, so the files of a folder must stand next to each other there.
void append_summary(std::string& out, const Survey& s) {
    out += "<h2 id=\"summary\">Summary</h2>\n";
    out += "<table id=\"bands\"><tr><th>band</th><th>files</th><th>blocks</th><th>recorded</th><th>seconds</th></tr>\n";
    // The visible seconds are rounded to three decimals; data-seconds keeps the value as
    // json_number writes it, for a reader that needs more than the display.
    for (const BandSummary& b : s.bands)
        out += "<tr data-code=\"" + std::to_string(b.rate_code) + "\"><td>" + rate_label(b.rate_code) +
               "</td><td class=\"n\">" + std::to_string(b.files) + "</td><td class=\"n blocks\">" +
               std::to_string(b.blocks) + "</td><td class=\"n\">" + xml_text(duration_text(b.seconds)) +
               "</td><td class=\"n seconds\" data-seconds=\"" + json_number(b.seconds) + "\">" + formatted("%.3f", b.seconds) +
               "</td></tr>\n";
    out += "</table>\n";

    // One id serves two elements: "holes" names the list and "holes-count" the number above it. An
    // empty list still gets its count of 0, but no list element. The gap is shown without its
    // sign, since the heading already says whether it is a hole or an overlap.
    const auto junctions = [&](const char* id, const char* what, const std::vector<Junction>& list) {
        out += formatted("<p>%s: <span id=\"%s-count\">%zu</span></p>\n", what, id, list.size());
        if (list.empty()) return;
        std::vector<std::string> items;
        for (const Junction& j : list)
            items.push_back("<li>" + file_link(s, j.before) + " .. " + file_link(s, j.after) + ": " +
                            xml_text(duration_text(std::fabs(j.gap))) + "</li>");
        out += folded_list(id, items);
    };
    junctions("holes", "Holes between consecutive files of a folder (gaps above 2 s)", s.holes);
    junctions("overlaps", "Overlaps between consecutive files of a folder", s.overlaps);

    // With a single folder there is nothing to compare between sites, and the sentences further
    // down then speak of the campaign's usual value instead of the folder's.
    const bool sites = s.folders.size() > 1;
    if (sites) {
        // Where the sites' own usual settings differ, one line per site.
        if (s.site_differences.empty()) {
            out += "<p id=\"sites\">Every folder has the same usual channel count, gains and dipoles.</p>\n";
        } else {
            out += "<p>Sites differ in their usual settings (each file is compared with its own folder's):</p>"
                   "<ul id=\"sites\">";
            // A folder in which no file converted has no usual settings to print, so it gets no
            // line.
            for (const FolderGroup& g : s.folders)
                if (g.converting > 0)
                    out += "<li>" + xml_text(folder_label(s, g)) + ": " + xml_text(site_settings_text(s, g)) + "</li>";
            out += "</ul>\n";
        }
    }
    std::vector<std::string> odd;
    for (const FolderGroup& g : s.folders)
        for (size_t i = g.first; i < g.first + g.count; ++i)
            for (const Setting st : s.files[i].odd_settings) {
                // The usual values are stored in the order of all_settings, so the position found
                // there is also the index into g.usual. Each Setting that can turn up in
                // odd_settings must therefore be listed in all_settings.
                const size_t k = static_cast<size_t>(std::find(all_settings.begin(), all_settings.end(), st) - all_settings.begin());
                odd.push_back("<li>" + file_link(s, i) + ": " + setting_key(st) + " " +
                              xml_text(setting_text(st, s.files[i].setting(st))) + ", usual " +
                              xml_text(setting_text(st, g.usual[k])) + "</li>");
            }
    // The + binds tighter than the ?:, so the folded list belongs to the last branch alone; with
    // no odd settings a single sentence is written and no list.
    out += odd.empty() ? (sites ? "<p>Every file has its folder's usual channel count, gains and dipoles.</p>\n"
                                : "<p>Every file has the usual channel count, gains and dipoles.</p>\n")
                       : (sites ? "<p>Settings that differ from their folder's usual value:</p>"
                                : "<p>Settings that differ from the campaign's usual value:</p>") +
                             folded_list("odd", odd);
    std::vector<std::string> inside;
    // Goes through all files and not the folder groups, because a change inside a file is measured
    // against that file's own first record and not against a folder.
    for (size_t i = 0; i < s.files.size(); ++i)
        if (!s.files[i].changes.empty())
            inside.push_back("<li>" + file_link(s, i) + ": " + xml_text(changes_text(s.files[i])) + "</li>");
    if (!inside.empty())
        out += "<p>Settings that change inside a file (the item carries the first record's for every block):</p>" +
               folded_list("changes", inside);

    std::vector<std::string> warned;
    bool time_warning = false;
    for (size_t i = 0; i < s.files.size(); ++i)
        for (const FileWarning& w : s.files[i].warnings) {
            // One entry per warning, so a file with several is listed several times, each entry
            // with its own kind.
            warned.push_back("<li data-kind=\"" + std::string(warning_key(w.kind)) + "\">" + file_link(s, i) + ": " +
                             xml_text(w.text) + "</li>");
            // Remembers that some warning was about a file time, so that the general advice is
            // printed once below the list and not with each entry.
            time_warning |= w.kind == WarningKind::file_time;
        }
    // This paragraph is written in either case, because the head of the page links to its id. It
    // is left open here and closed by whichever ending follows.
    out += formatted("<p id=\"warnings\">Warnings: <span id=\"warnings-count\">%zu</span>", warned.size());
    out += warned.empty() ? " (no sample at the int16 limits, no file time that looks copied).</p>\n"
                          : " (they leave the exit status alone).</p>\n" + folded_list("warning-list", warned);
    if (time_warning)
        out += "<p class=\"advice\">File times: " + xml_text(tools::file_time_advice()) +
               " The user guide's section on block times and the file's last-write time says more.</p>\n";
}

// The cells after the name and the verdict, each labelled for the narrow layout.
std::string detail_cell(const char* label, const char* cls, const std::string& html, bool odd = false) {
    // The html argument is inserted as it is, so text from outside must be escaped by the caller.
    // The label must say the same as the column heading, which it replaces on a narrow screen.
    // With odd set, the class becomes for example "detail n channels odd", which gives the cell
    // its highlight.
    return std::string("<td class=\"detail ") + cls + (odd ? " odd" : "") + "\" data-label=\"" + label + "\">" + html + "</td>";
}

// Writes one row per file in folder order, then a second table for the refused names. That second
// table is drawn from the whole of s.files, so the folder ranges must leave those files out, or a
// row and its id would appear twice.
void append_table(std::string& out, const Survey& s) {
    out += "<h2 id=\"files\">Files</h2>\n<table id=\"file-table\"><tr class=\"head\"><th>name</th><th>verdict</th>"
           "<th>bytes</th><th>start (UTC)</th><th>end (UTC)</th><th>span</th><th>ch</th><th>blocks per band</th>"
           "<th>gains</th><th>ex m</th><th>ey m</th></tr>\n";
    for (const FolderGroup& g : s.folders) {
        // The heading row spans all 11 columns, so the number must follow when a column is added.
        // A group with an empty folder name is headed with the name of the surveyed place itself.
        if (s.folders.size() > 1)
            out += "<tr class=\"folder\"><th colspan=\"11\">" +
                   (g.folder.empty() ? xml_text(s.top_name) : xml_text(g.folder)) + ": " +
                   plural(g.count, "file", "files") + "</th></tr>\n";
        for (size_t i = g.first; i < g.first + g.count; ++i) {
            const SurveyFile& f = s.files[i];
            out += "<tr class=\"file\" id=\"" + row_anchor(i) + "\" data-verdict=\"" + std::string(verdict_key(f.kind())) +
                   "\"><td class=\"name\"><a href=\"#" +
                   file_anchor(i) + "\">" + xml_text(f.shown) + "</a></td><td class=\"verdict " +
                   std::string(verdict_key(f.kind())) + "\">" + verdict_html(f) + "</td>";
            // A negative size means that none is known, and the cell stays empty.
            out += detail_cell("bytes", "n size", f.size >= 0 ? std::to_string(f.size) : "");
            // A file that doesn't convert has no recorded start, so its last-write time stands in
            // that column, with a label that says so. Seven empty cells follow: with name,
            // verdict, bytes and start they make up the 11 columns.
            if (!f.converts()) {
                out += detail_cell("last-write time", "start", f.time ? iso_utc(*f.time) : "") + "<td></td><td></td><td></td>"
                       "<td></td><td></td><td></td><td></td></tr>\n";
                continue;
            }
            std::string bands;
            for (int32_t code = 0; code < rate_code_values; ++code) {
                const BandTally& t = f.bands[static_cast<size_t>(code)];
                // Bands the file doesn't use are skipped. A band with passed-over blocks alone
                // still shows: 0 sent and 2 passed over read as "0 (+2 passed over)" after the
                // rate.
                if (t.blocks + t.passed_over == 0) continue;
                bands += (bands.empty() ? "" : ", ") + rate_label(code) + ": <span class=\"band\" data-code=\"" +
                         std::to_string(code) + "\">" + std::to_string(t.blocks) + "</span>";
                if (t.passed_over > 0) bands += " (+" + std::to_string(t.passed_over) + " passed over)";
            }
            out += detail_cell("start", "start", iso_utc(f.start));
            // End and span are written by hand because they carry an extra attribute that
            // detail_cell has no argument for: the text is cut or worded for reading, the
            // attribute holds the number itself.
            out += "<td class=\"detail end\" data-label=\"end\" data-end=\"" + json_number(f.end) + "\">" +
                   iso_utc(static_cast<int64_t>(f.end)) + "</td>";
            out += "<td class=\"detail n span\" data-label=\"span\" data-span=\"" + json_number(f.span) + "\">" +
                   xml_text(duration_text(f.span)) + "</td>";
            // From here on a cell is highlighted when its setting differs from the usual value of
            // the file's folder, the same settings that append_summary lists in words.
            out += detail_cell("channels", "n channels", std::to_string(f.channels), f.is_odd(Setting::channels));
            out += detail_cell("blocks", "bands", bands);
            out += detail_cell("gains", "gains", xml_text(setting_text(Setting::gains, f.gain_flags)), f.is_odd(Setting::gains));
            out += detail_cell("ex m", "n ex", setting_text(Setting::ex_dipole, f.ex_dipole), f.is_odd(Setting::ex_dipole));
            out += detail_cell("ey m", "n ey", setting_text(Setting::ey_dipole, f.ey_dipole), f.is_odd(Setting::ey_dipole));
            out += "</tr>\n";
        }
    }
    out += "</table>\n";

    // Without refused names there is no second table and no heading for it.
    if (s.count_of(VerdictKind::name_refused) == 0) return;
    out += "<h2 id=\"refused\">Turned away by the name rule</h2>\n<table id=\"refused-table\"><tr><th>name</th>"
           "<th>bytes</th><th>verdict</th></tr>\n";
    for (size_t i = 0; i < s.files.size(); ++i) {
        const SurveyFile& f = s.files[i];
        if (f.kind() != VerdictKind::name_refused) continue;
        out += "<tr class=\"file\" id=\"" + row_anchor(i) + "\" data-verdict=\"name_refused\"><td class=\"name\"><a href=\"#" + file_anchor(i) + "\">" +
               xml_text(f.shown) + "</a></td><td class=\"n size\">" + (f.size >= 0 ? std::to_string(f.size) : "") +
               "</td><td class=\"verdict name_refused\">" + verdict_html(f) + "</td></tr>\n";
    }
    out += "</table>\n";
}

// Writes an element for every file, failed and refused ones included, because the tables and the
// summary lists link to each of them by index.
void append_details(std::string& out, const Survey& s) {
    out += "<h2 id=\"details\">Each file</h2>\n";
    for (size_t i = 0; i < s.files.size(); ++i) {
        const SurveyFile& f = s.files[i];
        out += "<details id=\"" + file_anchor(i) + "\"><summary>" + xml_text(f.shown) + ": " + verdict_html(f) +
               "</summary>\n";
        out += "<p>" + xml_text(f.path) + "</p>\n";
        // Without a conversion there are no blocks, start or settings to describe, so the path is
        // the whole content. Each way out of this loop must close the details element itself.
        if (!f.converts()) {
            out += "</details>\n";
            continue;
        }
        out += "<p>" + std::to_string(f.block_count) + " blocks, first record " + std::to_string(f.channels) +
               " channels, start " + iso_utc(f.start) + ", span " + xml_text(duration_text(f.span)) + ".</p>\n";
        if (!f.changes.empty()) out += "<p class=\"damaged\">" + xml_text(changes_text(f)) + ".</p>\n";
        // An empty sketch isn't an error: sketches are kept for a limited number of files, and the
        // text tells the reader where to get the full drawing.
        if (f.sketch.empty()) {
            out += "<p>no sketch: the page draws the first " + std::to_string(page_sketches) +
                   " files that convert; eh4 plot draws any file in full.</p>\n</details>\n";
            continue;
        }
        out += "<div class=\"plot\">" + sketch_svg(f.sketch) +
               "<p>The blocks sent, side by side in file order: each column holds the smallest and largest count "
               "of its samples, red where one sits at the int16 limits. eh4 plot draws the file in full.</p></div>\n";
        out += "</details>\n";
    }
}

// Each site's quick-look curves (eh4 tf's plot), side by side under the timeline.
void append_curves(std::string& out, const Survey& s) {
    // The heading is left out along with the curves. Each svg goes in as markup, unescaped,
    // whereas the site name is escaped because it stands inside an attribute.
    if (s.curves.empty()) return;
    out += "<h2>Quick-look curves</h2>\n<div class=\"curves\" style=\"display:flex;flex-wrap:wrap;gap:12px\">\n";
    for (const auto& [site, svg] : s.curves)
        out += "<figure style=\"margin:0;width:440px;max-width:100%\" data-site=\"" + xml_text(site) + "\">" + svg + "</figure>\n";
    out += "</div>\n";
}

} // namespace

// Puts the page together in reading order. The opening constant must end inside an open title
// element, because the title text and its closing tag are added right after it. The sections link
// to each other by id, so the order can change without breaking links, but a dropped section
// leaves dead ones.
std::string survey_html(const Survey& s) {
    const std::string title = survey_title(s);
    std::string out = std::string(survey_page_opening) + xml_text(title) + "</title>\n<style>" + style +
                      "</style></head>\n<body>\n<h1>" + xml_text(title) + "</h1>\n";
    append_counts(out, s);
    append_timeline(out, s);
    append_curves(out, s);
    append_summary(out, s);
    append_table(out, s);
    append_details(out, s);
    out += "</body></html>\n";
    return out;
}

} // namespace orv::eh4_tool
