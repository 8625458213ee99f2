// The survey as text (a table grouped by folder and the campaign summary), as one JSON
// document and as CSV.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "eh4/item_description.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/plot/plot_text.h"
#include "tools/eh4/survey/survey.h"
#include "tools/lib/clipping_text.h"
#include "tools/lib/native_path.h"
#include "tools/lib/recording.h"

namespace orv::eh4_tool {
namespace {

// "48000:3 12000:3" (rate in Hz : blocks sent), passed-over blocks as "+2".
std::string bands_text(const SurveyFile& f) {
    // Used for the text table and for the CSV, where it goes in without quoting, so the text must
    // stay free of commas. Three blocks sent and two passed over at 48000 Hz read "48000:3+2"; a
    // band with neither is left out.
    std::string text;
    for (int32_t code = 0; code < rate_code_values; ++code) {
        const BandTally& t = f.bands[static_cast<size_t>(code)];
        if (t.blocks == 0 && t.passed_over == 0) continue;
        text += (text.empty() ? "" : " ") + formatted("%g:%d", rate_of_code(code), t.blocks);
        if (t.passed_over > 0) text += formatted("+%d", t.passed_over);
    }
    return text;
}

std::string maybe_flagged(const SurveyFile& f, Setting s, std::string text) {
    // The star is explained in the summary of survey_text, under the settings that differ from the
    // usual value.
    return f.is_odd(s) ? text + "*" : text;
}

// The characters of a terminal line (a UTF-8 sequence counts as one).
size_t text_width(const std::string& text) {
    size_t chars = 0;
    // In UTF-8 every byte after the first of a sequence has the form 10xxxxxx, so masking with
    // 0xC0 gives 0x80 and the byte isn't counted. An e with an acute accent, bytes C3 A9, thus
    // counts as 1. The cast keeps the sign of char out of the test.
    for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return chars;
}

// `text` followed by blanks to `width` characters.
std::string pad(const std::string& text, size_t width) {
    // The padding is done here and not by a printf width, which counts bytes and would leave names
    // with accents too short. Text already at or beyond the width comes back whole, never cut, and
    // the test also keeps width - chars from wrapping below zero.
    const size_t chars = text_width(text);
    return chars >= width ? text : text + std::string(width - chars, ' ');
}

std::string junction_text(const Survey& s, const Junction& j) {
    // The gap is given without its sign; the heading above the list says whether it is a hole or
    // an overlap. Both indexes refer to s.files.
    return printable(s.files[j.before].shown) + " .. " + printable(s.files[j.after].shown) + ": " + duration_text(std::fabs(j.gap));
}

// The first list_shown lines of a list, then "... and N more".
void append_folded(std::string& out, const std::vector<std::string>& lines, const char* indent) {
    // The lines must be ready for the terminal when they get here, as nothing is made printable at
    // this point.
    for (size_t i = 0; i < lines.size() && i < list_shown; ++i) out += indent + lines[i] + "\n";
    if (lines.size() > list_shown)
        out += std::string(indent) + "... and " + std::to_string(lines.size() - list_shown) + " more (--json lists every one)\n";
}

// The flag decides, not the number: the callers pass a size of -1 or a time of 0 as filler, and
// neither may reach the document as if it were real.
std::string json_int_or_null(bool present, int64_t v) { return present ? std::to_string(v) : "null"; }

// The folder is read from the earlier file alone, which is enough because a junction joins two
// files of one folder. An empty list gives [], so the key is always followed by an array.
void append_junctions(std::string& out, const Survey& s, const std::vector<Junction>& list) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        const Junction& j = list[i];
        if (i > 0) out += ',';
        out += "{" + json_text_field("folder", s.files[j.before].folder) + "," +
               json_text_field("before", s.files[j.before].path) + "," +
               json_text_field("after", s.files[j.after].path);
        out += ",\"seconds\":" + json_number(std::fabs(j.gap)) + "}";
    }
    out += ']';
}

