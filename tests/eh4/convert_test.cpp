// Item creation and streaming from bytes in memory: the host's call order, every refusal,
// read failures, the count scaling and the work arrays.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_source.h"
#include "common/memory.h"
#include "eh4/convert.h"
#include "eh4/samples.h"
#include "tests/eh4/eh4_test_util.h"
#include "tests/support/recording_host.h"

namespace orv {
namespace {

constexpr int32_t T = 1000000000;

struct Result {
    bool ok = false;
    Text512 text{};
    ConvertResult result;
};

Result convert(RecordingHost& host, ByteSource& source, int32_t file_time = T) {
    Result r;
    r.text.fill('#');
    r.result = convert_eh4_source(host, source, file_time, r.text);
    r.ok = r.result.ok();
    return r;
}
Result convert(RecordingHost& host, const std::vector<std::byte>& bytes, int32_t file_time = T) {
    MemorySource source(bytes);
    return convert(host, source, file_time);
}

bool is_blank(const Text512& t) {
    for (char c : t)
        if (c != ' ') return false;
    return true;
}

std::string text_of(const Text512& t) { return std::string(trimmed(t)); }

std::vector<float> scaled(const fixture::RecordSpec& spec, int64_t record) {
    std::vector<float> v;
    for (int32_t f = 0; f < spec.sample_count; ++f)
        for (int32_t c = 0; c < spec.channel_count; ++c)
            v.push_back(static_cast<float>(fixture::sample_of(spec, record, f, c)) * 0.30517578125f);
    return v;
}

// Frame values must match bit for bit.
void expect_bits(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << "value " << i << ": " << got[i] << " vs " << want[i];
}

const std::vector<float> whole_file_frames_4 = {0, 0, 0, 0, 1, 1, 1, 1};

TEST(eh4_convert, one_block_file) {
    const auto spec = rec(4, 4, 3);
    RecordingHost host;
    const Result r = convert(host, test::file_of({spec}));
    EXPECT_EQ(host.trace(), (Trace{"create_item 2", "write_samples 4x2", "begin_segment 2 1000000000", "write_samples 4x3"}));
    ASSERT_EQ(host.calls.size(), 4u);
    const HostCall& item = host.calls[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.header.data()), 8), "<ATTITM>");
    EXPECT_EQ(item.group_names, "NULLdec4");
    ASSERT_EQ(item.group_rates.size(), 2u);
    EXPECT_EQ(item.group_rates[0], 2.0); // a span of 0.25 ms
    EXPECT_EQ(item.group_rates[1], 12000.0);
    expect_bits(host.calls[1].values, whole_file_frames_4);
    expect_bits(host.calls[3].values, scaled(spec, 0));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(std::memcmp(r.text.data(), item_text.data(), text_chars), 0);
    EXPECT_EQ(text_of(r.text), "item 1");
}

TEST(eh4_convert, regroups_blocks_lowest_rate_first_in_file_order) {
    const std::vector<fixture::RecordSpec> specs = {rec(4, 4, 6000), rec(2, 4, 5), rec(4, 4, 7), rec(2, 4, 8)};
    RecordingHost host;
    const Result r = convert(host, test::file_of(specs));
    // Starts: T, then T + 2 after 0.5 s, T + 4 and T + 6 after blocks shorter than a second.
    EXPECT_EQ(host.trace(), (Trace{"create_item 3", "write_samples 4x2", "begin_segment 2 1000000000", "write_samples 4x6000",
                                   "begin_segment 2 1000000004", "write_samples 4x7", "begin_segment 3 1000000002",
                                   "write_samples 4x5", "begin_segment 3 1000000006", "write_samples 4x8"}));
    EXPECT_TRUE(r.ok);
}

TEST(eh4_convert, passes_over_blocks_of_another_channel_count) {
    const std::vector<fixture::RecordSpec> specs = {rec(4, 4, 3), rec(4, 2, 9), rec(2, 2, 4), rec(4, 4, 2)};
    RecordingHost host;
    const Result r = convert(host, test::file_of(specs));
    // Group 3 (code 2) holds only a two-channel block: declared, never sent.
    EXPECT_EQ(host.trace(), (Trace{"create_item 3", "write_samples 4x2", "begin_segment 2 1000000000", "write_samples 4x3",
                                   "begin_segment 2 1000000006", "write_samples 4x2"}));
    expect_bits(host.calls[5].values, scaled(specs[3], 3));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.result.block_count, 4);
    EXPECT_EQ(r.result.blocks_sent, 2);
    EXPECT_EQ(r.result.blocks_passed_over, 2);
    EXPECT_EQ(r.result.dataset_channels, 4);
    // A tool's account of the file without streaming it is the same.
    const auto bytes = test::file_of(specs);
    MemorySource source(bytes);
    FileScan scan;
    ASSERT_EQ(scan_blocks(source, T, scan), ScanStatus::ok);
    const ConvertResult expected = expected_result(scan, T);
    EXPECT_EQ(expected.blocks_sent, 2);
    EXPECT_EQ(expected.blocks_passed_over, 2);
    EXPECT_EQ(expected.status, ConvertStatus::converted);
}

