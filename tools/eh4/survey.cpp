// The survey's model: one file checked by the plug-in's own scan, and the campaign summary
// (time order, holes and overlaps, band totals, settings that differ from the usual value).
#include "tools/eh4/survey.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "common/file_name.h"
#include "eh4/item_description.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/native_path.h"
#include "tools/eh4/recording.h"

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

const char* verdict_key(Verdict v) noexcept {
    switch (v) {
    case Verdict::converts: return "converts";
    case Verdict::damaged: return "damaged";
    case Verdict::not_converted: return "not_converted";
    case Verdict::name_refused: return "name_refused";
    }
    return "unknown";
}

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

    if (!is_eh4_file_name(std::span<const char>(path.data(), path.size()))) {
        f.verdict = Verdict::name_refused;
        f.reason = "not an EH4 name (Y or y, anything, a dot, digits: Y0001.123)";
        return f;
    }
    Recording r;
    if (const auto problem = load_recording(path, r)) {
        f.verdict = Verdict::not_converted;
        f.reason = *problem;
        return f;
    }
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
    f.end_of_data = s.end;
    for (const BlockEntry& b : blocks) {
        BandTally& band = f.bands[static_cast<size_t>(b.rate_code)];
        if (b.channel_count == s.dataset_channels) {
            ++band.blocks;
            band.seconds += b.duration();
        } else {
            ++band.passed_over;
            ++f.passed_over;
            if (std::find(f.passed_over_channels.begin(), f.passed_over_channels.end(), b.channel_count) ==
                f.passed_over_channels.end())
                f.passed_over_channels.push_back(b.channel_count);
        }
    }
    std::sort(f.passed_over_channels.begin(), f.passed_over_channels.end());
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
    f.verdict = f.ends_early() || f.passed_over > 0 ? Verdict::damaged : Verdict::converts;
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

std::string end_text(const SurveyFile& f) {
    const ScanEnd& e = f.end_of_data;
    if (!f.converts() || e.ignored_bytes == 0) return "";
    const auto ignored = static_cast<long long>(e.ignored_bytes);
    if (e.start_time_overflow)
        return formatted("ends early at record %lld (offset %lld): it would start after 2038-01-19T03:14:07Z; "
                         "%lld bytes ignored",
                         static_cast<long long>(e.record_number), static_cast<long long>(e.offset), ignored);
    if (e.reason == RecordCheck::valid)
        return formatted("ends early at offset %lld: %lld bytes after the last record, fewer than a record header; "
                         "ignored",
                         static_cast<long long>(e.offset), ignored);
    return formatted("ends early at record %lld (offset %lld): %s; %lld bytes ignored",
                     static_cast<long long>(e.record_number), static_cast<long long>(e.offset),
                     std::string(record_check_name(e.reason)).c_str(), ignored);
}

std::string passed_over_text(const SurveyFile& f) {
    if (f.passed_over == 0) return "";
    std::string counts;
    for (size_t i = 0; i < f.passed_over_channels.size(); ++i)
        counts += (i == 0 ? "" : i + 1 == f.passed_over_channels.size() ? " or " : ", ") +
                  std::to_string(f.passed_over_channels[i]);
    return formatted("%d block%s of %s channels passed over", f.passed_over, f.passed_over == 1 ? "" : "s",
                     counts.c_str());
}

std::string changes_text(const SurveyFile& f) {
    std::string text;
    for (const SettingChange& c : f.changes)
        text += (text.empty() ? "" : "; ") + std::string(setting_key(c.setting)) + " from block " +
                std::to_string(c.block) + ": " + setting_text(c.setting, c.value);
    return text;
}

std::string verdict_text(const SurveyFile& f) {
    switch (f.verdict) {
    case Verdict::converts: return "converts";
    case Verdict::damaged: {
        std::string text = "converts; " + end_text(f);
        const std::string passed = passed_over_text(f);
        if (!passed.empty()) text += (f.ends_early() ? "; " : "") + passed;
        return text;
    }
    case Verdict::not_converted: return "not converted: " + f.reason;
    case Verdict::name_refused: return "name refused: " + f.reason;
    }
    return "";
}

} // namespace orv::eh4_tool