// Writes one object, used for converted, failed and refused files alike. The fields up to the
// warnings are in each of them; the rest follow for a file that converts, so a reader should look
// at "converts" before asking for them.
void append_file_json(std::string& out, const SurveyFile& f) {
    const bool c = f.converts();
    out += "{" + json_text_field("path", f.path) + "," + json_text_field("name", f.name());
    out += "," + json_text_field("shown", f.shown) + "," + json_text_field("folder", f.folder);
    out += ",\"size\":" + json_int_or_null(f.size >= 0, f.size);
    // The time is written as a number and as ISO text, and both are null together when the file
    // has no known last-write time.
    out += ",\"time\":" + json_int_or_null(f.time.has_value(), f.time.value_or(0));
    out += ",\"time_iso\":" + (f.time ? json_string(iso_utc(*f.time)) : std::string("null"));
    // The verdict goes in as a ready JSON value, without json_string around it, which would turn
    // it into quoted text.
    out += ",\"converts\":" + std::string(c ? "true" : "false") + ",\"verdict\":" + verdict_json(f.verdict);
    out += ",\"warnings\":[";
    for (size_t i = 0; i < f.warnings.size(); ++i) {
        const FileWarning& w = f.warnings[i];
        out += (i == 0 ? "{\"kind\":" : ",{\"kind\":") + json_string(warning_key(w.kind)) + ",\"text\":" + json_string(w.text);
        // The issues array exists for this kind of warning alone; for the others the key is
        // absent, not empty.
        if (w.kind == WarningKind::file_time) {
            out += ",\"issues\":[";
            for (size_t k = 0; k < w.issues.size(); ++k)
                out += (k == 0 ? "" : ",") + json_string(tools::file_time_issue_key(w.issues[k]));
            out += "]";
        }
        out += "}";
    }
    out += "]";
    // The object is closed early here, so the fields that describe a recording are missing for
    // such a file and not null.
    if (!c) {
        out += '}';
        return;
    }
    out += ",\"start\":" + std::to_string(f.start) + ",\"start_iso\":" + json_string(iso_utc(f.start));
    // The end is a fractional time, so its ISO form keeps hundredths, while the start is a whole
    // number of seconds.
    out += ",\"end\":" + json_number(f.end) + ",\"end_iso\":" + json_string(iso_utc_centiseconds(f.end));
    out += ",\"span\":" + json_number(f.span);
    out += ",\"channels\":" + std::to_string(f.channels) + ",\"block_count\":" + std::to_string(f.block_count);
    // The raw flags are written next to the pairs decoded from them, so a reader can check the one
    // against the other.
    const GainFactors g = decode_gains(f.gain_flags);
    out += ",\"gain_flags\":" + std::to_string(f.gain_flags);
    out += ",\"e_gain\":[" + std::to_string(g.e_gain) + "," + std::to_string(g.e_factor) + "]";
    out += ",\"h_gain\":[" + std::to_string(g.h_gain) + "," + std::to_string(g.h_factor) + "]";
    // The dipoles are the stored integers here; survey_csv divides the same values by 100 to give
    // metres.
    out += ",\"ex_dipole\":" + std::to_string(f.ex_dipole) + ",\"ey_dipole\":" + std::to_string(f.ey_dipole);
    out += ",\"bands\":[";
    // Unused bands are skipped, so the loop index can't tell which entry comes first, and a flag
    // decides about the comma.
    bool first = true;
    for (int32_t code = 0; code < rate_code_values; ++code) {
        const BandTally& t = f.bands[static_cast<size_t>(code)];
        if (t.blocks == 0 && t.passed_over == 0) continue;
        out += first ? "" : ",";
        first = false;
        out += "{\"rate_code\":" + std::to_string(code) + ",\"rate\":" + json_number(rate_of_code(code));
        out += ",\"blocks\":" + std::to_string(t.blocks) + ",\"passed_over\":" + std::to_string(t.passed_over);
        out += ",\"seconds\":" + json_number(t.seconds) + "}";
    }
    out += "]";
    out += ",\"clipping\":";
    // Null means that no clipping figures are held for the file, which is not the same as figures
    // that are all zero.
    out += f.clipping ? clipping_json(*f.clipping) : std::string("null");
    out += ",\"changes\":[";
    for (size_t i = 0; i < f.changes.size(); ++i) {
        const SettingChange& ch = f.changes[i];
        // The std::string around the second piece is needed: two plain literals can't be joined
        // with +.
        out += (i == 0 ? "" : ",") + std::string("{\"setting\":") + json_string(setting_key(ch.setting));
        out += ",\"block\":" + std::to_string(ch.block) + ",\"value\":" + std::to_string(ch.value) + "}";
    }
    out += "],\"odd_settings\":[";
    for (size_t i = 0; i < f.odd_settings.size(); ++i)
        out += (i == 0 ? "" : ",") + json_string(setting_key(f.odd_settings[i]));
    out += "]}";
}

