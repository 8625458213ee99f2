// File times that look copied. An EH4 recording has no clock: the import places it in time by
// its file's last-write time, which a copy without its times (an e-mail attachment, a download,
// some copy tools) sets to the time of the copy. A time is flagged only where it cannot be the
// recorder's: in the future; inside the span of another recording of its site; one of a batch
// written seconds apart while each recording lasts minutes or more (a copy in one go); or far
// from the rest of its site's files. A recording made today is no sign of a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::tools {

enum class FileTimeIssue {
    in_future,      // after the time of the check
    copied_at_once, // one of a batch of its site's files written within copy_gap_seconds of each other, each long
    overlaps,       // its span and another recording's of its site overlap by more than overlap_tolerance_seconds
    far_from_site,  // more than site_gap_seconds from the median time of its site's files
};

// "in_future", "copied_at_once", "overlaps", "far_from_site"
[[nodiscard]] const char* file_time_issue_key(FileTimeIssue issue) noexcept;

// A file's last-write time (Unix seconds), the span its recording covers from that time on
// (seconds; 0 when unknown: then only the future and far tests apply) and its site (any
// number: files of one site are compared with each other only).
struct TimedFile {
    int64_t time = 0;
    double span = 0.0;
    size_t site = 0;
};

struct FileTimeWarning {
    size_t file = 0;          // index into the files given
    FileTimeIssue issue = FileTimeIssue::in_future;
    std::string reason;       // one line, e.g. "964 days after the median file time of its site"
};

// Two files of a site written at most this far apart, the earlier spanning copy_span_seconds
// or more, were written by a copy, not by the recorder: it cannot start a recording while the
// one before still runs.
inline constexpr int64_t copy_gap_seconds = 10;
inline constexpr double copy_span_seconds = 60.0;
// An overlap up to this long is left alone (the recorder's own clock and the import's spacing
// of blocks leave a little).
inline constexpr double overlap_tolerance_seconds = 60.0;
inline constexpr int64_t site_gap_seconds = 30 * 86400;

// Every warning for the files at the time `check_time` (Unix seconds), in file order, a file's
// warnings in the order of FileTimeIssue. The far test needs three timed files of a site or
// more (with two, neither can be told the odd one).
[[nodiscard]] std::vector<FileTimeWarning> check_file_times(std::span<const TimedFile> files, int64_t check_time);

// How to check and restore a file time, for the end of a report with warnings.
[[nodiscard]] const char* file_time_advice() noexcept;

} // namespace orv::tools
