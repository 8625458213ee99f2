// Rate groups: distinct codes lowest rate first, their rates and four-character names.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_source.h"
#include "eh4/rate_groups.h"
#include "eh4/scan.h"
#include "tests/eh4/eh4_test_util.h"

namespace orv {
namespace {

RateGroups groups_of(const std::vector<int32_t>& codes_in_file_order, int32_t channels_of_later = 4) {
    std::vector<fixture::RecordSpec> specs;
    for (size_t i = 0; i < codes_in_file_order.size(); ++i)
        specs.push_back(rec(codes_in_file_order[i], i == 0 ? 4 : channels_of_later, 2));
    const auto bytes = test::file_of(specs);
    MemorySource source(bytes);
    FileScan scan;
    EXPECT_EQ(scan_blocks(source, 1000, scan), ScanStatus::ok);
    EXPECT_EQ(scan.block_count, static_cast<int32_t>(codes_in_file_order.size()));
    RateGroups groups;
    form_rate_groups(scan.rate_codes(), scan.item_rate, groups);
    EXPECT_EQ(groups.group_rates[0], scan.item_rate);
    return groups;
}

std::vector<int32_t> codes_of(const RateGroups& g) {
    return {g.group_codes.begin(), g.group_codes.begin() + (g.group_count - 1)};
}
std::string names_of(const RateGroups& g) {
    return {g.group_names.data(), g.group_names.data() + 4 * static_cast<size_t>(g.group_count)};
}

struct GroupCase {
    const char* name;
    std::vector<int32_t> file_codes;
    std::vector<int32_t> group_codes;
    std::string names;
    std::vector<double> rates; // groups 2 ..
};

TEST(eh4_rate_groups, sorts_distinct_codes_lowest_rate_first) {
    const GroupCase cases[] = {
        {"3, 5, 3, 1", {3, 5, 3, 1}, {5, 3, 1}, "NULLdec5dec3dec1", {6000.0, 24000.0, 96000.0}},
        {"one code", {4, 4, 4}, {4}, "NULLdec4", {12000.0}},
        {"codes already descending", {9, 6, 2, 0}, {9, 6, 2, 0}, "NULLdec9dec6dec2dec0", {375.0, 3000.0, 48000.0, 192000.0}},
        {"codes ascending", {0, 2, 6, 9}, {9, 6, 2, 0}, "NULLdec9dec6dec2dec0", {375.0, 3000.0, 48000.0, 192000.0}},
        {"repeats far apart", {1, 7, 1, 7, 1, 0}, {7, 1, 0}, "NULLdec7dec1dec0", {1500.0, 96000.0, 192000.0}},
        {"codes 10 and over", {10, 20, 9, 15}, {20, 15, 10, 9}, "NULLde20de15de10dec9",
         {0.18310546875, 5.859375, 187.5, 375.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RateGroups g = groups_of(c.file_codes);
        EXPECT_EQ(g.group_count, static_cast<int32_t>(c.group_codes.size()) + 1);
        EXPECT_EQ(codes_of(g), c.group_codes);
        EXPECT_EQ(names_of(g), c.names);
        for (size_t k = 0; k < c.rates.size(); ++k) EXPECT_EQ(g.group_rates[k + 1], c.rates[k]) << "group " << k + 2;
    }
}

TEST(eh4_rate_groups, a_block_of_another_channel_count_still_declares_its_rate) {
    const RateGroups g = groups_of({4, 2}, 2);
    EXPECT_EQ(codes_of(g), (std::vector<int32_t>{4, 2}));
}

TEST(eh4_rate_groups, a_file_with_all_21_codes_gets_22_distinct_groups) {
    std::vector<int32_t> file_codes;
    for (int32_t i = 0; i < 21; ++i) file_codes.push_back((i * 8) % 21); // every code once, shuffled
    file_codes.push_back(13);
    const RateGroups g = groups_of(file_codes);
    ASSERT_EQ(g.group_count, 22);
    std::vector<int32_t> descending;
    for (int32_t c = 20; c >= 0; --c) descending.push_back(c);
    EXPECT_EQ(codes_of(g), descending);

    const std::string names = names_of(g);
    std::set<std::string> distinct;
    for (size_t k = 0; k < 22; ++k) distinct.insert(names.substr(4 * k, 4));
    EXPECT_EQ(distinct.size(), 22u);
    EXPECT_EQ(names.substr(0, 4), "NULL");
    EXPECT_EQ(names.substr(4, 4), "de20");
    EXPECT_EQ(names.substr(4 * 11, 4), "de10");
    EXPECT_EQ(names.substr(4 * 12, 4), "dec9");
    EXPECT_EQ(names.substr(4 * 21, 4), "dec0");
    for (char ch : names) EXPECT_NE(ch, '\0');
    for (size_t k = 2; k < 22; ++k) EXPECT_LT(g.group_rates[k - 1], g.group_rates[k]) << "group " << k + 1;
    EXPECT_EQ(g.group_rates[1], 0.18310546875);
    EXPECT_EQ(g.group_rates[21], 192000.0);
}

TEST(eh4_rate_groups, names_every_code) {
    const struct {
        int32_t code;
        const char* name;
    } cases[] = {{0, "dec0"}, {5, "dec5"}, {9, "dec9"}, {10, "de10"}, {11, "de11"}, {20, "de20"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = group_name_of_code(c.code);
        EXPECT_EQ(std::string(n.begin(), n.end()), c.name);
    }
}

} // namespace
} // namespace orv