// Whether some file's last-write time looks copied.
bool any_time_warning(const Survey& s) {
    // Stops at the first match. survey_text uses it to add the advice on file times once, below
    // the list of warnings.
    return std::any_of(s.files.begin(), s.files.end(), [](const SurveyFile& f) {
        return std::any_of(f.warnings.begin(), f.warnings.end(),
                           [](const FileWarning& w) { return w.kind == WarningKind::file_time; });
    });
}

} // namespace

// Builds the table first and the campaign summary after it, with long lists folded by
// append_folded. Names pass through printable before they are measured or printed, so that the
// width and the output agree on the same text.
std::string survey_text(const Survey& s) {
    // The width must be known before the first row is written. Refused names don't count towards
    // it, since they are listed below the table and a long one would widen the column for nothing.
    size_t name_width = 14;
    for (const SurveyFile& f : s.files)
        if (f.kind() != VerdictKind::name_refused) name_width = std::max(name_width, text_width(printable(f.shown)));
    const auto row = [&](const std::string& name, const char* size, const char* start, const char* end, const char* span,
                         const char* ch, const char* bands, const char* gains, const char* ex, const char* ey,
                         const std::string& verdict) {
        // The buffer takes the short middle columns, and snprintf cuts whatever would not fit. The
        // name and the verdict, which can be of any length, are joined on as strings outside it.
        char line[1024];
        // The widths are minimums: a longer value isn't cut but pushes the rest of its row to the
        // right. The heading goes through the same format, which keeps it above its columns.
        std::snprintf(line, sizeof line, " %10s  %-20s  %-23s  %-16s %2s  %-24s  %-22s  %6s  %6s  ", size, start, end,
                      span, ch, bands, gains, ex, ey);
        return pad(name, name_width) + line + verdict + "\n";
    };
    std::string out = row("name", "bytes", "start (UTC)", "end (UTC)", "span", "ch", "blocks per band (Hz:n)",
                          "gains (first record)", "ex m", "ey m", "verdict");
    for (const FolderGroup& g : s.folders) {
        if (s.folders.size() > 1)
            out += "\n" + (g.folder.empty() ? printable(s.top_name) : printable(g.folder)) + ": " +
                   plural(g.count, "file", "files") + "\n";
        for (size_t i = g.first; i < g.first + g.count; ++i) {
            const SurveyFile& f = s.files[i];
            const std::string size = f.size >= 0 ? std::to_string(f.size) : "-";
            // The start column then shows the last-write time, as on the HTML page, and "-" fills
            // the columns that have no value.
            if (!f.converts()) {
                const std::string start = f.time ? iso_utc(*f.time) : "-";
                out += row(printable(f.shown), size.c_str(), start.c_str(), "-", "-", "-", "-", "-", "-", "-",
                           printable(verdict_and_warnings(f)));
                continue;
            }
            // The c_str() pointers come from temporary strings. They stay valid until the end of
            // this full statement, which covers the call to row; keeping one in a variable for
            // later use would leave it dangling.
            out += row(printable(f.shown), size.c_str(), iso_utc(f.start).c_str(), iso_utc_centiseconds(f.end).c_str(),
                       duration_text(f.span).c_str(), maybe_flagged(f, Setting::channels, std::to_string(f.channels)).c_str(),
                       bands_text(f).c_str(),
                       maybe_flagged(f, Setting::gains, setting_text(Setting::gains, f.gain_flags)).c_str(),
                       maybe_flagged(f, Setting::ex_dipole, setting_text(Setting::ex_dipole, f.ex_dipole)).c_str(),
                       maybe_flagged(f, Setting::ey_dipole, setting_text(Setting::ey_dipole, f.ey_dipole)).c_str(),
                       printable(verdict_and_warnings(f)));
        }
    }
    // Refused names are listed with their reason instead of table columns, and the heading is left
    // out when there are none.
    std::vector<std::string> refused;
    for (const SurveyFile& f : s.files)
        if (f.kind() == VerdictKind::name_refused) refused.push_back(printable(f.shown) + ": " + f.verdict.reason);
    if (!refused.empty()) {
        out += "\nturned away by the name rule:\n";
        append_folded(out, refused, "  ");
    }

    const size_t clean = s.count_of(VerdictKind::clean), damaged = s.count_of(VerdictKind::damaged);
    const size_t skipped = s.count_of(VerdictKind::not_converted), refused_count = s.count_of(VerdictKind::name_refused);
    out += "\ncampaign: " + plural(s.files.size(), "file", "files") +
           formatted(": %zu clean, %zu damaged, %zu not converted, ", clean, damaged, skipped) +
           plural(refused_count, "name", "names") + " refused\n";
    if (s.folders.size() > 1) out += "  in " + plural(s.folders.size(), "folder", "folders") + "\n";
    if (s.subfolders_skipped > 0)
        out += "  not looked into: " + plural(s.subfolders_skipped, "subfolder", "subfolders") +
               " (--recursive surveys them too)\n";
    // The start is cut to whole seconds while the end keeps its hundredths, the same forms as in
    // the rows of the table.
    if (const auto range = s.recorded())
        out += "  from " + iso_utc(static_cast<int64_t>(range->first)) + " to " + iso_utc_centiseconds(range->second) + "\n";
    out += "  bands:\n";
    // A single file gets a blank where the plural has its s, so the columns after it stay aligned.
    // The cast matches the block count to %lld on platforms where int64_t is another type.
    for (const BandSummary& b : s.bands)
        out += formatted("    %10g Hz  %4d file%s  %8lld blocks  %s recorded\n", rate_of_code(b.rate_code), b.files,
                         b.files == 1 ? " " : "s", static_cast<long long>(b.blocks), duration_text(b.seconds).c_str());
    // This one vector is filled, printed and emptied again for each section below. Without the
    // clear() between them, a section would repeat the lines of the one before, and the tests for
    // an empty list would go wrong.
    std::vector<std::string> lines;
    for (const Junction& j : s.holes) lines.push_back(junction_text(s, j));
    out += formatted("  holes: %zu%s\n", s.holes.size(), s.holes.empty() ? "" : " (gaps above 2 s between files of a folder)");
    append_folded(out, lines, "    ");
    lines.clear();
    for (const Junction& j : s.overlaps) lines.push_back(junction_text(s, j));
    out += formatted("  overlaps: %zu\n", s.overlaps.size());
    append_folded(out, lines, "    ");
    lines.clear();
    // As on the HTML page, the comparison between folders needs at least two of them, and the
    // wording about usual values further down follows the same flag.
    const bool sites = s.folders.size() > 1;
    if (sites) {
        // Where the sites' own usual settings differ, one line per site.
        if (s.site_differences.empty()) {
            out += "  sites: every folder has the same usual channels, gains and dipoles\n";
        } else {
            out += "  sites differ in their usual settings (each file is compared with its own folder's):\n";
            // Folders in which nothing converted have no usual settings and are passed over.
            for (const FolderGroup& g : s.folders)
                if (g.converting > 0) out += "    " + printable(folder_label(s, g)) + ": " + site_settings_text(s, g) + "\n";
        }
    }
    for (const FolderGroup& g : s.folders)
        for (size_t i = g.first; i < g.first + g.count; ++i) {
            const SurveyFile& f = s.files[i];
            for (const Setting st : f.odd_settings) {
                // g.usual follows the order of all_settings, so the position of the setting there
                // picks its usual value. Both must keep the same order and length.
                const size_t k = static_cast<size_t>(std::find(all_settings.begin(), all_settings.end(), st) - all_settings.begin());
                lines.push_back(printable(f.shown) + ": " + setting_key(st) + " " + setting_text(st, f.setting(st)) + ", usual " +
                                setting_text(st, g.usual[k]));
            }
        }
    if (lines.empty()) {
        out += sites ? "  settings: every file has its folder's usual channels, gains and dipoles\n"
                     : "  settings: every file has the usual channels, gains and dipoles\n";
    } else {
        out += sites ? "  settings that differ from their folder's usual value (marked *):\n"
                     : "  settings that differ from the usual value (marked *):\n";
        append_folded(out, lines, "    ");
    }
    lines.clear();
    // Needs no folder: each file is compared with its own first record.
    for (const SurveyFile& f : s.files)
        if (!f.changes.empty()) lines.push_back(printable(f.shown) + ": " + changes_text(f));
    if (!lines.empty()) {
        out += "  settings that change inside a file (the item carries the first record's):\n";
        append_folded(out, lines, "    ");
    }
    lines.clear();
    // One line per warning, while the heading below counts files, so two warnings on one file give
    // two lines under "1 file".
    for (const SurveyFile& f : s.files)
        for (const FileWarning& w : f.warnings) lines.push_back(printable(f.shown) + ": " + printable(w.text));
    if (lines.empty()) {
        out += "  warnings: none (no sample at the int16 limits, no file time that looks copied)\n";
    } else {
        out += "  warnings (they leave the exit status alone): " + plural(s.warned(), "file", "files") + "\n";
        append_folded(out, lines, "    ");
        if (any_time_warning(s)) out += "  file times: " + std::string(tools::file_time_advice()) + "\n";
    }
    return out;
}

