// Fault injection over a multi-rate file: for every k, the k-th host call refuses, the k-th
// file read fails, the k-th allocation fails. Each run must fail the file cleanly (or succeed
// when k lies past the last event of a clean run), send nothing after the fault, leave no file
// open and no memory behind (LeakSanitizer in the sanitizer tree), and through the import
// driver let the batch go on with the next file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/memory.h"
#include "eh4/convert.h"
#include "interface/import_driver.h"
#include "tests/support/recording_host.h"
#include "tools/fixture/eh4_fixture.h"

namespace orv {
namespace {

using test::HostCall;
using test::RecordingHost;
using test::Service;

constexpr int32_t file_time = 1000000000;

fixture::RecordSpec rec(int32_t code, int32_t channels, int32_t samples) {
    fixture::RecordSpec s;
    s.rate_code = code;
    s.channel_count = channels;
    s.sample_count = samples;
    s.gain_flags = 0x0A05;
    s.ex_dipole = 5000;
    s.ey_dipole = 4000;
    return s;
}

// Three rates (codes 4, 2, 6) over nine records, two of them with 2 channels in a 4-channel
// file (read by the scan, never streamed).
std::vector<std::byte> multi_rate_file() {
    const std::vector<fixture::RecordSpec> specs = {rec(4, 4, 16), rec(2, 4, 8), rec(6, 4, 32),
                                                    rec(4, 4, 16), rec(4, 2, 10), rec(2, 4, 8),
                                                    rec(6, 4, 32), rec(2, 2, 5),  rec(4, 4, 16)};
    return fixture::make_file(specs);
}

// One call as a line: the service, its arguments and a digest of what it was handed.
std::string describe(const HostCall& c) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
    };
    mix(c.values.data(), c.values.size() * sizeof(float));
    mix(c.header.data(), c.header.size());
    mix(c.group_rates.data(), c.group_rates.size() * sizeof(double));
    std::string line = test::service_name(c.service);
    line += " " + std::to_string(c.channels) + "x" + std::to_string(c.frames) + " g" + std::to_string(c.group_count) +
            "/" + std::to_string(c.group) + " t" + std::to_string(c.start_time) + " " + c.group_names + " " + c.text +
            " #" + std::to_string(h);
    return line;
}
std::vector<std::string> describe(const std::vector<HostCall>& calls, size_t begin = 0, size_t end = SIZE_MAX) {
    std::vector<std::string> out;
    for (size_t i = begin; i < calls.size() && i < end; ++i) out.push_back(describe(calls[i]));
    return out;
}

// Bytes in memory whose `fail_read`-th read (1-based; 0: none) fails. Logs every read and
// how many host calls had been made when it came.
class FaultySource final : public ByteSource {
public:
    struct Read {
        uint64_t offset;
        size_t length;
        size_t host_calls;
    };
    FaultySource(std::span<const std::byte> bytes, size_t fail_read, const RecordingHost& host)
        : inner_(bytes), fail_read_(fail_read), host_(host) {}
    int64_t size() override { return inner_.size(); }
    bool read_at(uint64_t offset, std::span<std::byte> dst) override {
        reads.push_back({offset, dst.size(), host_.calls.size()});
        if (reads.size() == fail_read_) return false;
        return inner_.read_at(offset, dst);
    }
    std::vector<Read> reads;

private:
    MemorySource inner_;
    size_t fail_read_;
    const RecordingHost& host_;
};

struct Outcome {
    bool ok = false;
    std::string result; // trimmed result text
    std::vector<HostCall> calls;
    std::vector<FaultySource::Read> reads;
};

struct Faults {
    int64_t refuse_call = -1;  // 0-based index of the host call that answers `refusal`
    int32_t refusal = 1;
    bool blank_item_text = false;
    size_t fail_read = 0;      // 1-based; 0: none
    int64_t fail_allocation = 0; // 1-based; 0: none
};

Outcome convert(const std::vector<std::byte>& bytes, const Faults& f = {}) {
    RecordingHost host;
    if (f.refuse_call >= 0) host.answer_call(static_cast<size_t>(f.refuse_call), f.refusal);
    if (f.blank_item_text) host.write_item_text = [](char* t) { std::memset(t, ' ', RecordingHost::item_text_bytes); };
    FaultySource source(bytes, f.fail_read, host);
    Text512 result{};
    fail_allocation_after(f.fail_allocation);
    const bool ok = convert_eh4_source(host, source, file_time, result).ok();
    fail_allocation_after(0);
    return {ok, std::string(trimmed(result)), std::move(host.calls), std::move(source.reads)};
}

