// The survey as text (a table and the campaign summary), as one JSON document and as CSV.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "eh4/item_description.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/survey.h"
#include "tools/lib/native_path.h"
#include "tools/lib/recording.h"

namespace orv::eh4_tool {
namespace {


// "48000:3 12000:3" (rate in Hz : blocks sent), passed-over blocks as "+2".
std::string bands_text(const SurveyFile& f) {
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
    return f.is_odd(s) ? text + "*" : text;
}


// A name as a terminal line shows it.
std::string shown(const std::string& native) { return printable(utf8_from_native(native)); }

std::string junction_text(const Survey& s, const Junction& j) {
    return shown(s.files[j.before].name) + " .. " + shown(s.files[j.after].name) + ": " + duration_text(std::fabs(j.gap));
}

std::string json_int_or_null(bool present, int64_t v) { return present ? std::to_string(v) : "null"; }

void append_junctions(std::string& out, const Survey& s, const std::vector<Junction>& list) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        const Junction& j = list[i];
        if (i > 0) out += ',';
        out += "{" + json_text_field("before", utf8_from_native(s.files[j.before].path)) + "," +
               json_text_field("after", utf8_from_native(s.files[j.after].path));
        out += ",\"seconds\":" + json_number(std::fabs(j.gap)) + "}";
    }
    out += ']';
}

void append_file_json(std::string& out, const SurveyFile& f) {
    const bool c = f.converts();
    out += "{" + json_text_field("path", utf8_from_native(f.path)) + "," + json_text_field("name", utf8_from_native(f.name));
    out += ",\"size\":" + json_int_or_null(f.size >= 0, f.size);
    out += ",\"converts\":" + std::string(c ? "true" : "false") + ",\"verdict\":" + verdict_json(f.verdict);
    if (!c) {
        out += '}';
        return;
    }
    out += ",\"start\":" + std::to_string(f.start) + ",\"start_iso\":" + json_string(iso_utc(f.start));
    out += ",\"end\":" + json_number(f.end) + ",\"end_iso\":" + json_string(iso_utc_centiseconds(f.end));
    out += ",\"span\":" + json_number(f.span);
    out += ",\"channels\":" + std::to_string(f.channels) + ",\"block_count\":" + std::to_string(f.block_count);
    const GainFactors g = decode_gains(f.gain_flags);
    out += ",\"gain_flags\":" + std::to_string(f.gain_flags);
    out += ",\"e_gain\":[" + std::to_string(g.e_gain) + "," + std::to_string(g.e_factor) + "]";
    out += ",\"h_gain\":[" + std::to_string(g.h_gain) + "," + std::to_string(g.h_factor) + "]";
    out += ",\"ex_dipole\":" + std::to_string(f.ex_dipole) + ",\"ey_dipole\":" + std::to_string(f.ey_dipole);
    out += ",\"bands\":[";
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
    out += ",\"changes\":[";
    for (size_t i = 0; i < f.changes.size(); ++i) {
        const SettingChange& ch = f.changes[i];
        out += (i == 0 ? "" : ",") + std::string("{\"setting\":") + json_string(setting_key(ch.setting));
        out += ",\"block\":" + std::to_string(ch.block) + ",\"value\":" + std::to_string(ch.value) + "}";
    }
    out += "],\"odd_settings\":[";
    for (size_t i = 0; i < f.odd_settings.size(); ++i)
        out += (i == 0 ? "" : ",") + json_string(setting_key(f.odd_settings[i]));
    out += "]}";
}

} // namespace