// Writes the document piece by piece. Nothing is folded here: the lists are complete, which is
// what the text report promises when it points to --json.
std::string survey_json(const Survey& s) {
    // The first ten characters of the ISO text are the date, in the form YYYY-MM-DD; the time of
    // day is dropped.
    std::string out = "{" + json_text_field("place", s.place) + ",\"date\":" + json_string(iso_utc(s.time).substr(0, 10));
    out += ",\"files\":[";
    bool first = true;
    // The files are written in two passes, so that refused names end up in an array of their own.
    // Each file lands in exactly one of the two, since both tests look at the same kind.
    for (const SurveyFile& f : s.files) {
        if (f.kind() == VerdictKind::name_refused) continue;
        out += first ? "" : ",";
        first = false;
        append_file_json(out, f);
    }
    out += "],\"refused\":[";
    // The flag must be set again, or the refused array would open with a comma as soon as one file
    // had been written.
    first = true;
    for (const SurveyFile& f : s.files) {
        if (f.kind() != VerdictKind::name_refused) continue;
        out += first ? "" : ",";
        first = false;
        append_file_json(out, f);
    }
    out += "],\"notes\":[";
    for (size_t i = 0; i < s.notes.size(); ++i) out += (i == 0 ? "" : ",") + json_string(s.notes[i]);
    out += "],\"summary\":{";
    // This is the count of all files, so it equals the lengths of "files" and "refused" together
    // and not that of "files" alone.
    out += "\"files\":" + std::to_string(s.files.size());
    out += ",\"clean\":" + std::to_string(s.count_of(VerdictKind::clean));
    out += ",\"damaged\":" + std::to_string(s.count_of(VerdictKind::damaged));
    out += ",\"not_converted\":" + std::to_string(s.count_of(VerdictKind::not_converted));
    out += ",\"name_refused\":" + std::to_string(s.count_of(VerdictKind::name_refused));
    out += ",\"warned\":" + std::to_string(s.warned());
    out += ",\"subfolders_skipped\":" + std::to_string(s.subfolders_skipped);
    out += ",\"folders\":[";
    for (size_t i = 0; i < s.folders.size(); ++i) {
        const FolderGroup& g = s.folders[i];
        out += (i == 0 ? "{" : ",{") + json_text_field("folder", g.folder) + ",\"files\":" + std::to_string(g.count);
        out += ",\"usual\":";
        // A folder without converted files gets null for its usual settings, so that the filler
        // values in g.usual aren't taken for real ones. This closes the folder object; the other
        // path closes it with the second brace of "}}".
        if (g.converting == 0) {
            out += "null}";
            continue;
        }
        // The keys come from setting_key and the values from the same position in g.usual. The
        // first round also opens the object, which relies on all_settings not being empty.
        for (size_t k = 0; k < all_settings.size(); ++k)
            out += (k == 0 ? "{\"" : ",\"") + std::string(setting_key(all_settings[k])) + "\":" + std::to_string(g.usual[k]);
        out += "}}";
    }
    out += "],\"site_differences\":[";
    for (size_t i = 0; i < s.site_differences.size(); ++i)
        out += (i == 0 ? "" : ",") + json_string(setting_key(s.site_differences[i]));
    out += "],\"bands\":[";
    for (size_t i = 0; i < s.bands.size(); ++i) {
        const BandSummary& b = s.bands[i];
        out += (i == 0 ? "" : ",") + std::string("{\"rate_code\":") + std::to_string(b.rate_code);
        out += ",\"rate\":" + json_number(rate_of_code(b.rate_code)) + ",\"files\":" + std::to_string(b.files);
        out += ",\"blocks\":" + std::to_string(b.blocks) + ",\"seconds\":" + json_number(b.seconds) + "}";
    }
    out += "],\"holes\":";
    append_junctions(out, s, s.holes);
    out += ",\"overlaps\":";
    append_junctions(out, s, s.overlaps);
    // These are the values for the campaign as a whole, next to the ones per folder above.
    out += ",\"usual\":{";
    for (size_t k = 0; k < all_settings.size(); ++k)
        out += (k == 0 ? "\"" : ",\"") + std::string(setting_key(all_settings[k])) + "\":" + std::to_string(s.usual[k]);
    // The three braces close the usual settings, the summary and the document, in that order.
    out += "}}}\n";
    return out;
}