struct RefusalCase {
    const char* name;
    void (*script)(RecordingHost&);
    Trace calls;
    ConvertStatus status;
    int32_t blocks_sent;
};

TEST(eh4_convert, stops_at_the_first_refusal) {
    const auto file = test::file_of({rec(4, 4, 3), rec(4, 4, 3), rec(4, 4, 3)});
    const Trace all = {"create_item 2",  "write_samples 4x2", "begin_segment 2 1000000000", "write_samples 4x3",
                       "begin_segment 2 1000000002", "write_samples 4x3", "begin_segment 2 1000000004", "write_samples 4x3"};
    const auto first = [&](size_t n) { return Trace(all.begin(), all.begin() + static_cast<ptrdiff_t>(n)); };
    const RefusalCase cases[] = {
        {"create_item refuses", [](RecordingHost& h) { h.answer(Service::create_item, 1, 1); }, first(1), ConvertStatus::item_refused, 0},
        {"create_item refuses with -1", [](RecordingHost& h) { h.answer(Service::create_item, 1, -1); }, first(1),
         ConvertStatus::item_refused, 0},
        {"item text left all blanks",
         [](RecordingHost& h) { h.write_item_text = [](char* t) { std::memset(t, ' ', 512); }; }, first(1),
         ConvertStatus::item_text_blank, 0},
        {"item text blank but for its last byte",
         [](RecordingHost& h) { h.write_item_text = [](char* t) { std::memset(t, ' ', 511); t[511] = 'x'; }; }, all,
         ConvertStatus::converted, 3},
        {"whole-file frames refused", [](RecordingHost& h) { h.answer(Service::write_samples, 1, 1); }, first(2),
         ConvertStatus::samples_refused, 0},
        {"block 2 of 3 refused", [](RecordingHost& h) { h.answer(Service::write_samples, 3, 7); }, first(6),
         ConvertStatus::samples_refused, 1},
        {"first begin_segment refused", [](RecordingHost& h) { h.answer(Service::begin_segment, 1, 1); }, first(3),
         ConvertStatus::segment_refused, 0},
        {"third begin_segment refused", [](RecordingHost& h) { h.answer(Service::begin_segment, 3, 1); }, first(7),
         ConvertStatus::segment_refused, 2},
        {"last block refused", [](RecordingHost& h) { h.answer(Service::write_samples, 4, 1); }, all,
         ConvertStatus::samples_refused, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        c.script(host);
        const Result r = convert(host, file);
        EXPECT_EQ(host.trace(), c.calls);
        EXPECT_EQ(r.result.status, c.status);
        EXPECT_EQ(r.result.blocks_sent, c.blocks_sent);
        if (r.ok) {
            EXPECT_EQ(std::memcmp(r.text.data(), item_text.data(), text_chars), 0);
        } else {
            EXPECT_TRUE(is_blank(r.text));
        }
    }
}

TEST(eh4_convert, item_text_of_zero_bytes_is_not_blank) {
    item_text.fill('\0'); // as at load
    RecordingHost host;
    host.leave_item_text = true;
    const Result r = convert(host, test::file_of({rec(4, 4, 3)}));
    EXPECT_EQ(host.count(Service::write_samples), 2);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, Text512{});
}

// Once armed (the host arms it at create_item, when the scan is over), fails the n-th read and
// every read that touches the damaged bytes [bad_from, bad_to); may be cut short.
class FailingSource final : public ByteSource {
public:
    FailingSource(std::span<const std::byte> bytes, int fail_at) : inner_(bytes), fail_at_(fail_at) {}
    void arm() { armed_ = true; }
    void truncate(int64_t size) { size_ = size; }
    void damage(int64_t from, int64_t to) { bad_from_ = from; bad_to_ = to; }
    int64_t size() override { return size_ >= 0 ? size_ : inner_.size(); }
    bool read_at(uint64_t offset, std::span<std::byte> dst) override {
        if (armed_ && ++reads_ == fail_at_) return false;
        const auto from = static_cast<int64_t>(offset);
        if (armed_ && from < bad_to_ && from + static_cast<int64_t>(dst.size()) > bad_from_) return false;
        if (size_ >= 0 && (offset > static_cast<uint64_t>(size_) || dst.size() > static_cast<uint64_t>(size_) - offset)) return false;
        return inner_.read_at(offset, dst);
    }

private:
    MemorySource inner_;
    int fail_at_;
    int reads_ = 0;
    bool armed_ = false;
    int64_t size_ = -1;
    int64_t bad_from_ = 0, bad_to_ = 0;
};