// How many allocations a clean conversion of `bytes` makes.
int64_t allocations_of(const std::vector<std::byte>& bytes) {
    constexpr int64_t plenty = int64_t{1} << 40;
    RecordingHost host;
    MemorySource source(bytes);
    Text512 result{};
    fail_allocation_after(plenty);
    (void)convert_eh4_source(host, source, file_time, result);
    const int64_t used = plenty - detail::allocation_fault_countdown;
    fail_allocation_after(0);
    return used;
}

bool is_result_bearing(Service s) {
    return s == Service::create_item || s == Service::begin_segment || s == Service::write_samples;
}

TEST(fault_injection, clean_run_of_the_multi_rate_file) {
    const Outcome clean = convert(multi_rate_file());
    ASSERT_TRUE(clean.ok);
    EXPECT_EQ(clean.result, "item 1");
    // create_item, the whole-file frames, then seven blocks of 4 channels (two 2-channel ones are passed over).
    ASSERT_EQ(clean.calls.size(), 2u + 2u * 7u);
    EXPECT_EQ(clean.calls[0].group_count, 4);
    EXPECT_EQ(clean.calls[0].group_names, "NULLdec6dec4dec2");
}

TEST(fault_injection, every_refused_host_call_fails_the_file_and_ends_the_calls) {
    const auto bytes = multi_rate_file();
    const Outcome clean = convert(bytes);
    ASSERT_TRUE(clean.ok);
    const auto expected = describe(clean.calls);
    const int32_t refusals[] = {1, -1, INT32_MIN, 0x7FFFFFFF};
    for (size_t k = 0; k <= clean.calls.size(); ++k) {
        const int32_t refusal = refusals[k % 4];
        SCOPED_TRACE("call " + std::to_string(k) + " refuses with " + std::to_string(refusal));
        ASSERT_TRUE(work_arrays_allocated()); // left by the clean run or the one before
        const Outcome run = convert(bytes, {.refuse_call = static_cast<int64_t>(k), .refusal = refusal});
        if (k == clean.calls.size()) {
            EXPECT_TRUE(run.ok);
            EXPECT_EQ(describe(run.calls), expected);
            continue;
        }
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.result, "");
        // Exactly the calls of the clean run up to and including the refused one.
        EXPECT_EQ(describe(run.calls), describe(clean.calls, 0, k + 1));
        // No read follows a refusal.
        ASSERT_FALSE(run.reads.empty());
        EXPECT_LE(run.reads.back().host_calls, k);
        if (k == 0) {
            EXPECT_TRUE(work_arrays_allocated()) << "a refused create_item leaves the work arrays alone";
        }
    }
}

TEST(fault_injection, blank_item_text_fails_the_file_before_any_sample) {
    const Outcome run = convert(multi_rate_file(), {.blank_item_text = true});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.result, "");
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0].service, Service::create_item);
}

