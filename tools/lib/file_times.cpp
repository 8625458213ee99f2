// File times that look copied.
#include "tools/lib/file_times.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>

namespace orv::tools {
namespace {

std::string span_text(double seconds) {
    const auto s = static_cast<int64_t>(seconds);
    if (s >= 2 * 86400) return std::to_string(s / 86400) + " days";
    if (s >= 2 * 3600) return std::to_string(s / 3600) + " hours";
    if (s >= 120) return std::to_string(s / 60) + " minutes";
    return std::to_string(s) + " s";
}

struct Found {
    std::optional<std::string> copied, overlap, far;
};

// The tests of one site's files (indices into `files`).
void check_site(std::span<const TimedFile> files, const std::vector<size_t>& site, std::vector<Found>& found) {
    std::vector<size_t> order = site;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return files[a].time < files[b].time; });

    // Batches: consecutive files written within copy_gap_seconds of each other, the earlier long.
    std::vector<size_t> batch(order.size());
    std::iota(batch.begin(), batch.end(), size_t{0});
    for (size_t k = 1; k < order.size(); ++k) {
        const TimedFile& a = files[order[k - 1]];
        const TimedFile& b = files[order[k]];
        if (b.time - a.time <= copy_gap_seconds && a.span >= copy_span_seconds) batch[k] = batch[k - 1];
    }
    std::map<size_t, std::pair<size_t, int64_t>> batches; // first -> (count, spread in seconds)
    for (size_t k = 0; k < order.size(); ++k) {
        auto& [count, spread] = batches[batch[k]];
        ++count;
        spread = files[order[k]].time - files[order[batch[k]]].time;
    }
    for (size_t k = 0; k < order.size(); ++k) {
        const auto [count, spread] = batches[batch[k]];
        if (count < 2) continue;
        found[order[k]].copied = "written within " + span_text(static_cast<double>(spread)) + " of " +
                                 std::to_string(count - 1) + (count == 2 ? " other file" : " other files") +
                                 " of its site, though each recording lasts minutes or more (a copy in one go?)";
    }

    // Overlaps beyond the tolerance, outside a batch (which says it already): the longest of each file.
    std::vector<double> longest(order.size(), 0.0);
    for (size_t k = 0; k < order.size(); ++k) {
        const TimedFile& a = files[order[k]];
        for (size_t m = k + 1; m < order.size(); ++m) {
            const TimedFile& b = files[order[m]];
            if (static_cast<double>(b.time) >= static_cast<double>(a.time) + a.span) break;
            if (batch[k] == batch[m]) continue;
            const double end = std::min(static_cast<double>(a.time) + a.span, static_cast<double>(b.time) + b.span);
            const double overlap = end - static_cast<double>(b.time);
            longest[k] = std::max(longest[k], overlap);
            longest[m] = std::max(longest[m], overlap);
        }
    }
    for (size_t k = 0; k < order.size(); ++k)
        if (longest[k] > overlap_tolerance_seconds)
            found[order[k]].overlap = "its span overlaps another recording of its site by " + span_text(longest[k]);

    if (order.size() >= 3) {
        // The lower middle for an even count: a whole second, and one of the files' own times.
        const int64_t median = files[order[(order.size() - 1) / 2]].time;
        for (const size_t i : order) {
            const int64_t t = files[i].time;
            if (t - median > site_gap_seconds || median - t > site_gap_seconds)
                found[i].far = span_text(static_cast<double>(t > median ? t - median : median - t)) +
                               (t > median ? " after" : " before") + " the median file time of its site";
        }
    }
}

} // namespace

const char* file_time_issue_key(FileTimeIssue issue) noexcept {
    switch (issue) {
    case FileTimeIssue::in_future: return "in_future";
    case FileTimeIssue::copied_at_once: return "copied_at_once";
    case FileTimeIssue::overlaps: return "overlaps";
    case FileTimeIssue::far_from_site: return "far_from_site";
    }
    return "unknown";
}

std::vector<FileTimeWarning> check_file_times(std::span<const TimedFile> files, int64_t check_time) {
    std::map<size_t, std::vector<size_t>> sites;
    for (size_t i = 0; i < files.size(); ++i) sites[files[i].site].push_back(i);
    std::vector<Found> found(files.size());
    for (const auto& [site, members] : sites) check_site(files, members, found);

    std::vector<FileTimeWarning> warnings;
    for (size_t i = 0; i < files.size(); ++i) {
        const int64_t t = files[i].time;
        if (t > check_time)
            warnings.push_back({i, FileTimeIssue::in_future, span_text(static_cast<double>(t - check_time)) + " in the future"});
        if (found[i].copied) warnings.push_back({i, FileTimeIssue::copied_at_once, *found[i].copied});
        if (found[i].overlap) warnings.push_back({i, FileTimeIssue::overlaps, *found[i].overlap});
        if (found[i].far) warnings.push_back({i, FileTimeIssue::far_from_site, *found[i].far});
    }
    return warnings;
}

const char* file_time_advice() noexcept {
#ifdef _WIN32
    return "a recording is placed in time by its file's last-write time; a copy that did not keep it "
           "dates the file to the copy. Compare with the field notes, and restore the time from the "
           "original card: copy it again with robocopy CARD FOLDER NAME /COPY:DAT, or set it in "
           "PowerShell: (Get-Item NAME).LastWriteTimeUtc = [datetime]'2024-05-01 12:00:00'.";
#else
    return "a recording is placed in time by its file's last-write time; a copy that did not keep it "
           "dates the file to the copy. Compare with the field notes, and restore the time from the "
           "original card: cp -p CARD/NAME NAME, or touch -r CARD/NAME NAME.";
#endif
}

} // namespace orv::tools
