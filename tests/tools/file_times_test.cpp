// File times that look copied: in the future, within a day of the check, or far from the rest
// of the campaign, each with a reason that says by how much.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "tools/lib/file_times.h"

namespace orv::tools {
namespace {

TEST(file_times, copied_times_are_told_apart) {
    const int64_t now = 1800000000;
    const int64_t day = 86400;
    const int64_t campaign = now - 400 * day;
    struct Case {
        const char* name;
        std::vector<int64_t> times;
        std::vector<std::pair<size_t, FileTimeIssue>> expected;
    };
    const Case cases[] = {
        {"a clean campaign", {campaign, campaign + 3600, campaign + 7200}, {}},
        {"in the future", {now + 10}, {{0, FileTimeIssue::in_future}}},
        {"copied today", {now - 3600}, {{0, FileTimeIssue::near_check}}},
        {"a day and a second ago", {now - day - 1}, {}},
        {"one file copied, among others",
         {campaign, campaign + 3600, now - 60, campaign + 7200},
         {{2, FileTimeIssue::near_check}, {2, FileTimeIssue::far_from_campaign}}},
        {"an old copy far from the rest",
         {campaign, campaign + 3600, campaign + 100 * day},
         {{2, FileTimeIssue::far_from_campaign}}},
        {"two files cannot tell", {campaign, campaign - 900 * day}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto warnings = check_file_times(c.times, now);
        std::vector<std::pair<size_t, FileTimeIssue>> got;
        for (const auto& w : warnings) {
            got.emplace_back(w.file, w.issue);
            EXPECT_FALSE(w.reason.empty());
        }
        EXPECT_EQ(got, c.expected);
    }
    const auto far =
        check_file_times(std::vector<int64_t>{campaign, campaign, campaign + 964 * day}, campaign + 1000 * day);
    ASSERT_EQ(far.size(), 1u);
    EXPECT_EQ(far[0].reason, "964 days after the campaign's median file time");
}

} // namespace
} // namespace orv::tools
