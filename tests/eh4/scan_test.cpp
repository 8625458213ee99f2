// The record rules and the file scan: where the usable part of a file ends, what each block
// keeps, start times, the 2038 limit, allocation failure and the read-ahead window.
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_source.h"
#include "common/memory.h"
#include "eh4/scan.h"
#include "tests/eh4/eh4_test_util.h"

namespace orv {
namespace {

using test::cut;
using test::file_of;
using test::with_tail;

constexpr int32_t T = 1000;

ScanStatus scan_bytes(const std::vector<std::byte>& bytes, FileScan& scan, int32_t file_time = T) {
    MemorySource source(bytes);
    return scan_blocks(source, file_time, scan);
}

void expect_same_blocks(std::span<const BlockEntry> got, const std::vector<BlockEntry>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i + 1));
        EXPECT_EQ(got[i].rate_code, want[i].rate_code);
        EXPECT_EQ(got[i].sample_count, want[i].sample_count);
        EXPECT_EQ(got[i].channel_count, want[i].channel_count);
        EXPECT_EQ(got[i].gain_flags, want[i].gain_flags);
        EXPECT_EQ(got[i].ex_dipole, want[i].ex_dipole);
        EXPECT_EQ(got[i].ey_dipole, want[i].ey_dipole);
        EXPECT_EQ(got[i].start_time, want[i].start_time);
        EXPECT_EQ(got[i].data_offset, want[i].data_offset);
        EXPECT_EQ(got[i].duration(), want[i].sample_count / (192000.0 / std::pow(2.0, want[i].rate_code)));
        if (::testing::Test::HasFailure()) return;
    }
}

struct EndCase {
    const char* name;
    std::vector<std::byte> bytes;
    ScanStatus status;
    int32_t blocks;
    RecordCheck reason; // why the usable part ended (valid: end of file or short tail)
};

TEST(eh4_scan, finds_where_the_usable_part_ends) {
    const auto good = rec(4, 4, 3);
    const auto one = file_of({good});
    const EndCase cases[] = {
        {"empty file", {}, ScanStatus::too_small, 0, RecordCheck::valid},
        {"13 bytes", cut(one, one.size() - 13), ScanStatus::too_small, 0, RecordCheck::valid},
        {"exactly 14 bytes: a header alone", fixture::record_header(good), ScanStatus::no_records, 0, RecordCheck::past_end},
        {"first record with sample count 0", file_of({rec(4, 4, 0), good}), ScanStatus::no_records, 0, RecordCheck::no_samples},
        {"first record with channel count 0", file_of({rec(4, 0, 3), good}), ScanStatus::no_records, 0, RecordCheck::no_channels},
        {"first record with 17 channels", file_of({rec(4, 17, 3), good}), ScanStatus::no_records, 0, RecordCheck::too_many_channels},
        {"first record with rate code 21", file_of({rec(21, 4, 3), good}), ScanStatus::no_records, 0, RecordCheck::bad_rate_code},
        {"first record one byte short", cut(one, 1), ScanStatus::no_records, 0, RecordCheck::past_end},
        {"sample count 0 after a good record", file_of({good, rec(4, 4, 0), good}), ScanStatus::ok, 1, RecordCheck::no_samples},
        {"channel count 0 after a good record", file_of({good, rec(4, 0, 3), good}), ScanStatus::ok, 1, RecordCheck::no_channels},
        {"17 channels after two good records", file_of({good, good, rec(4, 17, 3), good}), ScanStatus::ok, 2, RecordCheck::too_many_channels},
        {"rate code 21 after a good record", file_of({good, rec(21, 4, 3), good}), ScanStatus::ok, 1, RecordCheck::bad_rate_code},
        {"16 channels and rate code 20 are valid", file_of({rec(20, 16, 2), rec(0, 1, 1)}), ScanStatus::ok, 2, RecordCheck::valid},
        {"last record ends on the last byte", file_of({good, rec(2, 3, 5)}), ScanStatus::ok, 2, RecordCheck::valid},
        {"last record one byte short", cut(file_of({good, rec(2, 3, 5)}), 1), ScanStatus::ok, 1, RecordCheck::past_end},
        {"last record's header cut", cut(file_of({good, rec(2, 3, 5)}), 2 * 3 * 5 + 1), ScanStatus::ok, 1, RecordCheck::valid},
        {"14 stray zero bytes read as a header", with_tail(one, 14, std::byte{0}), ScanStatus::ok, 1, RecordCheck::no_samples},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileScan scan;
        EXPECT_EQ(scan_bytes(c.bytes, scan), c.status);
        EXPECT_EQ(scan.block_count, c.blocks);
        if (c.status != ScanStatus::too_small) {
            EXPECT_EQ(scan.end.reason, c.reason);
        }
        if (c.status == ScanStatus::ok) {
            EXPECT_EQ(scan.end.offset + scan.end.ignored_bytes, static_cast<int64_t>(c.bytes.size()));
        }
    }
}

