// The samples of the blocks sent and their clipping: every block whose channel count is the
// first record's, in file order, with exactly its counts, through read-ahead windows smaller
// than a header, smaller and larger than a data part; a file cut after its scan stops at the
// block that cannot be read. Samples at the int16 limits counted per channel whatever the
// length of a block (the vector loop and the values after its last whole vector).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/position_records.h"
#include "tests/support/temp_dir.h"
#include "tools/fixture/eh4_fixture.h"
#include "tools/lib/block_samples.h"
#include "tools/lib/clipping.h"
#include "tools/lib/recording.h"

namespace orv::tools {
namespace {

using test::position_value;
using test::positions;

constexpr int64_t T = 1000000000;

TEST(block_samples, every_block_sent_in_file_order_through_any_window) {
    test::TempDir dir;
    const std::string path = dir / "Y0001.001";
    // 4-channel blocks sent; 2-channel ones passed over; a block of one frame; a data part of
    // 24000 bytes, longer than every window but the default.
    const std::vector<fixture::RecordSpec> specs = {positions(4, 4, 16), positions(4, 2, 16), positions(2, 4, 1),
                                                    positions(6, 4, 3000), positions(4, 2, 5), positions(4, 4, 7),
                                                    positions(4, 4, 16)};
    ASSERT_TRUE(test::write_recording(path, specs, T));
    struct WindowCase {
        const char* name;
        size_t bytes; // 0: read_blocks_sent sizes it
    };
    const WindowCase windows[] = {{"the default window", 0},
                                  {"a window smaller than a record header", 8},
                                  {"a window of a few small records", 300},
                                  {"a window smaller than the long data part", 4096}};
    for (const WindowCase& w : windows) {
        SCOPED_TRACE(w.name);
        Recording r;
        ASSERT_FALSE(load_recording(path, r).has_value());
        std::vector<std::byte> window(w.bytes);
        std::vector<int64_t> records;
        bool exact = true;
        const auto problem = read_blocks_sent(r, window, [&](const BlockEntry& b, std::span<const int16_t> samples) {
            const auto record = static_cast<int64_t>(&b - r.scan.blocks().data());
            records.push_back(record);
            if (samples.size() != static_cast<size_t>(b.sample_count) * static_cast<size_t>(b.channel_count)) exact = false;
            for (size_t i = 0; exact && i < samples.size(); ++i)
                exact = samples[i] == position_value(record, static_cast<int32_t>(i / 4), static_cast<int32_t>(i % 4));
        });
        EXPECT_FALSE(problem.has_value()) << *problem;
        EXPECT_EQ(records, (std::vector<int64_t>{0, 2, 3, 5, 6}));
        EXPECT_TRUE(exact) << "a sample of another record, frame or channel";
        EXPECT_EQ(window.size(), w.bytes == 0 ? block_samples_window_bytes : w.bytes);
    }
}

TEST(block_samples, a_file_cut_after_its_scan_stops_at_the_block_that_cannot_be_read) {
    test::TempDir dir;
    const std::string path = dir / "Y0001.001";
    ASSERT_TRUE(test::write_recording(path, {positions(4, 4, 16), positions(4, 4, 16), positions(4, 4, 16)}, T));
    Recording r;
    ASSERT_FALSE(load_recording(path, r).has_value());
    std::filesystem::resize_file(path, 14 + 128 + 14 + 100); // the second data part cut
    std::vector<std::byte> window(64);
    int visited = 0;
    const auto problem = read_blocks_sent(r, window, [&](const BlockEntry&, std::span<const int16_t>) { ++visited; });
    EXPECT_EQ(problem.value_or(""), "block 2 at offset 142 cannot be read");
    EXPECT_EQ(visited, 1);
}

TEST(clipping, counts_each_channel_at_either_limit_whatever_the_block_length) {
    struct Mark {
        int32_t frame; // from the end of the block when negative
        int32_t channel;
        int16_t value;
    };
    struct Case {
        const char* name;
        int32_t channels;
        std::vector<Mark> marks;
    };
    const Case cases[] = {
        {"no sample at a limit", 4, {}},
        {"values next to the limits are not clipped", 4, {{0, 1, -32767}, {-1, 2, 32766}}},
        {"-32768 in the first frame", 4, {{0, 0, INT16_MIN}}},
        {"32767 in the last frame, after the last whole vector", 3, {{-1, 2, INT16_MAX}}},
        {"both limits on several channels", 4, {{0, 1, INT16_MIN}, {1, 1, INT16_MAX}, {-1, 3, INT16_MIN}}},
        {"sixteen channels, the last one clipped", 16, {{0, 15, INT16_MAX}, {-1, 15, INT16_MAX}}},
        {"one channel", 1, {{0, 0, INT16_MIN}, {-1, 0, INT16_MAX}}},
    };
    for (const Case& c : cases) {
        for (int32_t frames = 1; frames <= 21; frames += 4) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(frames) + " frames");
            const auto n = static_cast<size_t>(c.channels);
            // And a sample more where that is not a whole frame: never counted.
            std::vector<int16_t> samples(static_cast<size_t>(frames) * n + (n > 1 ? 1 : 0), 100);
            if (n > 1) samples.back() = INT16_MIN;
            for (const Mark& m : c.marks) {
                const int32_t frame = m.frame < 0 ? frames + m.frame : m.frame;
                if (frame >= frames) continue; // a block too short for this mark
                samples[static_cast<size_t>(frame) * n + static_cast<size_t>(m.channel)] = m.value;
            }
            // Sample by sample, over the whole frames.
            std::vector<ChannelClipping> want(n);
            for (size_t i = 0; i < static_cast<size_t>(frames) * n; ++i) {
                want[i % n].at_min += samples[i] == INT16_MIN ? 1 : 0;
                want[i % n].at_max += samples[i] == INT16_MAX ? 1 : 0;
            }
            Clipping clipping(c.channels);
            clipping.add(samples);
            clipping.add(samples); // a second block adds to the first
            ASSERT_EQ(clipping.channels.size(), n);
            EXPECT_EQ(clipping.samples_per_channel, 2 * frames);
            bool any = false;
            for (size_t k = 0; k < n; ++k) {
                SCOPED_TRACE("channel " + std::to_string(k + 1));
                EXPECT_EQ(clipping.channels[k].at_min, 2 * want[k].at_min);
                EXPECT_EQ(clipping.channels[k].at_max, 2 * want[k].at_max);
                EXPECT_DOUBLE_EQ(clipping.share(k), static_cast<double>(want[k].at_limits()) / frames);
                any |= want[k].at_limits() > 0;
            }
            EXPECT_EQ(clipping.any(), any);
        }
    }
}

} // namespace
} // namespace orv::tools