TEST(eh4_convert, a_failed_data_read_ends_the_file) {
    const std::vector<fixture::RecordSpec> specs = {rec(4, 4, 3), rec(4, 4, 5), rec(4, 4, 3)};
    const auto file = test::file_of(specs);
    const Trace upto_block2 = {"create_item 2", "write_samples 4x2", "begin_segment 2 1000000000", "write_samples 4x3",
                               "begin_segment 2 1000000002"};
    const Trace upto_block3 = {"create_item 2", "write_samples 4x2", "begin_segment 2 1000000000", "write_samples 4x3",
                               "begin_segment 2 1000000002", "write_samples 4x5", "begin_segment 2 1000000004"};
    Trace every_block = upto_block3;
    every_block.push_back("write_samples 4x3");
    // Data parts: block 1 at bytes 14 .. 37, block 2 at 52 .. 91 (5 frames of 4 channels),
    // block 3 at 106 .. 129. The three blocks are first read as one run (read 1); when a run
    // cannot be read, its first block is read alone and the next read starts at the block after.
    struct ReadCase {
        const char* name;
        int fail_at;          // 0: none
        int64_t truncate_to;  // -1: keep the size
        int64_t bad_from, bad_to; // damaged bytes
        Trace calls;
        bool converts;
    } cases[] = {
        {"block 1's data part cannot be read", 0, -1, 37, 38, {"create_item 2", "write_samples 4x2", "begin_segment 2 1000000000"}, false},
        {"block 2's data part cannot be read", 0, -1, 60, 61, upto_block2, false},
        {"file shortened into block 2 after the scan", 0, 14 + 24 + 14 + 39, 0, 0, upto_block2, false},
        {"file shortened by one byte after the scan", 0, static_cast<int64_t>(file.size()) - 1, 0, 0, upto_block3, false},
        {"the run fails once, then blocks 1 and 2 .. 3 are read", 1, -1, 0, 0, every_block, true},
        {"block 3 damaged: the run fails, then block 1 alone", 2, -1, 106, 107,
         {"create_item 2", "write_samples 4x2", "begin_segment 2 1000000000"}, false},
        {"block 3 damaged: block 1 alone, then the run of 2 .. 3 fails, then block 2 alone", 3, -1, 106, 107,
         upto_block3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailingSource source(file, c.fail_at);
        source.damage(c.bad_from, c.bad_to);
        RecordingHost host;
        host.after_call = [&](const HostCall& call) {
            if (call.service != Service::create_item) return;
            source.arm();
            if (c.truncate_to >= 0) source.truncate(c.truncate_to);
        };
        const Result r = convert(host, source);
        EXPECT_EQ(host.trace(), c.calls);
        EXPECT_EQ(r.result.status, c.converts ? ConvertStatus::converted : ConvertStatus::read_failed);
        EXPECT_EQ(is_blank(r.text), !c.converts);
    }
}

TEST(eh4_convert, scales_counts_bit_exactly) {
    // Twelve values: eight through the vector loop, four through the tail.
    const int16_t counts[12] = {-32768, 16384, 1, 32767, 0, -1, 2, -2, 32767, 1, 16384, -32768};
    auto spec = rec(4, 4, 3);
    spec.rule = [&](int64_t, int32_t frame, int32_t channel) { return counts[frame * 4 + channel]; };
    RecordingHost host;
    ASSERT_TRUE(convert(host, test::file_of({spec})).ok);
    ASSERT_EQ(host.calls.size(), 4u);
    expect_bits(host.calls[3].values, {-10000.0f, 5000.0f, 0.30517578125f, 9999.6953125f, 0.0f, -0.30517578125f,
                                       0.6103515625f, -0.6103515625f, 9999.6953125f, 0.30517578125f, 5000.0f, -10000.0f});
    EXPECT_EQ(std::bit_cast<uint32_t>(count_scale), 0x3E9C4000u);
}

TEST(eh4_convert, every_conversion_path_matches_the_scalar_rule_for_every_count_and_length) {
    std::vector<int16_t> all(65536);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int16_t>(static_cast<int32_t>(i) - 32768);
    auto paths = std::vector<CountScaling>(count_scalings().begin(), count_scalings().end());
    paths.push_back({"chosen", &scale_counts});
    for (const CountScaling& path : paths) {
        SCOPED_TRACE(std::string(path.name));
        std::vector<float> out(all.size());
        path.scale(all.data(), out.data(), all.size());
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(static_cast<float>(all[i]) * 0.30517578125f)) << all[i];
        // Lengths around both vector widths, from an odd start: every value, nothing past n.
        for (size_t n = 0; n <= 35; ++n) {
            SCOPED_TRACE(std::to_string(n) + " values");
            std::vector<float> v(n + 1, -7.0f);
            path.scale(all.data() + 101, v.data(), n);
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(v[i], static_cast<float>(all[101 + i]) * 0.30517578125f);
            EXPECT_EQ(v[n], -7.0f);
        }
    }
}

