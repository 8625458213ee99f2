// File times that look copied. An EH4 recording has no clock: the import places it in time by
// its file's last-write time, which a copy without its times (an e-mail attachment, a download,
// some copy tools) sets to the time of the copy. Such a time lies in the future, within a day
// before the check, or far from the rest of the campaign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::tools {

enum class FileTimeIssue {
    in_future,          // after the time of the check
    near_check,         // less than a day before the time of the check
    far_from_campaign,  // more than campaign_gap_seconds from the campaign's median time
};

// "in_future", "near_check", "far_from_campaign"
[[nodiscard]] const char* file_time_issue_key(FileTimeIssue issue) noexcept;

struct FileTimeWarning {
    size_t file = 0;          // index into the times given
    FileTimeIssue issue = FileTimeIssue::in_future;
    std::string reason;       // one line, e.g. "964 days after the campaign's median file time"
};

inline constexpr int64_t near_check_seconds = 86400;
inline constexpr int64_t campaign_gap_seconds = 30 * 86400;

// Every warning for the files' last-write times (Unix seconds) at the time `check_time` (Unix
// seconds), in file order, a file's warnings in the order of FileTimeIssue. The campaign test
// needs three files or more (with two, neither can be told the odd one).
[[nodiscard]] std::vector<FileTimeWarning> check_file_times(std::span<const int64_t> last_write_times,
                                                            int64_t check_time);

// How to check and restore a file time, for the end of a report with warnings.
[[nodiscard]] const char* file_time_advice() noexcept;

} // namespace orv::tools
