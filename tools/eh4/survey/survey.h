// eh4 survey: every recording of a field campaign checked the way the import checks it, placed
// in time, and compared with the others: the per-file verdicts and warnings, the campaign
// summary per folder (holes and overlaps) and over all (bands, settings that differ, file times
// that look copied) and the text, JSON, CSV and HTML forms of it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "eh4/record.h"
#include "eh4/scan.h"
#include "tools/eh4/survey/survey_sketch.h"
#include "tools/lib/clipping.h"
#include "tools/lib/file_times.h"
#include "tools/lib/text_forms.h"
#include "tools/lib/verdict.h"

namespace orv::eh4_tool {

using tools::FileVerdict;
using tools::plural;
using tools::VerdictKind;

// Blocks of one rate code in one file.
struct BandTally {
    int32_t blocks = 0;       // sent to the host (the first record's channel count)
    int32_t passed_over = 0;  // another channel count: indexed, not sent
    double seconds = 0.0;     // recorded time of the blocks sent
};

// A stretch of consecutive blocks of one band in one file, for the timeline.
struct TimelineRun {
    int32_t rate_code = 0;
    bool passed_over = false;
    double start = 0.0; // Unix seconds
    double end = 0.0;
};

// Settings of a file's first record that are compared across the campaign.
enum class Setting { channels, gains, ex_dipole, ey_dipole };
inline constexpr std::array<Setting, 4> all_settings = {Setting::channels, Setting::gains, Setting::ex_dipole,
                                                        Setting::ey_dipole};
[[nodiscard]] const char* setting_key(Setting s) noexcept;

// A setting of a later block that differs from the file's first record: the item carries the
// first record's gains and dipoles for every block it is sent.
struct SettingChange {
    Setting setting = Setting::gains;
    int32_t block = 0;  // 1-based number of the first block sent with another value
    int64_t value = 0;  // that block's value
};

// What the survey points out about a file beside the verdict. A warning never changes what
// the import does with the file, nor the survey's exit status.
enum class WarningKind {
    clipped,       // samples at the int16 limits in a block sent
    file_time,     // a last-write time that looks copied
    samples_unread // the samples could not be read after the scan (the file changed?)
};
// "clipped", "file_time", "samples_unread"
[[nodiscard]] const char* warning_key(WarningKind kind) noexcept;

struct FileWarning {
    WarningKind kind = WarningKind::clipped;
    std::string text; // one line: "clipped: Hx 85960 samples (8.2 %) at the int16 limits"
    std::vector<tools::FileTimeIssue> issues; // for file_time, in the order of FileTimeIssue
};

struct SurveyFile {
    std::string path;      // as the survey opened it
    std::string shown;     // as every form lists it: relative to the surveyed folder, else as found
    std::string folder;    // the folder part of `shown` ("" for none): the group the file is listed in
    int64_t size = -1;     // bytes; -1 when unknown
    FileVerdict verdict;   // what the import does with the file
    std::optional<int64_t> time; // last-write time, Unix seconds, of any file that has one

    // The rest is set for files that convert.
    int32_t start = 0;        // Unix seconds: the file's last-write time, start of block 1
    double end = 0.0;         // end of the last block, Unix seconds
    double span = 0.0;        // seconds from the start of block 1 to the end of the last
    int32_t channels = 0;     // of the first record
    int32_t block_count = 0;  // every block, passed-over ones too
    int32_t gain_flags = 0;   // first record
    int32_t ex_dipole = 0;    // first record, hundredths
    int32_t ey_dipole = 0;
    std::array<BandTally, rate_code_values> bands{};
    std::vector<TimelineRun> runs;
    std::vector<Setting> odd_settings; // settings that differ from its site's (folder's) usual value
    std::vector<SettingChange> changes; // gains or dipoles that change inside the file, first change of each
    std::optional<tools::Clipping> clipping; // counted over the blocks sent; nothing when unread
    std::optional<std::string> samples_problem; // why the samples could not be read
    Sketch sketch;                     // the page's drawing of the blocks sent (when asked for)
    std::vector<FileWarning> warnings; // in the order of WarningKind

    // The last part of the path.
    [[nodiscard]] std::string name() const;
    [[nodiscard]] VerdictKind kind() const noexcept { return verdict.kind; }
    [[nodiscard]] bool converts() const noexcept { return verdict.converts(); }
    [[nodiscard]] bool ends_early() const noexcept { return converts() && tools::ends_early(verdict.end); }
    [[nodiscard]] int64_t setting(Setting s) const noexcept;
    [[nodiscard]] bool is_odd(Setting s) const noexcept {
        return std::find(odd_settings.begin(), odd_settings.end(), s) != odd_settings.end();
    }
};

// The gap between two consecutive files of one folder in time order.
struct Junction {
    size_t before = 0; // index into Survey::files
    size_t after = 0;
    double gap = 0.0;  // seconds from the end of `before` to the start of `after`; negative: overlap
};

struct BandSummary {
    int32_t rate_code = 0;
    int32_t files = 0;
    int64_t blocks = 0;
    double seconds = 0.0;
};

// The files of one folder, a run of Survey::files.
struct FolderGroup {
    std::string folder; // SurveyFile::folder
    size_t first = 0;   // index into Survey::files
    size_t count = 0;   // files listed in time order (name-refused ones are listed apart)
    size_t converting = 0; // of them, the files that convert
    // The site's most common value of each setting among its converting files (a tie goes to
    // the earliest file's value): its files are starred against these.
    std::array<int64_t, all_settings.size()> usual{};
};

struct Survey {
    std::string place;    // what was surveyed: the folder, or the paths given, as the title names it (UTF-8)
    std::string top_name = "."; // the files' own folder ("" in SurveyFile::folder) by its last part (UTF-8)
    int64_t time = 0;     // when the survey ran, Unix seconds
    // Grouped by folder (the surveyed folder itself first), in time order within each folder
    // (files without a last-write time after the others, by name); name-refused files last.
    std::vector<SurveyFile> files;
    std::vector<FolderGroup> folders; // of the files not name-refused, in the order of `files`
    std::vector<std::string> notes;   // paths or folders that gave no file, one line each
    size_t subfolders_skipped = 0;    // folders inside a surveyed folder left out (no --recursive)
    std::vector<BandSummary> bands;   // highest rate first
    std::vector<Junction> holes;      // within each folder
    std::vector<Junction> overlaps;
    std::array<int64_t, all_settings.size()> usual{}; // most common value of each setting over every site
    std::vector<Setting> site_differences; // settings whose usual value is not the same at every site
    // The page's quick-look curves: per site (folder, as the timeline names it), an SVG plot of
    // apparent resistivity and phase (eh4 tf's), when coil tables were given.
    std::vector<std::pair<std::string, std::string>> curves;

