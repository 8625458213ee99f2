// The survey's model: one file checked by the plug-in's own scan and its samples read once, and
// the campaign summary (order by folder and time, holes and overlaps within each folder, band
// totals, settings that differ from the usual value, warnings).
#include "tools/eh4/survey/survey.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

#include "eh4/item_description.h"
#include "tools/lib/file_access.h"
#include "tools/eh4/cli.h"
#include "tools/lib/block_samples.h"
#include "tools/lib/clipping_text.h"
#include "tools/lib/native_path.h"
#include "tools/lib/path_text.h"
#include "tools/lib/recording.h"

namespace orv::eh4_tool {
namespace {

// Blocks of one band closer than this share one run of the timeline (a fraction of the file's
// span, so that a file never gives more runs per band than a page can show).
constexpr double run_merge_fraction = 1.0 / 1500.0;
constexpr double run_merge_min_seconds = 2.5; // the import's own spacing of blocks

// Runs come out in the order of their first blocks, since each band and kind keeps its own open
// run while the others go on. It reads f.span, so survey_file must set that field before the call.
void add_runs(const FileScan& scan, SurveyFile& f) {
    // The floor of 2.5 s rules up to a span of 3750 s. Beyond that the fraction takes over: a day
    // of 86400 s joins blocks up to 57.6 s apart.
    const double join = std::max(run_merge_min_seconds, f.span * run_merge_fraction);
    // The open run of each band and kind: index into f.runs, or -1.
    std::array<std::array<int64_t, 2>, rate_code_values> open{};
    for (auto& o : open) o = {-1, -1};
    for (const BlockEntry& b : scan.blocks()) {
        const bool passed = b.channel_count != scan.dataset_channels;
        const double start = b.start_time;
        const double end = start + b.duration();
        // The slot holds an index and not a pointer, because the push_back below may move the runs
        // in memory.
        int64_t& slot = open[static_cast<size_t>(b.rate_code)][passed ? 1 : 0];
        // A gap of exactly `join` still extends the run, and so does a negative one, where a block
        // starts before the run's end.
        if (slot >= 0 && start - f.runs[static_cast<size_t>(slot)].end <= join) {
            f.runs[static_cast<size_t>(slot)].end = end;
            continue;
        }
        slot = static_cast<int64_t>(f.runs.size());
        f.runs.push_back({b.rate_code, passed, start, end});
    }
}

// The folder part of a listed name: everything before its last separator.
std::string folder_of(const std::string& shown) {
    const size_t cut = tools::last_separator(shown);
    return cut == std::string::npos ? std::string() : shown.substr(0, cut);
}

// The last-write time of a file the import does not convert, whatever its range, for its place
// in time order. -> nothing when the system gives none
std::optional<int64_t> any_last_write_time(const std::string& path) {
    int64_t ticks = 0;
    if (!last_write_ticks(path, ticks)) return std::nullopt;
    constexpr int64_t ticks_per_second = 10'000'000;
    constexpr int64_t unix_epoch_ticks = 116'444'736'000'000'000; // 1970-01-01 in ticks since 1601-01-01
    const int64_t since = ticks - unix_epoch_ticks;
    // Rounds down for times before 1970 too, where plain division would round toward zero:
    // -15'000'000 ticks (-1.5 s) give -1 with a negative remainder, hence -2.
    return since / ticks_per_second - (since % ticks_per_second < 0 ? 1 : 0);
}

// Runs last in summarize: it walks the folder groups and uses their indices into the sorted files.
// Each list is cleared first, so that summarizing again does not repeat a warning, and the three
// steps append in the order of WarningKind.
void add_warnings(Survey& survey) {
    for (SurveyFile& f : survey.files) {
        f.warnings.clear();
        if (f.clipping && f.clipping->any())
            f.warnings.push_back(
                {WarningKind::clipped, "clipped: " + clipped_channels_text(*f.clipping) + " at the int16 limits", {}});
    }
    // Every file the import would open that has a time, converted or not, is part of its site
    // (its folder); the span of one that converts is known.
    std::vector<tools::TimedFile> times;
    // Runs parallel to `times`: entry n is the index in survey.files of times[n]. Files without a
    // time are left out, so the two numberings drift apart and a warning's file number must be
    // taken through this table.
    std::vector<size_t> timed;
    for (size_t site = 0; site < survey.folders.size(); ++site) {
        const FolderGroup& g = survey.folders[site];
        for (size_t i = g.first; i < g.first + g.count; ++i) {
            const SurveyFile& f = survey.files[i];
            if (!f.time) continue;
            // A file that does not convert has no known span and counts as lasting 0 s.
            times.push_back({*f.time, f.converts() ? f.end - static_cast<double>(f.start) : 0.0, site});
            timed.push_back(i);
        }
    }
    // A file's reasons in one warning: "... 4044 days in the future, 5009 days after ...".
    for (const tools::FileTimeWarning& w : tools::check_file_times(times, survey.time)) {
        // Only clipping can stand in the list before this loop, so a file_time warning at its end
        // is this file's own and takes the further reasons.
        std::vector<FileWarning>& list = survey.files[timed[w.file]].warnings;
        if (list.empty() || list.back().kind != WarningKind::file_time)
            list.push_back({WarningKind::file_time, "last-write time looks copied: " + w.reason, {w.issue}});
        else {
            list.back().text += ", " + w.reason;
            list.back().issues.push_back(w.issue);
        }
    }
    // Must follow the loop over file times, which looks only at the last warning of a file to find
    // the one to extend.
    for (SurveyFile& f : survey.files)
        if (f.samples_problem) f.warnings.push_back({WarningKind::samples_unread, "samples not read: " + *f.samples_problem, {}});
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

const char* warning_key(WarningKind kind) noexcept {
    switch (kind) {
    case WarningKind::clipped: return "clipped";
    case WarningKind::file_time: return "file_time";
    case WarningKind::samples_unread: return "samples_unread";
    }
    return "unknown";
}

std::string SurveyFile::name() const {
    return path.substr(tools::last_part_start(path));
}

// Gives every setting as one integer type, so that summarize can count and compare all of them
// with the same code. Dipoles stay in hundredths.
int64_t SurveyFile::setting(Setting s) const noexcept {
    switch (s) {
    case Setting::channels: return channels;
    case Setting::gains: return gain_flags;
    case Setting::ex_dipole: return ex_dipole;
    case Setting::ey_dipole: return ey_dipole;
    }
    return 0;
}

// Works in stages and returns as soon as the verdict allows no more: a refused name keeps only its
// names, folder, size and verdict, and a file that does not convert gets a time besides. Fields
// that need the other files, such as odd_settings and warnings, stay empty until summarize fills
// them.
SurveyFile survey_file(const std::string& path, const std::string& shown, SampleReading& reading) {
    SurveyFile f;
    f.path = path;
    f.shown = shown;
    f.folder = folder_of(shown);
    if (const PathInfo info = path_info(path); info.size >= 0) f.size = info.size;

    // A name the import turns away is never opened.
    Recording r;
    f.verdict = judge_file(path, r);
    if (f.kind() == VerdictKind::name_refused) return f;
    if (!f.converts()) {
        // A time the import did not accept or never reached is left at zero or below here, so the
        // system is asked directly. If that fails too, the file has no time and is listed after
        // the timed ones of its folder.
        if (r.file_time > 0) f.time = r.file_time;
        else f.time = any_last_write_time(path);
        return f;
    }
    const FileScan& s = r.scan;
    const std::span<const BlockEntry> blocks = s.blocks();
    f.size = s.file_size;
    f.time = r.file_time;
    f.start = r.file_time;
    f.span = s.time_span;
    // The table's first and last blocks are used without a check, so this part relies on a
    // converting file having at least one block.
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
    // Channels are not among these: a block with another channel count is passed over, not sent,
    // and so is no change of setting.
    for (const Setting setting : {Setting::gains, Setting::ex_dipole, Setting::ey_dipole}) {
        const auto value_of = [setting](const BlockEntry& b) -> int64_t {
            return setting == Setting::gains ? b.gain_flags : setting == Setting::ex_dipole ? b.ex_dipole : b.ey_dipole;
        };
        for (size_t i = 1; i < blocks.size(); ++i) {
            // Each block is compared with the first one, not with its neighbour, and the search
            // stops at the first difference. With dipoles 5000, 5000, 5000, 4000, 5000 the index
            // is 3, recorded as block 4, and the return to 5000 is not listed.
            if (blocks[i].channel_count != s.dataset_channels || value_of(blocks[i]) == value_of(first)) continue;
            f.changes.push_back({setting, static_cast<int32_t>(i + 1), value_of(blocks[i])});
            break;
        }
    }
    add_runs(s, f);

    // Every sample of the blocks sent, once: the clipping, and the page's sketch.
    tools::Clipping clipping(s.dataset_channels);
    std::optional<SketchBuilder> sketch;
    if (reading.sketch) sketch.emplace(s, f.sketch);
    // One pass over the samples feeds the clipping count, the sketch and the caller's own hook, so
    // the file is not read again for each.
    const auto problem = tools::read_blocks_sent(r, reading.window, [&](const BlockEntry& b, std::span<const int16_t> samples) {
        clipping.add(samples);
        if (sketch) sketch->add(b, samples);
        if (reading.also) reading.also(f.folder, b, samples);
    });
    // After a failed read the count and drawing would cover only part of the file, so neither is
    // kept: clipping stays unset and the sketch is emptied. The verdict stands, and add_warnings
    // reports the problem.
    if (problem) {
        f.samples_problem = *problem;
        f.sketch = {};
    } else {
        f.clipping = clipping;
    }
    return f;
}

std::optional<std::pair<double, double>> Survey::recorded() const noexcept {
    std::optional<std::pair<double, double>> range;
    // Looks at every file because the list is ordered by folder first, and because a file that
    // starts early may end after all the later ones.
    for (const SurveyFile& f : files) {
        if (!f.converts()) continue;
        if (!range) range = std::pair(static_cast<double>(f.start), f.end);
        range->first = std::min(range->first, static_cast<double>(f.start));
        range->second = std::max(range->second, f.end);
    }
    return range;
}

// Refused files compare by shown name alone. An empty folder name sorts before any other, which
// puts the surveyed folder's own files first. SketchKeeper orders by this same function, so the
// sketches it keeps are those of the first converting files in the final listing.
bool listed_before(const SurveyFile& a, const SurveyFile& b) noexcept {
    const bool refused_a = a.kind() == VerdictKind::name_refused, refused_b = b.kind() == VerdictKind::name_refused;
    if (refused_a != refused_b) return refused_b;
    if (!refused_a && a.folder != b.folder) return a.folder < b.folder;
    if (!refused_a && a.time.has_value() != b.time.has_value()) return a.time.has_value();
    if (!refused_a && a.time && *a.time != *b.time) return *a.time < *b.time;
    return a.shown < b.shown;
}

// Sorting comes first because the folder groups, holes and overlaps all store indices into
// survey.files. Reordering the files afterwards would leave those indices pointing at the wrong
// entries.
void summarize(Survey& survey) {
    std::vector<SurveyFile>& files = survey.files;
    std::stable_sort(files.begin(), files.end(), listed_before);

    survey.folders.clear();
    // Refused files are sorted to the end, so the first one ends the loop. Files of one folder
    // stand together, so a change of folder name is enough to begin a new group.
    for (size_t i = 0; i < files.size() && files[i].kind() != VerdictKind::name_refused; ++i) {
        if (survey.folders.empty() || survey.folders.back().folder != files[i].folder)
            survey.folders.push_back({files[i].folder, i, 0});
        ++survey.folders.back().count;
    }

    // Within each folder, each converting file against the latest end so far, so that a file
    // inside a long one is an overlap.
    survey.holes.clear();
    survey.overlaps.clear();
    for (const FolderGroup& g : survey.folders) {
        std::optional<size_t> latest;
        for (size_t i = g.first; i < g.first + g.count; ++i) {
            if (!files[i].converts()) continue;
            if (latest) {
                // A gap from 0 up to and including hole_seconds is neither a hole nor an overlap.
                const double gap = files[i].start - files[*latest].end;
                if (gap < 0) survey.overlaps.push_back({*latest, i, gap});
                else if (gap > hole_seconds) survey.holes.push_back({*latest, i, gap});
            }
            // Keeps the file with the latest end, not the last one seen. With files at 0-100,
            // 10-20 and 105-150 s, the second overlaps the first by 90 s, and the third is a hole
            // of 5 s after the first, not of 85 s after the second.
            if (!latest || files[i].end > files[*latest].end) latest = i;
        }
    }

    // The converting files by start time, for the band totals and the usual settings.
    std::vector<size_t> converting;
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].converts()) converting.push_back(i);
    // The listing is in time order only within a folder, so the whole campaign needs its own order
    // by start. Equal starts keep the listing's order.
    std::stable_sort(converting.begin(), converting.end(),
                     [&](size_t a, size_t b) { return files[a].start < files[b].start; });