// One row per file, refused ones included, with lines ended by CR LF. Each row must fill the 23
// columns of this heading in the same order, so a new column has to be added in three places:
// here, in the branch for converted files and in the run of commas for the others.
std::string survey_csv(const Survey& s) {
    std::string out = "name,path,bytes,verdict,start_utc,end_utc,span_s,channels,blocks,blocks_per_band,gain_flags,"
                      "e_gain,h_gain,ex_dipole_m,ey_dipole_m,ignored_bytes,passed_over,odd_settings,changes_inside,detail,"
                      "folder,clipped,warnings\r\n";
    for (const SurveyFile& f : s.files) {
        out += csv_cell(f.name()) + "," + csv_cell(f.path) + "," +
               (f.size >= 0 ? std::to_string(f.size) : "") + ",";
        // The verdict's short key goes here; its full wording follows in the detail column.
        out += verdict_key(f.kind());
        if (f.converts()) {
            const GainFactors g = decode_gains(f.gain_flags);
            std::string odd;
            // The settings are separated by blanks, because a comma would start a new column.
            for (const Setting st : f.odd_settings) odd += (odd.empty() ? "" : " ") + std::string(setting_key(st));
            out += "," + iso_utc(f.start) + "," + iso_utc_centiseconds(f.end) + "," + json_number(f.span);
            out += "," + std::to_string(f.channels) + "," + std::to_string(f.block_count) + "," + bands_text(f);
            // E(20,1), not 20:1, which a spreadsheet takes for a time of day.
            out += formatted(",0x%04X,", static_cast<unsigned>(f.gain_flags)) +
                   csv_cell(formatted("E(%d,%d)", g.e_gain, g.e_factor)) + "," +
                   csv_cell(formatted("H(%d,%d)", g.h_gain, g.h_factor));
            // The dipoles are stored in hundredths of a metre: 5000 is written as 50.00. Dividing
            // by 100.0 and not by 100 keeps the fraction.
            out += formatted(",%.2f,%.2f,%lld,%d,", f.ex_dipole / 100.0, f.ey_dipole / 100.0,
                             static_cast<long long>(f.verdict.result.end.ignored_bytes), f.verdict.blocks_passed_over);
            out += odd + "," + csv_cell(changes_text(f)) + ",";
        } else {
            // The last-write time takes the start column. The 15 commas then step over the 14
            // columns from end_utc to changes_inside and lead up to detail, the 20th column, where
            // both branches meet again.
            out += "," + (f.time ? iso_utc(*f.time) : std::string()) + std::string(15, ',');
        }
        out += csv_cell(verdict_text(f.verdict)) + "," + csv_cell(f.folder) + ",";
        // Lists the channels that have samples at the limits, as the channel name, a colon and the
        // number of samples, separated by blanks. The cell is empty when no channel has any and
        // also when the file has no clipping figures; the JSON tells these two apart.
        std::string clipped;
        if (f.clipping)
            for (size_t k = 0; k < f.clipping->channels.size(); ++k)
                if (const int64_t n = f.clipping->channels[k].at_limits(); n > 0)
                    clipped += (clipped.empty() ? "" : " ") + channel_name(static_cast<int32_t>(k)) + ":" + std::to_string(n);
        std::string warnings;
        // A file's warnings share one cell, joined by "; ", so that each file stays a single row.
        for (const FileWarning& w : f.warnings) warnings += (warnings.empty() ? "" : "; ") + w.text;
        out += clipped + "," + csv_cell(warnings) + "\r\n";
    }
    return out;
}

} // namespace orv::eh4_tool