TEST(eh4_convert, single_sample_blocks_still_get_two_whole_file_frames) {
    RecordingHost host;
    ASSERT_TRUE(convert(host, test::file_of({rec(0, 4, 1), rec(0, 4, 1)})).ok);
    EXPECT_EQ(host.trace(), (Trace{"create_item 2", "write_samples 4x2", "begin_segment 2 1000000000", "write_samples 4x1",
                                   "begin_segment 2 1000000002", "write_samples 4x1"}));
    expect_bits(host.calls[1].values, whole_file_frames_4);
}

TEST(eh4_convert, streams_every_sample_scaled_in_order) {
    const std::vector<fixture::RecordSpec> specs = {rec(4, 3, 50),  rec(2, 3, 9),  rec(4, 3, 1),  rec(6, 3, 300),
                                                    rec(2, 2, 3),   rec(2, 3, 17), rec(20, 3, 2), rec(6, 3, 1000)};
    const auto file = test::file_of(specs);
    const auto blocks = test::reference_scan(file, T);
    ASSERT_EQ(blocks.size(), specs.size());
    // Lowest rate first; file order within a rate; the two-channel block 5 is passed over.
    const struct {
        int32_t group;
        size_t record;
    } order[] = {{2, 6}, {3, 3}, {3, 7}, {4, 0}, {4, 2}, {5, 1}, {5, 5}};
    RecordingHost host;
    ASSERT_TRUE(convert(host, file).ok);
    ASSERT_EQ(host.calls.size(), 2 + 2 * std::size(order));
    EXPECT_EQ(host.calls[0].group_names, "NULLde20dec6dec4dec2");
    expect_bits(host.calls[1].values, {0, 0, 0, 1, 1, 1});
    for (size_t k = 0; k < std::size(order); ++k) {
        SCOPED_TRACE("block " + std::to_string(order[k].record + 1));
        const HostCall& seg = host.calls[2 + 2 * k];
        const HostCall& write = host.calls[3 + 2 * k];
        ASSERT_EQ(seg.service, Service::begin_segment);
        EXPECT_EQ(seg.group, order[k].group);
        EXPECT_EQ(seg.start_time, blocks[order[k].record].start_time);
        ASSERT_EQ(write.service, Service::write_samples);
        EXPECT_EQ(write.channels, 3);
        EXPECT_EQ(write.frames, specs[order[k].record].sample_count);
        expect_bits(write.values, scaled(specs[order[k].record], static_cast<int64_t>(order[k].record)));
    }
}

// Adjacent blocks of one rate are read together, as many as fit in a quarter of a MiB: blocks
// on both sides of a run's edge, and a block read alone after a block of another rate, still
// arrive whole and in order.
TEST(eh4_convert, reads_runs_of_adjacent_blocks_and_keeps_every_sample) {
    std::vector<fixture::RecordSpec> specs(19, rec(4, 4, 4096)); // 32 KiB each: 7 per run
    specs[11] = rec(2, 4, 100);
    const auto file = test::file_of(specs);
    struct CountingSource final : ByteSource {
        explicit CountingSource(std::span<const std::byte> b) : inner(b) {}
        int64_t size() override { return inner.size(); }
        bool read_at(uint64_t offset, std::span<std::byte> dst) override {
            reads += streaming ? 1 : 0;
            return inner.read_at(offset, dst);
        }
        MemorySource inner;
        bool streaming = false; // set at create_item, when the scan is over
        int reads = 0;
    } source(file);
    RecordingHost host;
    host.after_call = [&](const HostCall& call) { source.streaming |= call.service == Service::create_item; };
    ASSERT_TRUE(convert(host, source).ok);
    // Code 4: blocks 1 .. 7, 8 .. 11 (block 12 is of code 2), 13 .. 19; code 2: block 12.
    EXPECT_EQ(source.reads, 4);
    size_t k = 2;
    for (size_t record : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 11}) {
        SCOPED_TRACE("block " + std::to_string(record + 1));
        ASSERT_LT(k + 1, host.calls.size());
        EXPECT_EQ(host.calls[k].service, Service::begin_segment);
        expect_bits(host.calls[k + 1].values, scaled(specs[record], static_cast<int64_t>(record)));
        k += 2;
    }
    EXPECT_EQ(k, host.calls.size());
}