TEST(eh4_scan, ignores_one_to_thirteen_stray_bytes) {
    const auto base = file_of({rec(4, 4, 3), rec(3, 2, 7)});
    for (size_t n = 1; n <= 13; ++n) {
        SCOPED_TRACE(std::to_string(n) + " stray bytes");
        FileScan scan;
        ASSERT_EQ(scan_bytes(with_tail(base, n, std::byte{0xFF}), scan), ScanStatus::ok);
        EXPECT_EQ(scan.block_count, 2);
        EXPECT_EQ(scan.end.reason, RecordCheck::valid);
        EXPECT_EQ(scan.end.offset, static_cast<int64_t>(base.size()));
        EXPECT_EQ(scan.end.ignored_bytes, static_cast<int64_t>(n));
    }
}

TEST(eh4_scan, keeps_every_header_word_unsigned_at_its_offset) {
    auto a = rec(3, 3, 0x0103);
    a.word2 = 0x7777;
    a.gain_flags = 0x1E1F;
    a.ex_dipole = 0x0102;
    a.ey_dipole = 0xFEDC;
    auto b = rec(7, 1, 0xFFFF); // 65535 samples, not -1
    b.gain_flags = 0xFFFF;
    b.ex_dipole = 0x8000;
    const auto bytes = file_of({a, b});
    FileScan scan;
    ASSERT_EQ(scan_bytes(bytes, scan), ScanStatus::ok);
    ASSERT_EQ(scan.block_count, 2);
    const BlockEntry& x = scan.block_table[0];
    EXPECT_EQ(x.rate_code, 3);
    EXPECT_EQ(x.gain_flags, 0x1E1F);
    EXPECT_EQ(x.ex_dipole, 0x0102);
    EXPECT_EQ(x.ey_dipole, 0xFEDC);
    EXPECT_EQ(x.sample_count, 259);
    EXPECT_EQ(x.channel_count, 3);
    EXPECT_EQ(x.data_offset, 14);
    const BlockEntry& y = scan.block_table[1];
    EXPECT_EQ(y.sample_count, 65535);
    EXPECT_EQ(y.gain_flags, 65535);
    EXPECT_EQ(y.ex_dipole, 32768);
    EXPECT_EQ(y.data_offset, 14 + 2 * 3 * 259 + 14);
    EXPECT_EQ(y.duration(), 65535.0 / 1500.0);
    EXPECT_EQ(scan.max_samples, 65535);
    EXPECT_EQ(static_cast<size_t>(y.data_offset + 2 * 65535), bytes.size());
}

TEST(eh4_scan, takes_channels_from_the_first_block_and_samples_from_all) {
    // The later two-channel block is still a block; its larger count sets max_samples.
    FileScan scan;
    ASSERT_EQ(scan_bytes(file_of({rec(4, 4, 3), rec(2, 2, 40), rec(4, 16, 5)}), scan), ScanStatus::ok);
    EXPECT_EQ(scan.block_count, 3);
    EXPECT_EQ(scan.dataset_channels, 4);
    EXPECT_EQ(scan.max_samples, 40);
    EXPECT_EQ(scan.block_table[1].channel_count, 2);
    EXPECT_EQ(scan.block_table[2].channel_count, 16);
}

struct TimeCase {
    const char* name;
    int32_t file_time;
    std::vector<fixture::RecordSpec> records;
    std::vector<int32_t> starts;
    double time_span;
    double item_rate;
};

