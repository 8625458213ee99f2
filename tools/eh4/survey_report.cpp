// The survey as text (a table and the campaign summary), as one JSON document and as CSV.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "eh4/item_description.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/recording.h"
#include "tools/eh4/survey.h"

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

// ISO UTC with hundredths of a second: "2024-05-01T12:00:22.73Z".
std::string iso_with_fraction(double unix_seconds) {
    const double centis = std::floor(unix_seconds * 100.0);
    const auto whole = static_cast<int64_t>(std::floor(centis / 100.0));
    const auto fraction = static_cast<int>(centis - static_cast<double>(whole) * 100.0);
    std::string text = format_iso_utc(whole);
    text.insert(text.size() - 1, formatted(".%02d", fraction));
    return text;
}


std::string maybe_flagged(const SurveyFile& f, Setting s, std::string text) {
    return f.is_odd(s) ? text + "*" : text;
}


std::string junction_text(const Survey& s, const Junction& j) {
    return printable(s.files[j.before].name) + " .. " + printable(s.files[j.after].name) + ": " +
           duration_text(std::fabs(j.gap));
}

// One text cell. A cell that starts like a formula (= + - @, tab, CR) gets a leading
// apostrophe, so that a spreadsheet shows a file named "=HYPERLINK(...).001" as text and never
// evaluates it; numbers are written apart and never pass through here.
std::string csv_field(std::string_view text) {
    const bool formula_like = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    if (!formula_like && text.find_first_of(",\"\r\n") == std::string_view::npos &&
        (text.empty() || (text.front() != ' ' && text.back() != ' ')))
        return std::string(text);
    std::string out = formula_like ? "\"'" : "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A name for machines of the rule that ended the usable part.
std::string_view end_rule_key(const ScanEnd& e) noexcept {
    if (e.start_time_overflow) return "start_time_overflow";
    if (e.reason == RecordCheck::valid) return "short_tail";
    return check_key(e.reason);
}

std::string json_int_or_null(bool present, int64_t v) { return present ? std::to_string(v) : "null"; }

void append_junctions(std::string& out, const Survey& s, const std::vector<Junction>& list) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        const Junction& j = list[i];
        if (i > 0) out += ',';
        out += "{\"before\":" + json_string(s.files[j.before].path) + ",\"after\":" + json_string(s.files[j.after].path);
        out += ",\"seconds\":" + number_text(std::fabs(j.gap)) + "}";
    }
    out += ']';
}

void append_file_json(std::string& out, const SurveyFile& f) {
    const bool c = f.converts();
    out += "{\"path\":" + json_string(f.path) + ",\"name\":" + json_string(f.name);
    out += ",\"size\":" + json_int_or_null(f.size >= 0, f.size);
    out += ",\"verdict\":" + json_string(verdict_key(f.verdict)) + ",\"converts\":" + (c ? "true" : "false");
    out += ",\"text\":" + json_string(verdict_text(f));
    out += ",\"reason\":" + (f.reason.empty() ? std::string("null") : json_string(f.reason));
    if (!c) {
        out += '}';
        return;
    }
    out += ",\"start\":" + std::to_string(f.start) + ",\"start_iso\":" + json_string(format_iso_utc(f.start));
    out += ",\"end\":" + number_text(f.end) + ",\"end_iso\":" + json_string(iso_with_fraction(f.end));
    out += ",\"span\":" + number_text(f.span);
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
        out += "{\"rate_code\":" + std::to_string(code) + ",\"rate\":" + number_text(rate_of_code(code));
        out += ",\"blocks\":" + std::to_string(t.blocks) + ",\"passed_over\":" + std::to_string(t.passed_over);
        out += ",\"seconds\":" + number_text(t.seconds) + "}";
    }
    out += "]";
    const ScanEnd& e = f.end_of_data;
    if (f.ends_early()) {
        out += ",\"ends_early\":{\"record\":" + json_int_or_null(e.record_number > 0, e.record_number);
        out += ",\"offset\":" + std::to_string(e.offset);
        out += ",\"rule\":" + json_string(end_rule_key(e));
        out += ",\"ignored_bytes\":" + std::to_string(e.ignored_bytes) + ",\"text\":" + json_string(end_text(f)) + "}";
    } else {
        out += ",\"ends_early\":null";
    }
    out += ",\"passed_over\":{\"blocks\":" + std::to_string(f.passed_over) + ",\"channels\":[";
    for (size_t i = 0; i < f.passed_over_channels.size(); ++i)
        out += (i == 0 ? "" : ",") + std::to_string(f.passed_over_channels[i]);
    out += "]},\"changes\":[";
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
        if (f.verdict == Verdict::name_refused) {
            any_refused = true;
            continue;
        }
        const std::string size = f.size >= 0 ? std::to_string(f.size) : "-";
        if (!f.converts()) {
            std::snprintf(line, sizeof line, "%-14s %10s  %-20s  %-23s  %-16s %2s  %-24s  %-22s  %6s  %6s  %s\n",
                          printable(f.name).c_str(), size.c_str(), "-", "-", "-", "-", "-", "-", "-", "-",
                          printable(verdict_text(f)).c_str());
            out += line;
            continue;
        }
        std::snprintf(line, sizeof line, "%-14s %10s  %-20s  %-23s  %-16s %2s  %-24s  %-22s  %6s  %6s  %s\n",
                      printable(f.name).c_str(), size.c_str(), format_iso_utc(f.start).c_str(),
                      iso_with_fraction(f.end).c_str(), duration_text(f.span).c_str(),
                      maybe_flagged(f, Setting::channels, std::to_string(f.channels)).c_str(), bands_text(f).c_str(),
                      maybe_flagged(f, Setting::gains, formatted("0x%04X ", static_cast<unsigned>(f.gain_flags)) +
                                                           gains_text(f.gain_flags))
                          .c_str(),
                      maybe_flagged(f, Setting::ex_dipole, setting_text(Setting::ex_dipole, f.ex_dipole)).c_str(),
                      maybe_flagged(f, Setting::ey_dipole, setting_text(Setting::ey_dipole, f.ey_dipole)).c_str(),
                      verdict_text(f).c_str());
        out += line;
    }
    if (any_refused) {
        out += "\nturned away by the name rule:\n";
        for (const SurveyFile& f : s.files)
            if (f.verdict == Verdict::name_refused) out += "  " + printable(f.path) + ": " + f.reason + "\n";
    }

    const size_t clean = s.count_of(Verdict::converts), damaged = s.count_of(Verdict::damaged);
    const size_t skipped = s.count_of(Verdict::not_converted), refused = s.count_of(Verdict::name_refused);
    out += formatted("\ncampaign: %zu file%s: %zu convert%s cleanly, %zu damaged, %zu not converted, %zu name%s refused\n",
                     s.files.size(), s.files.size() == 1 ? "" : "s", clean, clean == 1 ? "s" : "", damaged, skipped,
                     refused, refused == 1 ? "" : "s");
    if (clean + damaged > 0) {
        double last = s.files.front().end;
        for (size_t i = 0; i < clean + damaged; ++i) last = std::max(last, s.files[i].end);
        out += "  from " + format_iso_utc(s.files.front().start) + " to " + iso_with_fraction(last) + "\n";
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
            odd += "    " + printable(f.name) + ": " + setting_key(st) + " " + setting_text(st, f.setting(st)) +
                   ", usual " + setting_text(st, s.usual[k]) + "\n";
        }
    out += odd.empty() ? "  settings: every file has the usual channels, gains and dipoles\n"
                       : "  settings that differ from the usual value (marked *):\n" + odd;
    std::string inside;
    for (const SurveyFile& f : s.files)
        if (!f.changes.empty()) inside += "    " + printable(f.name) + ": " + changes_text(f) + "\n";
    if (!inside.empty()) out += "  settings that change inside a file (the item carries the first record's):\n" + inside;
    return out;
}

