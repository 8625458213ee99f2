// The survey's model: one file checked by the plug-in's own scan, and the campaign summary
// (time order, holes and overlaps, band totals, settings that differ from the usual value).
#include "tools/eh4/survey.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "eh4/item_description.h"
#include "tools/eh4/cli.h"
#include "tools/lib/native_path.h"
#include "tools/lib/recording.h"

namespace orv::eh4_tool {
namespace {

// Blocks of one band closer than this share one run of the timeline (a fraction of the file's
// span, so that a file never gives more runs per band than a page can show).
constexpr double run_merge_fraction = 1.0 / 1500.0;
constexpr double run_merge_min_seconds = 2.5; // the import's own spacing of blocks


void add_runs(const FileScan& scan, SurveyFile& f) {
    const double join = std::max(run_merge_min_seconds, f.span * run_merge_fraction);
    // The open run of each band and kind: index into f.runs, or -1.
    std::array<std::array<int64_t, 2>, rate_code_values> open{};
    for (auto& o : open) o = {-1, -1};
    for (const BlockEntry& b : scan.blocks()) {
        const bool passed = b.channel_count != scan.dataset_channels;
        const double start = b.start_time;
        const double end = start + b.duration();
        int64_t& slot = open[static_cast<size_t>(b.rate_code)][passed ? 1 : 0];
        if (slot >= 0 && start - f.runs[static_cast<size_t>(slot)].end <= join) {
            f.runs[static_cast<size_t>(slot)].end = end;
            continue;
        }
        slot = static_cast<int64_t>(f.runs.size());
        f.runs.push_back({b.rate_code, passed, start, end});
    }
}

} // namespace

const char* setting_key(Setting s) noexcept {
    switch (s) {
    case Setting::channels: return "channels";
    case Setting::gains: return "gains";
    case Setting::ex_dipole: return "ex_dipole";
    case Setting::ey_dipole: return "ey_dipole";
    }
    return "unknown";
}

int64_t SurveyFile::setting(Setting s) const noexcept {
    switch (s) {
    case Setting::channels: return channels;
    case Setting::gains: return gain_flags;
    case Setting::ex_dipole: return ex_dipole;
    case Setting::ey_dipole: return ey_dipole;
    }
    return 0;
}

SurveyFile survey_file(const std::string& path) {
    SurveyFile f;
    f.path = path;
    const size_t slash = path.find_last_of("/\\");
    f.name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_from_text(path), ec);
    if (!ec) f.size = static_cast<int64_t>(size);

    // A name the import turns away is never opened.
    if (auto refused = judge_name(path)) {
        f.verdict = *refused;
        return f;
    }
    Recording r;
    f.verdict = judge_file(path, r);
    if (!f.converts()) return f;
    const FileScan& s = r.scan;
    const std::span<const BlockEntry> blocks = s.blocks();
    f.size = s.file_size;
    f.start = r.file_time;
    f.span = s.time_span;
    f.end = static_cast<double>(blocks.back().start_time) + blocks.back().duration();
    f.channels = s.dataset_channels;
    f.block_count = s.block_count;
    f.gain_flags = blocks.front().gain_flags;
    f.ex_dipole = blocks.front().ex_dipole;
    f.ey_dipole = blocks.front().ey_dipole;
    const ScanFacts facts = scan_facts(s);
    for (int32_t code = 0; code < rate_code_values; ++code) {
        const BandFacts& b = facts.bands[static_cast<size_t>(code)];
        f.bands[static_cast<size_t>(code)] = {b.blocks_sent, b.blocks_passed_over, b.seconds_sent};
    }
    const BlockEntry& first = blocks.front();
    for (const Setting setting : {Setting::gains, Setting::ex_dipole, Setting::ey_dipole}) {
        const auto value_of = [setting](const BlockEntry& b) -> int64_t {
            return setting == Setting::gains ? b.gain_flags : setting == Setting::ex_dipole ? b.ex_dipole : b.ey_dipole;
        };
        for (size_t i = 1; i < blocks.size(); ++i) {
            if (blocks[i].channel_count != s.dataset_channels || value_of(blocks[i]) == value_of(first)) continue;
            f.changes.push_back({setting, static_cast<int32_t>(i + 1), value_of(blocks[i])});
            break;
        }
    }
    add_runs(s, f);
    return f;
}

