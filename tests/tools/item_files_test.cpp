// The item files: the tally of the blocks and bytes a host received (what orv-host holds
// against the verdict), the names of an item's files, and files that are never left behind
// half written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/lib/item_files.h"
#include "tools/lib/item_folder.h"

namespace orv::tools {
namespace {

HeaderInfo four_channels() {
    HeaderInfo h;
    h.magic = "<ATTITM>";
    h.channel_count = 4;
    h.start_time = 1714564800;
    for (int32_t k = 1; k <= 4; ++k) {
        ChannelInfo c;
        c.number = k;
        c.name = "c" + std::to_string(k);
        h.channels.push_back(c);
    }
    return h;
}

std::vector<GroupInfo> three_groups() {
    return {{1, "NULL", 0.5, 0, 0}, {2, "dec4", 12000, 0, 0}, {3, "dec2", 48000, 0, 0}};
}

std::vector<std::byte> zeros(int32_t channels, int32_t frames) {
    return std::vector<std::byte>(4 * static_cast<size_t>(channels) * static_cast<size_t>(frames));
}

TEST(item_record, tallies_the_blocks_received_and_the_bytes_they_stand_for) {
    struct Segment {
        int32_t group;
        int32_t frames;
    };
    struct Case {
        const char* name;
        std::vector<Segment> segments; // after the whole-file group's two frames
        int64_t blocks;
        int64_t bytes;
    };
    const Case cases[] = {
        {"no block", {}, 0, 0},
        {"one block", {{2, 6}}, 1, 14 + 2 * 4 * 6},
        {"blocks of two groups", {{2, 6}, {2, 7}, {3, 5}, {3, 3}}, 4, 4 * 14 + 2 * 4 * (6 + 7 + 5 + 3)},
        {"an empty segment is a block of a header only", {{2, 0}, {3, 1}}, 2, 2 * 14 + 2 * 4 * 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemRecord item(1, "Y0001.001", "item 1 Y0001.001", four_channels(), three_groups(), "", OutputRules{});
        std::string problem;
        ASSERT_TRUE(item.write_frames(zeros(4, 2), 4, 2, problem)) << problem;
        for (const Segment& s : c.segments) {
            ASSERT_TRUE(item.begin_segment(s.group, 1714564800, problem)) << problem;
            ASSERT_TRUE(item.write_frames(zeros(4, s.frames), 4, s.frames, problem)) << problem;
        }
        std::FILE* out = std::tmpfile();
        item.finish(true, out);
        std::fclose(out);
        EXPECT_EQ(item.received().blocks, c.blocks);
        EXPECT_EQ(item.received().bytes, c.bytes);
    }
}

TEST(item_files, are_named_and_replaced_as_their_folder_holds_them) {
    struct Case {
        const char* name;
        bool item;
        bool with_csv;
    };
    const Case cases[] = {
        {"item-1.json", true, false},      {"item-12-g3-s40.f32", true, false}, {"item-1-g2-s1.csv", false, false},
        {"item-1-g2-s1.csv", true, true},  {"item-1.json.bak", false, true},     {"item-x.json", false, true},
        {"item-2-g2.f32", false, true},    {"notes.txt", false, true},          {"item-1.json.7-0.tmp", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_item_output(c.name, c.with_csv), c.item);
    }
    test::TempDir dir;
    // A POSIX name may hold a backslash: "old\item-1.json" is no item file of this folder.
    for (const char* f : {"item-1.json", "item-9-g2-s1.f32", "item-9-g2-s1.csv", "notes.txt", "item-1.json.bak",
                          "old\\item-1.json"}) {
        std::FILE* file = std::fopen((dir / f).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    int removed = 0;
    const std::string input = dir / "item-9-g2-s1.csv";
    const ReadFiles reads(std::span(&input, 1));
    EXPECT_EQ(prepare_item_folder(dir.path(), &reads, true, true, removed).value_or(""),
              dir.path() + "/item-9-g2-s1.csv is the input file " + input + "; refusing to write over it");
    // Another run's item files are named, and kept, unless the command may replace them.
    EXPECT_EQ(prepare_item_folder(dir.path(), nullptr, false, false, removed).value_or(""),
              "holds 2 item files of an earlier run (item-1.json, item-9-g2-s1.f32); refusing to replace them "
              "(--force replaces them)");
    EXPECT_EQ(removed, 0);
    EXPECT_FALSE(prepare_item_folder(dir.path() + "/", {}, false, true, removed)) << "a trailing separator names the folder";
    EXPECT_EQ(removed, 2);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"item-1.json.bak", "item-9-g2-s1.csv", "notes.txt", "old\\item-1.json"}));
    EXPECT_EQ(prepare_item_folder(dir / "notes.txt", {}, true, true, removed).value_or(""), "exists and is not a folder");
}

TEST(item_record, leaves_no_half_written_file_when_a_file_cannot_be_made) {
    test::TempDir dir;
    // The second segment's name is taken by a folder: that file cannot be made.
    std::filesystem::create_directory(dir / "item-1-g2-s2.f32");
    ItemRecord item(1, "Y0001.001", "item 1 Y0001.001", four_channels(), three_groups(), dir.path(), OutputRules{});
    std::string problem;
    ASSERT_TRUE(item.write_frames(zeros(4, 2), 4, 2, problem));
    for (int s = 0; s < 2; ++s) {
        ASSERT_TRUE(item.begin_segment(2, 1714564800, problem));
        ASSERT_TRUE(item.write_frames(zeros(4, 3), 4, 3, problem));
    }
    std::FILE* out = std::tmpfile();
    item.finish(true, out);
    std::fclose(out);
    EXPECT_TRUE(item.output_failed());
    EXPECT_NE(item.output_problem().find("item-1-g2-s2.f32: is a folder"), std::string::npos) << item.output_problem();
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The complete files stay; the item's description, which would name the missing one, does not.
    EXPECT_EQ(left, (std::vector<std::string>{"item-1-g1-s1.f32", "item-1-g2-s1.f32", "item-1-g2-s2.f32"}));
}

} // namespace
} // namespace orv::tools
