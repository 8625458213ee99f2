// File times that look copied.
#include "tools/lib/file_times.h"

#include <algorithm>

namespace orv::tools {
namespace {

std::string span_text(int64_t seconds) {
    if (seconds >= 2 * 86400) return std::to_string(seconds / 86400) + " days";
    if (seconds >= 2 * 3600) return std::to_string(seconds / 3600) + " hours";
    if (seconds >= 120) return std::to_string(seconds / 60) + " minutes";
    return std::to_string(seconds) + " s";
}

} // namespace

const char* file_time_issue_key(FileTimeIssue issue) noexcept {
    switch (issue) {
    case FileTimeIssue::in_future: return "in_future";
    case FileTimeIssue::near_check: return "near_check";
    case FileTimeIssue::far_from_campaign: return "far_from_campaign";
    }
    return "unknown";
}

std::vector<FileTimeWarning> check_file_times(std::span<const int64_t> times, int64_t check_time) {
    std::vector<FileTimeWarning> warnings;
    int64_t median = 0;
    const bool campaign = times.size() >= 3;
    if (campaign) {
        std::vector<int64_t> sorted(times.begin(), times.end());
        std::sort(sorted.begin(), sorted.end());
        // The lower middle for an even count: a whole second, and one of the files' own times.
        median = sorted[(sorted.size() - 1) / 2];
    }
    for (size_t i = 0; i < times.size(); ++i) {
        const int64_t t = times[i];
        if (t > check_time)
            warnings.push_back({i, FileTimeIssue::in_future, span_text(t - check_time) + " in the future"});
        else if (check_time - t < near_check_seconds)
            warnings.push_back({i, FileTimeIssue::near_check, span_text(check_time - t) + " before now (a copy made today?)"});
        if (campaign && (t - median > campaign_gap_seconds || median - t > campaign_gap_seconds))
            warnings.push_back({i, FileTimeIssue::far_from_campaign,
                                span_text(t > median ? t - median : median - t) +
                                    (t > median ? " after" : " before") + " the campaign's median file time"});
    }
    return warnings;
}

const char* file_time_advice() noexcept {
    return "a recording is placed in time by its file's last-write time; a copy that did not keep it "
           "dates the file to the copy. Compare with the field notes, and restore the time from the "
           "original card (for example: touch -r ORIGINAL COPY, or on Windows copy with robocopy /COPY:DAT).";
}

} // namespace orv::tools