TEST(fault_injection, every_failed_read_fails_the_file_or_ends_the_usable_part) {
    // The multi-rate file's groups are each read in one call (their holes are small); in the
    // second file records of 16 x 600 samples lie between the code-4 blocks, too far apart to
    // be read together, so each of those is a read of its own.
    const struct {
        const char* name;
        std::vector<std::byte> bytes;
    } files[] = {
        {"groups read across holes", multi_rate_file()},
        {"blocks read one by one", fixture::make_file(std::vector<fixture::RecordSpec>{
                                       rec(4, 4, 16), rec(2, 16, 600), rec(4, 4, 16), rec(2, 16, 600), rec(4, 4, 16)})},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const auto& bytes = file.bytes;
        const Outcome clean = convert(bytes);
        ASSERT_TRUE(clean.ok);
        for (size_t k = 1; k <= clean.reads.size() + 1; ++k) {
            SCOPED_TRACE("read " + std::to_string(k) + " fails");
            const Outcome run = convert(bytes, {.fail_read = k});
            if (k > clean.reads.size()) {
                EXPECT_TRUE(run.ok);
                EXPECT_EQ(describe(run.calls), describe(clean.calls));
                continue;
            }
            ASSERT_GE(run.reads.size(), k);
            const FaultySource::Read failed = run.reads[k - 1];
            if (failed.host_calls > 0) {
                // A data part, read after its block's begin_segment; the block's own bytes are
                // those of the write that follows it in the clean run.
                const HostCall& write = clean.calls.at(failed.host_calls);
                const auto block_bytes = static_cast<size_t>(2 * write.channels * write.frames);
                if (failed.length > block_bytes) {
                    // Several blocks at once: read again as the first block alone, and the file
                    // goes on as if nothing had failed.
                    ASSERT_GT(run.reads.size(), k);
                    EXPECT_EQ(run.reads[k].offset, failed.offset);
                    EXPECT_EQ(run.reads[k].length, block_bytes);
                    EXPECT_TRUE(run.ok);
                    EXPECT_EQ(describe(run.calls), describe(clean.calls));
                    continue;
                }
                // One block: the file fails right there, after that block's begin_segment.
                EXPECT_FALSE(run.ok);
                EXPECT_EQ(run.result, "");
                EXPECT_EQ(run.reads.size(), k) << "no read after the failed one";
                EXPECT_EQ(describe(run.calls), describe(clean.calls, 0, failed.host_calls));
                EXPECT_EQ(run.calls.back().service, Service::begin_segment);
                continue;
            }
            // A header: either read again or the end of the usable part at that offset, as if
            // the file ended there.
            const std::vector<std::byte> cut_there(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(failed.offset));
            const Outcome as_cut = convert(cut_there);
            const auto got = describe(run.calls);
            EXPECT_TRUE((run.ok == clean.ok && got == describe(clean.calls)) ||
                        (run.ok == as_cut.ok && got == describe(as_cut.calls)))
                << "failed read at offset " << failed.offset << " length " << failed.length;
            if (!run.ok) {
                EXPECT_EQ(run.result, "");
            }
        }
    }
}

TEST(fault_injection, every_failed_allocation_fails_the_file_before_the_samples) {
    const auto bytes = multi_rate_file();
    const Outcome clean = convert(bytes);
    const int64_t allocations = allocations_of(bytes);
    ASSERT_GE(allocations, 3); // the block table and the two work arrays at least
    for (int64_t k = 1; k <= allocations + 1; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        const Outcome run = convert(bytes, {.fail_allocation = k});
        if (k > allocations) {
            EXPECT_TRUE(run.ok);
            EXPECT_EQ(describe(run.calls), describe(clean.calls));
            continue;
        }
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.result, "");
        // Nothing is streamed without its arrays: at most the item was created.
        ASSERT_LE(run.calls.size(), 1u);
        EXPECT_EQ(describe(run.calls), describe(clean.calls, 0, run.calls.size()));
    }
}

// ---- through the import driver, with real files ----

size_t open_descriptors() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

class BatchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("orv_fault_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        prefix_ = dir_.string() + "/";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Y0001.001: the multi-rate file; Y0002.002: one block of 3 channels.
    void write_files() {
        ASSERT_TRUE(fixture::write_file(prefix_ + "Y0001.001", multi_rate_file()));
        ASSERT_TRUE(fixture::set_last_write_time(prefix_ + "Y0001.001", file_time));
        const std::vector<fixture::RecordSpec> second = {rec(3, 3, 12)};
        ASSERT_TRUE(fixture::write_file(prefix_ + "Y0002.002", fixture::make_file(second)));
        ASSERT_TRUE(fixture::set_last_write_time(prefix_ + "Y0002.002", file_time + 100));
    }

    struct Batch {
        std::vector<HostCall> calls;
        std::vector<std::string> messages;
        std::vector<std::string> callbacks; // "<count> <result text>"
    };
    static inline std::vector<std::string>* callback_log = nullptr;
    static int32_t ORV_CDECL record_callback(int32_t converted, char* text, uint32_t) {
        callback_log->push_back(std::to_string(converted) + " " + std::string(trimmed({text, text_chars})));
        return 0;
    }

    Batch run_batch(RecordingHost& host) {
        const char* names[] = {"Y0001.001", "Y0002.002"};
        ImportBatch batch;
        batch.path_prefix = prefix_.c_str();
        batch.file_count = 2;
        batch.file_names = names;
        batch.messages_on = true;
        batch.progress_callback = &record_callback;
        // One text for every item, so that a skipped first file leaves the second one's unchanged.
        host.write_item_text = [](char* t) {
            std::memset(t, ' ', RecordingHost::item_text_bytes);
            std::memcpy(t, "the item", 8);
        };
        Batch out;
        callback_log = &out.callbacks;
        run_import(host, batch);
        callback_log = nullptr;
        out.messages = host.messages();
        out.calls = host.calls;
        return out;
    }

    // The file 1 calls (between its import message and the next one), and the rest.
    static size_t second_import_at(const std::vector<HostCall>& calls) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].service == Service::show_message && calls[i].text.find("Y0002.002") != std::string::npos)
                return i;
        return calls.size();
    }

    std::filesystem::path dir_;
    std::string prefix_;
};

