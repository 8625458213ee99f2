// The reads the scan and the streaming choose for each layout of records: a window or a call
// per header in the scan, and which blocks of a group share one read in the streaming.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/byte_source.h"
#include "eh4/read_plan.h"
#include "eh4/scan.h"
#include "tests/eh4/eh4_test_util.h"

namespace orv {
namespace {

using test::file_of;
using test::rec;

// Memory bytes that log the length of every read.
class LoggingSource final : public ByteSource {
public:
    explicit LoggingSource(std::span<const std::byte> bytes) : inner_(bytes) {}
    int64_t size() override { return inner_.size(); }
    bool read_at(uint64_t offset, std::span<std::byte> dst) override {
        lengths.push_back(dst.size());
        return inner_.read_at(offset, dst);
    }
    std::vector<size_t> lengths;

private:
    MemorySource inner_;
};

std::vector<fixture::RecordSpec> repeated(std::vector<fixture::RecordSpec> cycle, int times) {
    std::vector<fixture::RecordSpec> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), cycle.begin(), cycle.end());
    return out;
}

TEST(read_plan, the_scan_reads_close_records_through_a_window_and_far_ones_header_by_header) {
    // Stride: header to header. The first read is always a window; after it the stride of the
    // record just read decides.
    const size_t window = long_read_bytes;
    const size_t header = record_header_bytes;
    const int32_t at_limit = static_cast<int32_t>((window_stride_limit - 14) / 2);
    const size_t stride_at_limit = 14 + 2 * static_cast<size_t>(at_limit);
    const size_t per_window = (window - header) / stride_at_limit + 1;             // whole headers in a window
    const size_t per_window_above = (window - header) / (stride_at_limit + 2) + 1;
    const auto window_then_headers = [&](size_t n) {
        std::vector<size_t> reads(n + 1, header);
        reads[0] = window;
        return reads;
    };
    const struct {
        const char* name;
        std::vector<fixture::RecordSpec> specs;
        std::vector<size_t> reads; // lengths, in order
    } cases[] = {
        // 40 x 8206 bytes: headers 1 .. 32 lie in the first window, the rest in the second.
        {"8 KiB records", repeated({rec(4, 4, 1024)}, 40), {window, 40 * 8206 - 32 * 8206}},
        // One channel of (limit - 14) / 2 samples: the longest stride the window takes.
        {"stride at the limit", repeated({rec(4, 1, at_limit)}, 20),
         {window, 20 * stride_at_limit - per_window * stride_at_limit}},
        {"stride 2 bytes above the limit", repeated({rec(4, 1, at_limit + 1)}, 20),
         window_then_headers(20 - per_window_above)},
        {"32 KiB records", repeated({rec(4, 4, 4096)}, 10), {window, header, header}},
        {"interleaved 2 and 4 KiB records", repeated({rec(6, 4, 256), rec(5, 4, 256), rec(4, 4, 512)}, 40),
         {window, 40 * 8234 - 32 * 8234}}, // cycles of 8234 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = file_of(c.specs);
        LoggingSource source(bytes);
        FileScan scan;
        ASSERT_EQ(scan_blocks(source, 1000, scan), ScanStatus::ok);
        EXPECT_EQ(scan.block_count, static_cast<int32_t>(c.specs.size()));
        EXPECT_EQ(source.lengths, c.reads);
    }
}

TEST(read_plan, the_streaming_reads_a_group_across_holes_that_cost_less_than_a_call) {
    // Every read of a group as the streaming plans it: from each taken block that the reads so
    // far do not cover. Expected: the first and last block (0-based) of each read.
    using Reads = std::vector<std::pair<size_t, size_t>>;
    const auto below_call = static_cast<int32_t>((call_cost_bytes - 28 - 1) / 2); // hole < call_cost_bytes
    const auto at_call = static_cast<int32_t>((call_cost_bytes - 28 + 1) / 2);    // hole >= call_cost_bytes
    const struct {
        const char* name;
        std::vector<fixture::RecordSpec> specs;
        GroupFilter group;
        int64_t capacity;
        Reads reads;
    } cases[] = {
        {"one band, adjacent blocks", repeated({rec(4, 4, 1024)}, 3), {4, 4}, 262144, {{0, 2}}},
        // 31 x 8206 - 14 bytes fit into 256 KiB, 32 do not.
        {"one band past the buffer", repeated({rec(4, 4, 1024)}, 40), {4, 4}, 262144, {{0, 30}, {31, 39}}},
        {"a block longer than the buffer", repeated({rec(4, 4, 1024)}, 3), {4, 4}, 4096, {{0, 0}, {1, 1}, {2, 2}}},
        {"three bands of 2 and 4 KiB: every hole below a call", repeated({rec(6, 4, 256), rec(5, 4, 256), rec(4, 4, 512)}, 4),
         {5, 4}, 262144, {{1, 10}}},
        // Holes of 8206 + 16398 + 14 = 24618 bytes cost more than a call, 2 x 8206 + 14 = 16426 less.
        {"three bands of 8 and 16 KiB, first band", repeated({rec(6, 4, 1024), rec(5, 4, 1024), rec(4, 4, 2048)}, 3),
         {6, 4}, 262144, {{0, 0}, {3, 3}, {6, 6}}},
        {"three bands of 8 and 16 KiB, last band", repeated({rec(6, 4, 1024), rec(5, 4, 1024), rec(4, 4, 2048)}, 3),
         {4, 4}, 262144, {{2, 8}}},
        {"three bands of 32 and 64 KiB, last band", repeated({rec(6, 4, 4096), rec(5, 4, 4096), rec(4, 4, 8192)}, 3),
         {4, 4}, 262144, {{2, 2}, {5, 5}, {8, 8}}},
        // One channel between the blocks, its samples chosen so that the hole (28 + 2 x samples
        // bytes) lies just below the cost of a call, or at it.
        {"hole just below a call", {rec(4, 1, 10), rec(5, 1, below_call), rec(4, 1, 10), rec(5, 1, below_call), rec(4, 1, 10)},
         {4, 1}, 262144, {{0, 4}}},
        {"hole of a call", {rec(4, 1, 10), rec(5, 1, at_call), rec(4, 1, 10), rec(5, 1, at_call), rec(4, 1, 10)},
         {4, 1}, 262144, {{0, 0}, {2, 2}, {4, 4}}},
        // Blocks of another channel count lie in the holes and are never taken.
        {"other channel counts in between", {rec(4, 4, 8), rec(4, 2, 8), rec(4, 4, 8), rec(4, 2, 8)}, {4, 4}, 262144,
         {{0, 2}}},
        {"no block of the group", repeated({rec(4, 4, 8)}, 3), {5, 4}, 262144, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = file_of(c.specs);
        MemorySource source(bytes);
        FileScan scan;
        ASSERT_EQ(scan_blocks(source, 1000, scan), ScanStatus::ok);
        const auto blocks = scan.blocks();
        Reads got;
        int64_t covered_end = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (!c.group.takes(blocks[i]) || blocks[i].data_offset < covered_end) continue;
            const PlannedRead read = plan_read(blocks, i, c.group, c.capacity);
            const BlockEntry& last = blocks[read.last];
            EXPECT_EQ(read.first, i);
            EXPECT_EQ(read.start, blocks[i].data_offset);
            EXPECT_EQ(read.end, last.data_offset + 2 * last.channel_count * last.sample_count);
            EXPECT_TRUE(c.group.takes(last));
            got.emplace_back(read.first, read.last);
            covered_end = read.end;
        }
        EXPECT_EQ(got, c.reads);
    }
}

} // namespace
} // namespace orv