    [[nodiscard]] size_t count_of(VerdictKind v) const noexcept {
        return static_cast<size_t>(std::count_if(files.begin(), files.end(), [v](const SurveyFile& f) { return f.kind() == v; }));
    }
    // From the start of the earliest file that converts to the end of the last: nothing when
    // none converts.
    [[nodiscard]] std::optional<std::pair<double, double>> recorded() const noexcept;
    [[nodiscard]] size_t warned() const noexcept {
        return static_cast<size_t>(std::count_if(files.begin(), files.end(), [](const SurveyFile& f) { return !f.warnings.empty(); }));
    }
};

// Two consecutive files further apart than this leave a hole: within a file the import places
// each block one to two seconds after the end of the block before it.
inline constexpr double hole_seconds = 2.0;

// How survey_file reads a file's samples: the read-ahead window (reused from file to file) and
// whether to draw the page's sketch as well.
struct SampleReading {
    std::vector<std::byte> window;
    bool sketch = false;
    // Also given every block sent with its samples and the file's folder (SurveyFile::folder),
    // when set: the page's quick-look curves per site.
    std::function<void(const std::string& folder, const BlockEntry& block, std::span<const int16_t> samples)> also;
};

// Checks `path` as the import would and gathers what the survey reports of it: the verdict,
// the block table's facts, and, reading every sample of the blocks sent once, the clipping and
// (when asked) the sketch. `shown` is the name every form gives it.
[[nodiscard]] SurveyFile survey_file(const std::string& path, const std::string& shown, SampleReading& reading);

// Whether `a` is listed before `b`: name-refused files last, then by folder, by last-write
// time (files without one after the others) and by name.
[[nodiscard]] bool listed_before(const SurveyFile& a, const SurveyFile& b) noexcept;

// Sorts the files, groups them by folder (a folder is a site), finds the holes and overlaps
// within each folder, tallies the bands, flags every setting that differs from the most common
// value among the converting files of its folder (a tie goes to the value of the earliest
// file), tells the settings whose usual value differs between folders, and gives every file its
// warnings: clipping, and a last-write time that looks copied at `survey.time` (against the
// other files of its folder).
void summarize(Survey& survey);

// "(2,1) (1,1)" style gains of the first record: E pair, H pair.
[[nodiscard]] std::string gains_text(int32_t gain_flags);
// A setting's value as shown to people: "4", "0x0205 E(2,1) H(1,1)", "50.00".
[[nodiscard]] std::string setting_text(Setting s, int64_t value);
// "gains from block 4: 0x0205 E(20,1) H(2,1); ey_dipole from block 4: 40.00", or "".
[[nodiscard]] std::string changes_text(const SurveyFile& f);
// A folder as the listing names it: its path, or the surveyed folder's own name for "".
[[nodiscard]] std::string folder_label(const Survey& s, const FolderGroup& g);
// A site's usual value of each setting in Survey::site_differences:
// "ex_dipole 80.00, ey_dipole 75.00".
[[nodiscard]] std::string site_settings_text(const Survey& s, const FolderGroup& g);
// "1 h 02 min 03.5 s" style duration.
[[nodiscard]] std::string duration_text(double seconds);
// The verdict and the file's warnings in one line: "clean; warning: clipped: ...".
[[nodiscard]] std::string verdict_and_warnings(const SurveyFile& f);
// The survey's title: "EH4 survey of D:\MT 2024\site 3, 2026-12-22" (UTF-8).
[[nodiscard]] std::string survey_title(const Survey& s);

// How many entries of a long list every form shows before it folds the rest away.
inline constexpr size_t list_shown = 5;
// How many files the page draws a sketch of: the first that convert, in the listing's order.
inline constexpr size_t page_sketches = 200;

// The survey as text, one JSON document, CSV (one row per file) and one HTML page.
[[nodiscard]] std::string survey_text(const Survey& s);
[[nodiscard]] std::string survey_json(const Survey& s);
[[nodiscard]] std::string survey_csv(const Survey& s);
[[nodiscard]] std::string survey_html(const Survey& s);
// The bytes every page survey_html writes begins with, by which a page of an earlier run is
// told from a file of the user's.
inline constexpr std::string_view survey_page_opening =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'; img-src data:\">\n<title>";

} // namespace orv::eh4_tool