    survey.bands.clear();
    for (int32_t code = 0; code < rate_code_values; ++code) {
        BandSummary band{code, 0, 0, 0.0};
        for (const size_t i : converting) {
            const BandTally& t = files[i].bands[static_cast<size_t>(code)];
            // Only blocks sent count here: a band whose blocks in this file were all passed over
            // does not add to the band's files.
            if (t.blocks == 0) continue;
            ++band.files;
            band.blocks += t.blocks;
            band.seconds += t.seconds;
        }
        if (band.files > 0) survey.bands.push_back(band);
    }

    // The most common value of each setting among `which` (in start order); of the values seen
    // most often, the earliest file's.
    const auto usual_of = [&](const std::vector<size_t>& which) {
        std::array<int64_t, all_settings.size()> usual{};
        for (size_t k = 0; k < all_settings.size(); ++k) {
            const Setting s = all_settings[k];
            std::map<int64_t, size_t> count;
            size_t best = 0;
            for (const size_t i : which) best = std::max(best, ++count[files[i].setting(s)]);
            for (const size_t i : which) {
                if (count[files[i].setting(s)] == best) {
                    usual[k] = files[i].setting(s);
                    break;
                }
            }
        }
        return usual;
    };
    survey.usual = usual_of(converting);
    // Each site (folder) has its own usual settings, and a file is compared with its site's only.
    for (SurveyFile& f : files) f.odd_settings.clear();
    for (FolderGroup& g : survey.folders) {
        std::vector<size_t> own;
        // Picking from `converting` keeps the start order, on which the tie rule of usual_of
        // depends.
        for (const size_t i : converting)
            if (i >= g.first && i < g.first + g.count) own.push_back(i);
        g.converting = own.size();
        g.usual = usual_of(own);
        for (const size_t i : own)
            for (size_t k = 0; k < all_settings.size(); ++k)
                if (files[i].setting(all_settings[k]) != g.usual[k]) files[i].odd_settings.push_back(all_settings[k]);
    }
    survey.site_differences.clear();
    for (size_t k = 0; k < all_settings.size(); ++k) {
        std::optional<int64_t> seen;
        for (const FolderGroup& g : survey.folders) {
            // A folder where nothing converts has only zeros as its usual values, which would pass
            // for a difference between sites.
            if (g.converting == 0) continue;
            // Comparing each folder with the one before is enough: if the values are not all
            // equal, some neighbouring pair differs.
            if (seen && *seen != g.usual[k]) {
                survey.site_differences.push_back(all_settings[k]);
                break;
            }
            seen = g.usual[k];
        }
    }
    add_warnings(survey);
}

std::string gains_text(int32_t gain_flags) {
    const GainFactors g = decode_gains(gain_flags);
    return formatted("E(%d,%d) H(%d,%d)", g.e_gain, g.e_factor, g.h_gain, g.h_factor);
}

std::string setting_text(Setting s, int64_t value) {
    switch (s) {
    case Setting::channels: return std::to_string(value);
    // The raw value is shown beside its decoded form, in hexadecimal with at least four digits.
    case Setting::gains: return formatted("0x%04X ", static_cast<unsigned>(value)) + gains_text(static_cast<int32_t>(value));
    case Setting::ex_dipole:
    // Dipoles are held in hundredths: 5000 is shown as 50.00.
    case Setting::ey_dipole: return formatted("%.2f", static_cast<double>(value) / 100.0);
    }
    return "";
}

std::string duration_text(double seconds) {
    const double rounded = std::round(seconds * 10.0) / 10.0;
    const auto whole = static_cast<int64_t>(rounded);
    // The seconds within the minute, with their tenth: 3723.5 gives whole 3723, less 3720, so 3.5.
    const double rest = rounded - static_cast<double>(whole - whole % 60);
    // From a day up the seconds are cut off, not rounded into the minutes: 86519 s is "1 d 00 h 01
    // min".
    if (whole >= 86400)
        return formatted("%lld d %02lld h %02lld min", static_cast<long long>(whole / 86400),
                         static_cast<long long>(whole / 3600 % 24), static_cast<long long>(whole / 60 % 60));
    if (whole >= 3600)
        return formatted("%lld h %02lld min %04.1f s", static_cast<long long>(whole / 3600),
                         static_cast<long long>(whole / 60 % 60), rest);
    if (whole >= 60) return formatted("%lld min %04.1f s", static_cast<long long>(whole / 60), rest);
    // Tests the value before rounding, so that very short spans keep four decimals: 0.0123 would
    // otherwise show as 0.0.
    if (seconds < 0.1) return formatted("%.4f s", seconds);
    return formatted("%.1f s", rounded);
}

std::string folder_label(const Survey& s, const FolderGroup& g) { return g.folder.empty() ? s.top_name : g.folder; }

std::string site_settings_text(const Survey& s, const FolderGroup& g) {
    std::string text;
    for (const Setting st : s.site_differences) {
        // The position in all_settings is also the index into `usual`. The search always finds it
        // when site_differences was filled by summarize, which takes its entries from that array.
        const size_t k = static_cast<size_t>(std::find(all_settings.begin(), all_settings.end(), st) - all_settings.begin());
        text += (text.empty() ? "" : ", ") + std::string(setting_key(st)) + " " + setting_text(st, g.usual[k]);
    }
    return text;
}

// Changes appear in the order survey_file looks for them, gains, then ex_dipole, then ey_dipole,
// and not by block number.
std::string changes_text(const SurveyFile& f) {
    std::string text;
    for (const SettingChange& c : f.changes)
        text += (text.empty() ? "" : "; ") + std::string(setting_key(c.setting)) + " from block " +
                std::to_string(c.block) + ": " + setting_text(c.setting, c.value);
    return text;
}

std::string verdict_and_warnings(const SurveyFile& f) {
    std::string text = verdict_text(f.verdict);
    for (size_t i = 0; i < f.warnings.size(); ++i)
        text += (i == 0 ? (f.warnings.size() == 1 ? "; warning: " : "; warnings: ") : "; ") + f.warnings[i].text;
    return text;
}

std::string survey_title(const Survey& s) {
    // The first ten characters of the ISO form are the date, in UTC, which can differ from the
    // local day.
    return "EH4 survey of " + s.place + ", " + iso_utc(s.time).substr(0, 10);
}

} // namespace orv::eh4_tool