std::string survey_json(const Survey& s) {
    std::string out = "{\"files\":[";
    bool first = true;
    for (const SurveyFile& f : s.files) {
        if (f.verdict == Verdict::name_refused) continue;
        out += first ? "" : ",";
        first = false;
        append_file_json(out, f);
    }
    out += "],\"refused\":[";
    first = true;
    for (const SurveyFile& f : s.files) {
        if (f.verdict != Verdict::name_refused) continue;
        out += first ? "" : ",";
        first = false;
        append_file_json(out, f);
    }
    out += "],\"notes\":[";
    for (size_t i = 0; i < s.notes.size(); ++i) out += (i == 0 ? "" : ",") + json_string(s.notes[i]);
    out += "],\"summary\":{";
    out += "\"files\":" + std::to_string(s.files.size());
    out += ",\"converts\":" + std::to_string(s.count_of(Verdict::converts));
    out += ",\"damaged\":" + std::to_string(s.count_of(Verdict::damaged));
    out += ",\"not_converted\":" + std::to_string(s.count_of(Verdict::not_converted));
    out += ",\"name_refused\":" + std::to_string(s.count_of(Verdict::name_refused));
    out += ",\"bands\":[";
    for (size_t i = 0; i < s.bands.size(); ++i) {
        const BandSummary& b = s.bands[i];
        out += (i == 0 ? "" : ",") + std::string("{\"rate_code\":") + std::to_string(b.rate_code);
        out += ",\"rate\":" + number_text(rate_of_code(b.rate_code)) + ",\"files\":" + std::to_string(b.files);
        out += ",\"blocks\":" + std::to_string(b.blocks) + ",\"seconds\":" + number_text(b.seconds) + "}";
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
        out += csv_field(f.name) + "," + csv_field(f.path) + "," + (f.size >= 0 ? std::to_string(f.size) : "") + ",";
        out += verdict_key(f.verdict);
        if (f.converts()) {
            const GainFactors g = decode_gains(f.gain_flags);
            std::string odd;
            for (const Setting st : f.odd_settings) odd += (odd.empty() ? "" : " ") + std::string(setting_key(st));
            out += "," + format_iso_utc(f.start) + "," + iso_with_fraction(f.end) + "," + number_text(f.span);
            out += "," + std::to_string(f.channels) + "," + std::to_string(f.block_count) + "," + bands_text(f);
            out += formatted(",0x%04X,%d:%d,%d:%d,%.2f,%.2f,%lld,%d,", static_cast<unsigned>(f.gain_flags), g.e_gain,
                             g.e_factor, g.h_gain, g.h_factor, f.ex_dipole / 100.0, f.ey_dipole / 100.0,
                             static_cast<long long>(f.end_of_data.ignored_bytes), f.passed_over);
            out += odd + "," + csv_field(changes_text(f)) + ",";
        } else {
            out += std::string(16, ',');
        }
        out += csv_field(verdict_text(f)) + "\r\n";
    }
    return out;
}

} // namespace orv::eh4_tool