void summarize(Survey& survey) {
    std::vector<SurveyFile>& files = survey.files;
    std::stable_sort(files.begin(), files.end(), [](const SurveyFile& a, const SurveyFile& b) {
        if (a.converts() != b.converts()) return a.converts();
        if (a.converts() && a.start != b.start) return a.start < b.start;
        return a.path < b.path;
    });
    const size_t converting = static_cast<size_t>(
        std::count_if(files.begin(), files.end(), [](const SurveyFile& f) { return f.converts(); }));

    // Each file against the latest end so far, so that a file inside a long one is an overlap.
    survey.holes.clear();
    survey.overlaps.clear();
    size_t latest = 0;
    for (size_t i = 1; i < converting; ++i) {
        const double gap = files[i].start - files[latest].end;
        if (gap < 0) survey.overlaps.push_back({latest, i, gap});
        else if (gap > hole_seconds) survey.holes.push_back({latest, i, gap});
        if (files[i].end > files[latest].end) latest = i;
    }

    survey.bands.clear();
    for (int32_t code = 0; code < rate_code_values; ++code) {
        BandSummary band{code, 0, 0, 0.0};
        for (size_t i = 0; i < converting; ++i) {
            const BandTally& t = files[i].bands[static_cast<size_t>(code)];
            if (t.blocks == 0) continue;
            ++band.files;
            band.blocks += t.blocks;
            band.seconds += t.seconds;
        }
        if (band.files > 0) survey.bands.push_back(band);
    }

    for (size_t k = 0; k < all_settings.size(); ++k) {
        const Setting s = all_settings[k];
        std::map<int64_t, size_t> count;
        size_t best = 0;
        for (size_t i = 0; i < converting; ++i) best = std::max(best, ++count[files[i].setting(s)]);
        // Of the values seen most often, the earliest file's.
        int64_t usual = 0;
        for (size_t i = 0; i < converting; ++i) {
            if (count[files[i].setting(s)] == best) {
                usual = files[i].setting(s);
                break;
            }
        }
        survey.usual[k] = usual;
        for (size_t i = 0; i < converting; ++i)
            if (files[i].setting(s) != usual) files[i].odd_settings.push_back(s);
    }
}

std::string gains_text(int32_t gain_flags) {
    const GainFactors g = decode_gains(gain_flags);
    return formatted("E(%d,%d) H(%d,%d)", g.e_gain, g.e_factor, g.h_gain, g.h_factor);
}

std::string setting_text(Setting s, int64_t value) {
    switch (s) {
    case Setting::channels: return std::to_string(value);
    case Setting::gains: return formatted("0x%04X ", static_cast<unsigned>(value)) + gains_text(static_cast<int32_t>(value));
    case Setting::ex_dipole:
    case Setting::ey_dipole: return formatted("%.2f", static_cast<double>(value) / 100.0);
    }
    return "";
}

std::string duration_text(double seconds) {
    const double rounded = std::round(seconds * 10.0) / 10.0;
    const auto whole = static_cast<int64_t>(rounded);
    const double rest = rounded - static_cast<double>(whole - whole % 60);
    if (whole >= 86400)
        return formatted("%lld d %02lld h %02lld min", static_cast<long long>(whole / 86400),
                         static_cast<long long>(whole / 3600 % 24), static_cast<long long>(whole / 60 % 60));
    if (whole >= 3600)
        return formatted("%lld h %02lld min %04.1f s", static_cast<long long>(whole / 3600),
                         static_cast<long long>(whole / 60 % 60), rest);
    if (whole >= 60) return formatted("%lld min %04.1f s", static_cast<long long>(whole / 60), rest);
    if (seconds < 0.1) return formatted("%.4f s", seconds);
    return formatted("%.1f s", rounded);
}

std::string changes_text(const SurveyFile& f) {
    std::string text;
    for (const SettingChange& c : f.changes)
        text += (text.empty() ? "" : "; ") + std::string(setting_key(c.setting)) + " from block " +
                std::to_string(c.block) + ": " + setting_text(c.setting, c.value);
    return text;
}

} // namespace orv::eh4_tool