TEST(eh4_convert, keeps_the_work_arrays_after_a_file_that_got_past_create_item) {
    const auto file = test::file_of({rec(4, 4, 3)});
    release_work_arrays();
    {
        RecordingHost host;
        host.answer(Service::create_item, 1, 1);
        (void)convert(host, file);
        EXPECT_FALSE(work_arrays_allocated()) << "a refused item leaves the work arrays alone";
    }
    {
        RecordingHost host;
        host.answer(Service::write_samples, 1, 1);
        EXPECT_FALSE(convert(host, file).ok);
        EXPECT_TRUE(work_arrays_allocated()) << "allocated even when the whole-file frames are refused";
    }
    {
        RecordingHost host;
        EXPECT_TRUE(convert(host, file).ok);
        EXPECT_TRUE(work_arrays_allocated());
        host.answer(Service::create_item, 2, 1);
        (void)convert(host, file);
        EXPECT_TRUE(work_arrays_allocated()) << "a later refused item leaves them allocated";
    }
    release_work_arrays();
    EXPECT_FALSE(work_arrays_allocated());
    release_work_arrays(); // twice is harmless
}

TEST(eh4_convert, fails_cleanly_when_memory_cannot_be_had) {
    // Every allocation of a conversion in turn: the block table, then the work arrays.
    std::vector<fixture::RecordSpec> specs;
    for (int i = 0; i < 100; ++i) specs.push_back(rec(2 + i % 3, 4, 1 + i % 7));
    const auto file = test::file_of(specs);
    RecordingHost reference;
    ASSERT_TRUE(convert(reference, file).ok);
    const Trace full = reference.trace();
    bool reached_create_item = false;
    int64_t k = 1;
    for (; k <= 64; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        RecordingHost host;
        fail_allocation_after(k);
        const Result r = convert(host, file);
        const bool fault_left = detail::allocation_fault_countdown > 0;
        fail_allocation_after(0);
        if (fault_left) {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(host.trace(), full);
            break;
        }
        EXPECT_EQ(r.result.status, ConvertStatus::out_of_memory);
        EXPECT_TRUE(is_blank(r.text));
        EXPECT_EQ(host.count(Service::begin_segment), 0);
        const Trace got = host.trace();
        ASSERT_LE(got.size(), full.size());
        EXPECT_EQ(got, Trace(full.begin(), full.begin() + static_cast<ptrdiff_t>(got.size())));
        reached_create_item = reached_create_item || !got.empty();
    }
    EXPECT_LE(k, 64);
    EXPECT_TRUE(reached_create_item) << "no allocation failed after create_item";
}

TEST(eh4_convert, the_2038_cut_reaches_the_host) {
    RecordingHost host;
    const auto file = test::file_of({rec(10, 4, 375), rec(10, 4, 375), rec(10, 4, 375)});
    ASSERT_TRUE(convert(host, file, 2147483644).ok);
    EXPECT_EQ(host.trace(), (Trace{"create_item 2", "write_samples 4x2", "begin_segment 2 2147483644", "write_samples 4x375",
                                   "begin_segment 2 2147483647", "write_samples 4x375"}));
}

TEST(eh4_convert, rejects_files_the_scan_rejects_without_calling_the_host) {
    const struct {
        const char* name;
        std::vector<std::byte> bytes;
        int32_t file_time;
        ConvertStatus status;
    } cases[] = {
        {"13 bytes", test::cut(test::file_of({rec(4, 4, 3)}), 25), T, ConvertStatus::too_small},
        {"header alone", fixture::record_header(rec(4, 4, 3)), T, ConvertStatus::no_records},
        {"first record has 17 channels", test::file_of({rec(4, 17, 3)}), T, ConvertStatus::no_records},
        {"no file time", test::file_of({rec(4, 4, 3)}), 0, ConvertStatus::no_file_time},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        const Result r = convert(host, c.bytes, c.file_time);
        EXPECT_TRUE(host.calls.empty());
        EXPECT_EQ(r.result.status, c.status);
        EXPECT_TRUE(is_blank(r.text));
    }
}

} // namespace
} // namespace orv
