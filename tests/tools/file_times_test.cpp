// File times that look copied: in the future, overlapping another recording of the site, a
// batch written seconds apart, or far from the rest of the site, each with a reason that says
// by how much; and what a field crew's ordinary days leave alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "tools/lib/file_times.h"

namespace orv::tools {
namespace {

constexpr int64_t hour = 3600;
constexpr int64_t day = 86400;

TEST(file_times, copied_times_are_told_from_a_crews_ordinary_days) {
    const int64_t now = 1800000000; // an evening
    const int64_t morning = now - 11 * hour;
    const int64_t campaign = now - 400 * day;
    using I = FileTimeIssue;
    struct Case {
        const char* name;
        std::vector<TimedFile> files;
        std::vector<std::pair<size_t, FileTimeIssue>> expected;
    };
    const Case cases[] = {
        // Recorded since the morning, the last ending an hour before the check: nothing is odd.
        {"a day's recordings checked that evening",
         {{morning, 3000}, {morning + hour, 3000}, {morning + 2 * hour, 3000}, {now - 3 * hour, 7000}, {now - 2 * 60, 60}},
         {}},
        // A card copied without its times: each file dated to the end of its copy, seconds apart.
        {"a card copied without times",
         {{now - 300, 3600}, {now - 296, 3600}, {now - 291, 7200}, {now - 285, 1800}},
         {{0, I::copied_at_once}, {1, I::copied_at_once}, {2, I::copied_at_once}, {3, I::copied_at_once}}},
        // One file touched: dated into the recording after it.
        {"one file touched into another's span",
         {{campaign, 3000}, {campaign + hour + 600, 3000}, {campaign + hour, 3000}},
         {{1, I::overlaps}, {2, I::overlaps}}},
        // One file touched at the check, long after the campaign.
        {"one file touched months later",
         {{campaign, 3000}, {campaign + hour, 3000}, {now - 60, 3000}, {campaign + 2 * hour, 3000}},
         {{2, I::far_from_site}}},
        {"a site recorded over two weeks",
         {{campaign, 3000}, {campaign + 3 * day, 3000}, {campaign + 7 * day, 3000}, {campaign + 10 * day, 3000},
          {campaign + 14 * day, 3000}},
         {}},
        // Two sites recorded at one time (a remote reference): each is compared with its own.
        {"two sites at the same time",
         {{campaign, 3000, 0}, {campaign + 2, 3000, 1}, {campaign + hour, 3000, 0}, {campaign + hour + 1, 3000, 1}},
         {}},
        {"in the future", {{now + 10, 60}}, {{0, I::in_future}}},
        // Short recordings written seconds apart, and overlaps of less than a minute, can be the recorder's.
        {"short files seconds apart", {{campaign, 5}, {campaign + 6, 5}, {campaign + 12, 5}}, {}},
        {"an overlap of seconds", {{campaign, 3000}, {campaign + 2970, 3000}}, {}},
        {"an old copy far from the rest",
         {{campaign, 60}, {campaign + hour, 60}, {campaign + 100 * day, 60}},
         {{2, I::far_from_site}}},
        {"two files cannot tell", {{campaign, 60}, {campaign - 900 * day, 60}}, {}},
        {"spans unknown: the future and far tests only",
         {{campaign, 0}, {campaign, 0}, {campaign + 2, 0}, {now + day, 0}},
         {{3, I::in_future}, {3, I::far_from_site}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto warnings = check_file_times(c.files, now);
        std::vector<std::pair<size_t, FileTimeIssue>> got;
        for (const auto& w : warnings) {
            got.emplace_back(w.file, w.issue);
            EXPECT_FALSE(w.reason.empty());
        }
        EXPECT_EQ(got, c.expected);
    }
    const auto far = check_file_times(std::vector<TimedFile>{{campaign, 60}, {campaign + hour, 60}, {campaign + hour + 964 * day, 60}},
                                      campaign + 1000 * day);
    ASSERT_EQ(far.size(), 1u);
    EXPECT_EQ(far[0].reason, "964 days after the median file time of its site");
    const auto copy = check_file_times(std::vector<TimedFile>{{now - 9, 600}, {now, 600}}, now);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].reason, "written within 9 s of 1 other file of its site, though each recording lasts minutes "
                              "or more (a copy in one go?)");
    const auto overlap = check_file_times(std::vector<TimedFile>{{campaign, 3000}, {campaign + 1200, 600}}, now);
    ASSERT_EQ(overlap.size(), 2u);
    EXPECT_EQ(overlap[1].reason, "its span overlaps another recording of its site by 10 minutes");
}

} // namespace
} // namespace orv::tools