TEST(eh4_scan, places_blocks_in_time) {
    // Durations: code 4 (12000/s) 6000 samples 0.5 s, 14400 samples 1.2 s; code 10 (187.5/s)
    // 375 samples 2.0 s. A count * 2^code just above 384000 needs code 3 or more with at most
    // 65535 samples, so the closest duration above 2.0 s is 48001 samples at code 3: 2.0000417 s.
    const TimeCase cases[] = {
        {"0.5 s: next block 2 s later", T, {rec(4, 1, 6000), rec(4, 1, 1)}, {T, T + 2}, 2.0 + 1.0 / 12000, 2.0 / (2.0 + 1.0 / 12000)},
        {"2.0 s exactly: next 3 s later", T, {rec(10, 1, 375), rec(10, 1, 375)}, {T, T + 3}, 5.0, 0.4},
        {"2.0000417 s: next 4 s later", T, {rec(3, 1, 48001), rec(3, 1, 24000)}, {T, T + 4}, 5.0, 0.4},
        {"0.5 s and 1.2 s at 1000000000", 1000000000, {rec(4, 1, 6000), rec(4, 1, 14400)}, {1000000000, 1000000002}, 3.2, 0.625},
        {"each step from the start just placed", T, {rec(10, 1, 375), rec(4, 1, 6000), rec(10, 1, 375), rec(0, 1, 1)},
         {T, T + 3, T + 5, T + 8}, 8.0 + 1.0 / 192000, 2.0 / (8.0 + 1.0 / 192000)},
        {"one 4096-sample block at code 5", T, {rec(5, 4, 4096)}, {T}, 4096.0 / 6000, 2.9296875},
        {"one sample at code 0: span below 1 ms", T, {rec(0, 4, 1)}, {T}, 1.0 / 192000, 2.0},
        {"191 samples at code 0: just below 1 ms", T, {rec(0, 1, 191)}, {T}, 191.0 / 192000, 2.0},
        {"192 samples at code 0: exactly 1 ms", T, {rec(0, 1, 192)}, {T}, 0.001, 2000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileScan scan;
        ASSERT_EQ(scan_bytes(file_of(c.records), scan, c.file_time), ScanStatus::ok);
        ASSERT_EQ(scan.block_count, static_cast<int32_t>(c.starts.size()));
        for (size_t i = 0; i < c.starts.size(); ++i) EXPECT_EQ(scan.block_table[i].start_time, c.starts[i]) << "block " << i + 1;
        EXPECT_DOUBLE_EQ(scan.time_span, c.time_span);
        EXPECT_DOUBLE_EQ(scan.item_rate, c.item_rate);
    }
}

TEST(eh4_scan, runs_of_equal_records_keep_the_ceiling_rule) {
    // Equal records repeat their step; every start must still be the rule's, also where a run
    // changes length, crosses 2^30 or is broken by a record of another duration.
    struct RunCase {
        const char* name;
        int32_t file_time;
        std::vector<fixture::RecordSpec> records;
    };
    std::vector<RunCase> cases;
    {
        RunCase c{"2.0000417 s blocks across 2^30", (1 << 30) - 40, {}};
        for (int i = 0; i < 30; ++i) c.records.push_back(rec(3, 1, 48001));
        cases.push_back(c);
    }
    {
        // Every kind after every other: a run of 2.0 s blocks after one of 2.0000417 s ends its
        // first block exactly one second short of the old step.
        RunCase c{"runs of whole, fractional and one-sample durations, in every order", 1000000000, {}};
        const fixture::RecordSpec kinds[] = {rec(10, 1, 375), rec(4, 1, 6000), rec(0, 1, 1), rec(3, 1, 48001), rec(20, 1, 1)};
        for (const auto& a : kinds)
            for (const auto& b : kinds)
                for (int i = 0; i < 6; ++i) c.records.push_back(i < 3 ? a : b);
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = file_of(c.records);
        FileScan scan;
        ASSERT_EQ(scan_bytes(bytes, scan, c.file_time), ScanStatus::ok);
        expect_same_blocks(scan.blocks(), test::reference_scan(bytes, c.file_time));
    }
}

TEST(eh4_scan, durations_use_an_exact_power_of_two) {
    FileScan scan;
    ASSERT_EQ(scan_bytes(file_of({rec(5, 1, 4096), rec(10, 1, 375), rec(20, 1, 3)}), scan), ScanStatus::ok);
    EXPECT_DOUBLE_EQ(scan.block_table[0].duration(), 0.68266666666666667);
    EXPECT_EQ(scan.block_table[1].duration(), 2.0);
    EXPECT_EQ(scan.block_table[2].duration(), 3.0 / 0.18310546875);
    EXPECT_EQ(rate_of_code(20), 0.18310546875);
    EXPECT_EQ(rate_of_code(10), 187.5);
}

struct OverflowCase {
    const char* name;
    int32_t file_time;
    std::vector<fixture::RecordSpec> records;
    std::vector<int32_t> starts; // of the blocks kept
};

TEST(eh4_scan, stops_at_the_last_block_whose_start_fits_in_32_bits) {
    // code 10 with 65535 samples lasts 349.52 s; code 10 with 375 samples 2 s.
    const OverflowCase cases[] = {
        {"long blocks near 2038", 2147483000, {rec(10, 1, 65535), rec(10, 1, 65535), rec(10, 1, 65535), rec(10, 1, 9)},
         {2147483000, 2147483351}},
        {"a start of exactly 2147483647 still fits", 2147483644, {rec(10, 1, 375), rec(10, 1, 375), rec(10, 1, 375)},
         {2147483644, 2147483647}},
        {"one second later it does not", 2147483645, {rec(10, 1, 375), rec(10, 1, 375)}, {2147483645}},
        {"the longest block at the latest file time", 2147483646, {rec(20, 16, 65535), rec(20, 16, 65535)}, {2147483646}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = file_of(c.records);
        FileScan scan;
        ASSERT_EQ(scan_bytes(bytes, scan, c.file_time), ScanStatus::ok);
        ASSERT_EQ(scan.block_count, static_cast<int32_t>(c.starts.size()));
        for (size_t i = 0; i < c.starts.size(); ++i) EXPECT_EQ(scan.block_table[i].start_time, c.starts[i]);
        EXPECT_TRUE(scan.end.start_time_overflow);
        const BlockEntry& last = scan.block_table[c.starts.size() - 1];
        EXPECT_EQ(scan.end.offset, last.data_offset + data_size_of({.sample_count = last.sample_count, .channel_count = last.channel_count}));
        EXPECT_DOUBLE_EQ(scan.time_span, (last.start_time - c.file_time) + last.duration());
        EXPECT_EQ(scan.max_samples, c.records[0].sample_count);
    }
}

TEST(eh4_scan, fails_cleanly_when_the_block_table_cannot_be_had) {
    // Whatever allocation fails, the scan says so and leaves nothing behind; once none fails
    // it gives the full table.
    std::vector<fixture::RecordSpec> specs;
    for (int i = 0; i < 300; ++i) specs.push_back(rec(i % 3, 1 + i % 4, 1 + i % 5));
    const auto bytes = file_of(specs);
    const auto want = test::reference_scan(bytes, T);
    int64_t k = 1;
    for (; k <= 64; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        fail_allocation_after(k);
        FileScan scan;
        const ScanStatus status = scan_bytes(bytes, scan);
        const bool fault_left = detail::allocation_fault_countdown > 0;
        fail_allocation_after(0);
        if (fault_left) {
            ASSERT_EQ(status, ScanStatus::ok);
            expect_same_blocks(scan.blocks(), want);
            break;
        }
        EXPECT_EQ(status, ScanStatus::out_of_memory);
        EXPECT_EQ(scan.block_count, 0);
        EXPECT_FALSE(scan.block_table);
    }
    EXPECT_GT(k, 1);
    EXPECT_LE(k, 64);
}

TEST(eh4_scan, fills_a_complete_table_in_its_first_allocation) {
    // A file of equal records fills its first reservation in place, a cut record after them
    // included (the guess is then one entry too many): one allocation, and when that one fails
    // the scan says so. A short first record makes the guess too large; the table is shrunk in
    // place without another allocation.
    std::vector<fixture::RecordSpec> equal(500, rec(3, 1, 1));
    std::vector<fixture::RecordSpec> short_first{rec(3, 1, 1)};
    for (int i = 0; i < 200; ++i) short_first.push_back(rec(3, 4, 64));
    const struct {
        const char* name;
        std::vector<std::byte> bytes;
    } cases[] = {
        {"equal records", file_of(equal)},
        {"equal records and a cut one", with_tail(file_of(equal), 24)},
        {"equal records and a cut header", with_tail(file_of(equal), 13)},
        {"a short first record", file_of(short_first)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto want = test::reference_scan(c.bytes, T);
        for (const int64_t failing : {int64_t{1}, int64_t{2}}) {
            SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
            fail_allocation_after(failing);
            FileScan scan;
            const ScanStatus status = scan_bytes(c.bytes, scan);
            const int64_t left = detail::allocation_fault_countdown;
            fail_allocation_after(0);
            if (failing == 1) {
                EXPECT_EQ(status, ScanStatus::out_of_memory);
                EXPECT_FALSE(scan.block_table);
                continue;
            }
            EXPECT_EQ(left, 1) << "one allocation";
            ASSERT_EQ(status, ScanStatus::ok);
            expect_same_blocks(scan.blocks(), want);
        }
    }
}

// Refuses every read longer than one header, so a read-ahead window can never be had.
class HeaderOnlySource final : public ByteSource {
public:
    explicit HeaderOnlySource(std::span<const std::byte> bytes) : inner_(bytes) {}
    int64_t size() override { return inner_.size(); }
    bool read_at(uint64_t offset, std::span<std::byte> dst) override {
        return dst.size() <= record_header_bytes && inner_.read_at(offset, dst);
    }

private:
    MemorySource inner_;
};

TEST(eh4_scan, a_window_shorter_than_a_header_is_refused) {
    const auto bytes = file_of({rec(4, 4, 3)});
    MemorySource source(bytes);
    std::vector<std::byte> window(13);
    FileScan scan;
    EXPECT_EQ(scan_blocks(source, T, scan, window), ScanStatus::out_of_memory);
}

TEST(eh4_scan, read_ahead_gives_the_same_table_as_header_by_header_reads) {
    std::mt19937 random(12345);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    struct FileCase {
        const char* name;
        std::vector<fixture::RecordSpec> records;
        size_t stray_bytes = 0;
    };
    std::vector<FileCase> cases;
    {
        FileCase c{"many one-sample records across windows", {}};
        for (int i = 0; i < 6000; ++i) c.records.push_back(rec(i % 21, 1, 1));
        cases.push_back(c);
    }
    {
        FileCase c{"small records of odd sizes, headers straddling window edges", {}, 9};
        for (int i = 0; i < 5000; ++i) c.records.push_back(rec(pick(0, 20), pick(1, 16), pick(1, 9)));
        cases.push_back(c);
    }
    {
        FileCase c{"large records", {}};
        for (int i = 0; i < 12; ++i) c.records.push_back(rec(pick(0, 20), 4, pick(1500, 5000)));
        cases.push_back(c);
    }
    {
        FileCase c{"small and large mixed", {}, 13};
        for (int i = 0; i < 400; ++i) {
            const bool big = pick(0, 9) == 0;
            c.records.push_back(rec(pick(0, 20), pick(1, 16), big ? pick(2000, 9000) : pick(1, 30)));
        }
        cases.push_back(c);
    }
    {
        // 262144 = 13107 * 20 + 4: the header of record 13108 starts 4 bytes before the end of
        // a full window and ends 10 bytes after it.
        FileCase c{"20-byte records, a header across the end of a full window", {}};
        for (int i = 0; i < 20000; ++i) c.records.push_back(rec(i % 3, 1, 3));
        cases.push_back(c);
    }
    {
        FileCase c{"a damaged record far beyond the first window", {}};
        for (int i = 0; i < 5000; ++i) c.records.push_back(rec(4, 2, 3));
        c.records.push_back(rec(4, 17, 3));
        c.records.push_back(rec(4, 2, 3));
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = with_tail(file_of(c.records), c.stray_bytes);
        const auto want = test::reference_scan(bytes, T);
        ASSERT_FALSE(want.empty());
        {
            SCOPED_TRACE("memory source");
            FileScan scan;
            ASSERT_EQ(scan_bytes(bytes, scan), ScanStatus::ok);
            expect_same_blocks(scan.blocks(), want);
        }
        // Windows of the caller's, exactly their size, so that a read past one is caught: every
        // way a header can lie across a window's end, with files of a few records.
        for (const size_t window_bytes : {size_t{14}, size_t{15}, size_t{20}, size_t{27}, size_t{64}, size_t{1000}}) {
            SCOPED_TRACE("window of " + std::to_string(window_bytes) + " bytes");
            std::vector<std::byte> window(window_bytes);
            MemorySource source(bytes);
            FileScan scan;
            ASSERT_EQ(scan_blocks(source, T, scan, window), ScanStatus::ok);
            expect_same_blocks(scan.blocks(), want);
        }
        {
            SCOPED_TRACE("source without read-ahead");
            HeaderOnlySource source(bytes);
            FileScan scan;
            ASSERT_EQ(scan_blocks(source, T, scan), ScanStatus::ok);
            expect_same_blocks(scan.blocks(), want);
        }
        {
            SCOPED_TRACE("last record cut short");
            const auto shorter = cut(bytes, c.stray_bytes + 1);
            FileScan scan;
            ASSERT_EQ(scan_bytes(shorter, scan), want.size() > 1 ? ScanStatus::ok : ScanStatus::no_records);
            const auto want_shorter = test::reference_scan(shorter, T);
            if (want.size() == c.records.size()) {
                EXPECT_EQ(want_shorter.size() + 1, want.size());
            }
            expect_same_blocks(scan.blocks(), want_shorter);
        }
    }
}

} // namespace
} // namespace orv