std::string survey_text(const Survey& s) {
    std::string out;
    char line[2048];
    std::snprintf(line, sizeof line, "%-14s %10s  %-20s  %-23s  %-16s %2s  %-24s  %-22s  %6s  %6s  %s\n", "name",
                  "bytes", "start (UTC)", "end (UTC)", "span", "ch", "blocks per band (Hz:n)", "gains (first record)",
                  "ex m", "ey m", "verdict");
    out += line;
    bool any_refused = false;
    for (const SurveyFile& f : s.files) {
        if (f.kind() == VerdictKind::name_refused) {
            any_refused = true;
            continue;
        }
        const std::string size = f.size >= 0 ? std::to_string(f.size) : "-";
        if (!f.converts()) {
            std::snprintf(line, sizeof line, "%-14s %10s  %-20s  %-23s  %-16s %2s  %-24s  %-22s  %6s  %6s  %s\n",
                          shown(f.name).c_str(), size.c_str(), "-", "-", "-", "-", "-", "-", "-", "-",
                          shown(verdict_text(f.verdict)).c_str());
            out += line;
            continue;
        }
        std::snprintf(line, sizeof line, "%-14s %10s  %-20s  %-23s  %-16s %2s  %-24s  %-22s  %6s  %6s  %s\n",
                      shown(f.name).c_str(), size.c_str(), iso_utc(f.start).c_str(),
                      iso_utc_centiseconds(f.end).c_str(), duration_text(f.span).c_str(),
                      maybe_flagged(f, Setting::channels, std::to_string(f.channels)).c_str(), bands_text(f).c_str(),
                      maybe_flagged(f, Setting::gains, formatted("0x%04X ", static_cast<unsigned>(f.gain_flags)) +
                                                           gains_text(f.gain_flags))
                          .c_str(),
                      maybe_flagged(f, Setting::ex_dipole, setting_text(Setting::ex_dipole, f.ex_dipole)).c_str(),
                      maybe_flagged(f, Setting::ey_dipole, setting_text(Setting::ey_dipole, f.ey_dipole)).c_str(),
                      shown(verdict_text(f.verdict)).c_str());
        out += line;
    }
    if (any_refused) {
        out += "\nturned away by the name rule:\n";
        for (const SurveyFile& f : s.files)
            if (f.kind() == VerdictKind::name_refused) out += "  " + shown(f.path) + ": " + f.verdict.reason + "\n";
    }

    const size_t clean = s.count_of(VerdictKind::clean), damaged = s.count_of(VerdictKind::damaged);
    const size_t skipped = s.count_of(VerdictKind::not_converted), refused = s.count_of(VerdictKind::name_refused);
    out += formatted("\ncampaign: %zu file%s: %zu clean, %zu damaged, %zu not converted, %zu name%s refused\n",
                     s.files.size(), s.files.size() == 1 ? "" : "s", clean, damaged, skipped, refused,
                     refused == 1 ? "" : "s");
    if (clean + damaged > 0) {
        double last = s.files.front().end;
        for (size_t i = 0; i < clean + damaged; ++i) last = std::max(last, s.files[i].end);
        out += "  from " + iso_utc(s.files.front().start) + " to " + iso_utc_centiseconds(last) + "\n";
    }
    out += "  bands:\n";
    for (const BandSummary& b : s.bands)
        out += formatted("    %10g Hz  %4d file%s  %8lld blocks  %s recorded\n", rate_of_code(b.rate_code), b.files,
                         b.files == 1 ? " " : "s", static_cast<long long>(b.blocks), duration_text(b.seconds).c_str());
    out += formatted("  holes: %zu%s\n", s.holes.size(), s.holes.empty() ? "" : " (gaps above 2 s)");
    for (const Junction& j : s.holes) out += "    " + junction_text(s, j) + "\n";
    out += formatted("  overlaps: %zu\n", s.overlaps.size());
    for (const Junction& j : s.overlaps) out += "    " + junction_text(s, j) + "\n";
    std::string odd;
    for (const SurveyFile& f : s.files)
        for (const Setting st : f.odd_settings) {
            const size_t k = static_cast<size_t>(std::find(all_settings.begin(), all_settings.end(), st) - all_settings.begin());
            odd += "    " + shown(f.name) + ": " + setting_key(st) + " " + setting_text(st, f.setting(st)) +
                   ", usual " + setting_text(st, s.usual[k]) + "\n";
        }
    out += odd.empty() ? "  settings: every file has the usual channels, gains and dipoles\n"
                       : "  settings that differ from the usual value (marked *):\n" + odd;
    std::string inside;
    for (const SurveyFile& f : s.files)
        if (!f.changes.empty()) inside += "    " + shown(f.name) + ": " + changes_text(f) + "\n";
    if (!inside.empty()) out += "  settings that change inside a file (the item carries the first record's):\n" + inside;
    return out;
}

std::string survey_json(const Survey& s) {
    std::string out = "{\"files\":[";
    bool first = true;
    for (const SurveyFile& f : s.files) {
        if (f.kind() == VerdictKind::name_refused) continue;
        out += first ? "" : ",";
        first = false;
        append_file_json(out, f);
    }
    out += "],\"refused\":[";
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
    out += "\"files\":" + std::to_string(s.files.size());
    out += ",\"clean\":" + std::to_string(s.count_of(VerdictKind::clean));
    out += ",\"damaged\":" + std::to_string(s.count_of(VerdictKind::damaged));
    out += ",\"not_converted\":" + std::to_string(s.count_of(VerdictKind::not_converted));
    out += ",\"name_refused\":" + std::to_string(s.count_of(VerdictKind::name_refused));
    out += ",\"bands\":[";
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
    out += ",\"usual\":{";
    for (size_t k = 0; k < all_settings.size(); ++k)
        out += (k == 0 ? "\"" : ",\"") + std::string(setting_key(all_settings[k])) + "\":" + std::to_string(s.usual[k]);
    out += "}}}\n";
    return out;
}

std::string survey_csv(const Survey& s) {
    std::string out = "name,path,bytes,verdict,start_utc,end_utc,span_s,channels,blocks,blocks_per_band,gain_flags,"
                      "e_gain,h_gain,ex_dipole_m,ey_dipole_m,ignored_bytes,passed_over,odd_settings,changes_inside,detail\r\n";
    for (const SurveyFile& f : s.files) {
        out += csv_cell(utf8_from_native(f.name)) + "," + csv_cell(utf8_from_native(f.path)) + "," +
               (f.size >= 0 ? std::to_string(f.size) : "") + ",";
        out += verdict_key(f.kind());
        if (f.converts()) {
            const GainFactors g = decode_gains(f.gain_flags);
            std::string odd;
            for (const Setting st : f.odd_settings) odd += (odd.empty() ? "" : " ") + std::string(setting_key(st));
            out += "," + iso_utc(f.start) + "," + iso_utc_centiseconds(f.end) + "," + json_number(f.span);
            out += "," + std::to_string(f.channels) + "," + std::to_string(f.block_count) + "," + bands_text(f);
            out += formatted(",0x%04X,%d:%d,%d:%d,%.2f,%.2f,%lld,%d,", static_cast<unsigned>(f.gain_flags), g.e_gain,
                             g.e_factor, g.h_gain, g.h_factor, f.ex_dipole / 100.0, f.ey_dipole / 100.0,
                             static_cast<long long>(f.verdict.result.end.ignored_bytes), f.verdict.blocks_passed_over);
            out += odd + "," + csv_cell(changes_text(f)) + ",";
        } else {
            out += std::string(16, ',');
        }
        out += csv_cell(utf8_from_native(verdict_text(f.verdict))) + "\r\n";
    }
    return out;
}

} // namespace orv::eh4_tool