TEST_F(BatchFixture, a_fault_in_one_file_skips_it_and_the_batch_goes_on) {
    write_files();
    RecordingHost clean_host;
    const Batch clean = run_batch(clean_host);
    ASSERT_EQ(clean.messages, (std::vector<std::string>{"<Import file=\"Y0001.001\" />", "<Import file=\"Y0002.002\" />"}));
    ASSERT_EQ(clean.callbacks, (std::vector<std::string>{"1 the item", "2 the item"}));
    const size_t second = second_import_at(clean.calls);
    // From the second file's import message on, a faulty first file changes nothing.
    const auto clean_tail = describe(clean.calls, second);

    struct Row {
        std::string name;
        std::function<void(RecordingHost&)> arrange;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < second; ++i) {
        if (!is_result_bearing(clean.calls[i].service)) continue;
        rows.push_back({"call " + std::to_string(i) + " (" + test::service_name(clean.calls[i].service) + ") refuses",
                        [i](RecordingHost& h) { h.answer_call(i, 1); }});
    }
    const int64_t allocations = allocations_of(multi_rate_file());
    for (int64_t k = 1; k <= allocations; ++k)
        rows.push_back({"allocation " + std::to_string(k) + " fails", [k](RecordingHost&) { fail_allocation_after(k); }});
    // The file shortened while the host creates the item: the reads of the data parts from
    // record j on fail.
    const auto bytes = multi_rate_file();
    std::vector<int64_t> data_starts;
    for (int64_t p = 0; p + 14 <= static_cast<int64_t>(bytes.size());) {
        data_starts.push_back(p + 14);
        const auto u16 = [&](int64_t at) { return std::to_integer<int64_t>(bytes[at]) | std::to_integer<int64_t>(bytes[at + 1]) << 8; };
        p += 14 + 2 * u16(p + 10) * u16(p + 12);
    }
    for (size_t j = 0; j < data_starts.size(); ++j) {
        const std::string path = prefix_ + "Y0001.001";
        const int64_t keep = data_starts[j] + 1;
        rows.push_back({"shortened to " + std::to_string(keep) + " bytes while the item is created",
                        [path, keep](RecordingHost& h) {
                            h.after_call = [path, keep](const HostCall& c) {
                                if (c.service == Service::create_item && c.group_count == 4) {
                                    ASSERT_EQ(truncate(path.c_str(), keep), 0);
                                }
                            };
                        }});
    }

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_files();
        const size_t descriptors = open_descriptors();
        RecordingHost host;
        row.arrange(host);
        const Batch got = run_batch(host);
        fail_allocation_after(0);
        EXPECT_EQ(got.messages, (std::vector<std::string>{"<Import file=\"Y0001.001\" />", "<ImportFileSkip Name=\"Y0001.001\" />",
                                                          "<Import file=\"Y0002.002\" />"}));
        EXPECT_EQ(got.callbacks, (std::vector<std::string>{"1 the item"}));
        // File 1: a prefix of its clean calls, then the skip message.
        const size_t got_second = second_import_at(got.calls);
        ASSERT_GE(got_second, 2u);
        EXPECT_EQ(describe(got.calls, 0, got_second - 1), describe(clean.calls, 0, got_second - 1));
        EXPECT_EQ(describe(got.calls, got_second), clean_tail);
        // Both files closed: no descriptor left open, and the failed file can be moved and removed.
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_EQ(std::rename((prefix_ + "Y0001.001").c_str(), (prefix_ + "moved").c_str()), 0);
        EXPECT_EQ(std::remove((prefix_ + "moved").c_str()), 0);
    }
}

} // namespace
} // namespace orv
