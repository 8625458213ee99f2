// Whole imports through the DLL: the exact host-service calls for small files, the regrouping
// of blocks by rate, every host refusal, damaged and skipped files in a batch, the request's
// options, paths and names, and the scaling of the samples.
#include <windows.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness/files.h"
#include "tests/e2e/harness/plugin.h"
#include "tests/e2e/harness/recording_host.h"

namespace orv::e2e {
namespace {

using fixture::RecordSpec;

const Plugin& plugin() { return Plugin::instance(); }

constexpr int32_t file_time = 1000000000;   // 2001-09-09 01:46:40 UTC
constexpr int32_t other_time = 1100000000;
constexpr const char* context = "ctx=0x12345678";

constexpr const char* interrupt_message = "show_message <Interrupt By=\"User\" />\n";

// Every sample of record r is (r + 1) * 2048 counts, 625 * (r + 1) after scaling: the first
// value of a write names the block.
int16_t numbered_by_record(int64_t record, int32_t, int32_t) { return static_cast<int16_t>((record + 1) * 2048); }
RecordSpec block(int32_t rate_code, int32_t channels, int32_t samples) {
    return RecordSpec{.rate_code = rate_code, .channel_count = channels, .sample_count = samples,
                      .rule = numbered_by_record};
}

// The trace without the lines that start with `head`.
std::string without(const std::string& trace, const std::string& head) {
    std::istringstream in(trace);
    std::string out, line;
    while (std::getline(in, line))
        if (line.rfind(head, 0) != 0) out += line + "\n";
    return out;
}

int32_t le32_at(const std::vector<std::byte>& bytes, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= std::to_integer<uint32_t>(bytes.at(offset + i)) << (8 * i);
    return static_cast<int32_t>(v);
}

class import_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin().loaded());
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(bind(plugin(), host), 0);
    }
    void TearDown() override { EXPECT_EQ(host.trace().unused_calls(), std::vector<int>{}); }

    ImportSpec batch(std::vector<std::optional<std::string>> names) {
        return ImportSpec{.path_prefix = dir.path() + "\\", .file_names = std::move(names)};
    }
    ImportOutcome run(const ImportSpec& spec) { return run_import(plugin(), host, spec); }

    RecordingHost host;
    TempFolder dir;
};

// The first conversion of the process: item_text has never been written, its 512 zero bytes
// are not blanks, so a create_item that writes nothing still lets the file through; later a
// create_item that writes nothing leaves the text of the one before.
TEST_F(import_test, item_text_is_kept_between_files_and_starts_as_zeros) {
    const RecordSpec one[] = {block(4, 1, 1)};
    ASSERT_FALSE(dir.write_eh4("Y0001.001", one, file_time).empty());
    const struct {
        const char* name;
        RecordingHost::ItemTextWriter writer;
        std::string result_text;
    } steps[] = {
        {"never written", leave_item_text(), std::string(512, '\0')},
        {"still never written", leave_item_text(), std::string(512, '\0')},
        {"written", write_item_text("Item A"), "Item A" + std::string(506, ' ')},
        {"left as it was", leave_item_text(), "Item A" + std::string(506, ' ')},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        host.clear();
        host.item_text_writer = s.writer;
        run(batch({"Y0001.001"}));
        const auto progress = host.trace().of(slot::progress);
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_EQ(progress[0]->text, s.result_text);
    }
}

TEST_F(import_test, one_block_file_exact_calls) {
    // Frame 0 holds the extremes, frames 1 and 2 multiples of 2048 (exact after scaling).
    const int16_t counts[12] = {-32768, 16384, 1, 32767, 2048, -2048, 4096, -4096, 6144, 0, -6144, 8192};
    const RecordSpec one[] = {RecordSpec{.rate_code = 4, .channel_count = 4, .sample_count = 3,
                                         .rule = [&](int64_t, int32_t f, int32_t c) { return counts[f * 4 + c]; }}};
    ASSERT_FALSE(dir.write_eh4("Y0001.001", one, file_time).empty());
    host.reply_always(slot::import_result, 77);

    const ImportOutcome out = run(batch({"Y0001.001"}));
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.end_result, 77);
    EXPECT_EQ(host.trace().text({.max_values = 12}),
              "begin_import\n" + import_message("Y0001.001") +
                  "create_item groups=2 rates=[2 12000] names=[NULL dec4]\n"
                  "write_samples 4x2 [0 0 0 0 1 1 1 1]\n"
                  "begin_segment 2 1000000000 0 0\n"
                  "write_samples 4x3 [-10000 5000 0.30517578 9999.695 625 -625 1250 -1250 1875 0 -1875 2500]\n"
                  "progress 1 " + context + "\n"
                  "end_import\n"
                  "import_result -> 77\n");

    const Call& item = *host.trace().of(slot::create_item).at(0);
    ASSERT_EQ(item.header.size(), header_bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.header.data()), 8), "<ATTITM>");
    EXPECT_EQ(le32_at(item.header, 24), file_time); // start_time
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.header.data()) + 2046, 2), "$$");
    const Call& progress = *host.trace().of(slot::progress).at(0);
    EXPECT_EQ(progress.text, item.text); // result_text is item_text, all 512 bytes
    EXPECT_EQ(item.text, "Item 1" + std::string(506, ' '));
}

// Counts to single precision: count * 0.30517578125 in single precision, nothing clipped.
TEST_F(import_test, samples_are_scaled_in_single_precision) {
    const struct {
        const char* name;
        int16_t count;
        float value;
    } cases[] = {
        {"most negative", -32768, -10000.0f},
        {"half scale", 16384, 5000.0f},
        {"one count", 1, 0.30517578125f},
        {"minus one count", -1, -0.30517578125f},
        {"most positive (single-precision product)", 32767, 9999.6953125f},
        {"zero", 0, 0.0f},
        {"high byte only", 256, 78.125f},
        {"low byte 0xFF", 255, 77.81982421875f},
    };
    const int32_t n = static_cast<int32_t>(std::size(cases));
    const RecordSpec one[] = {RecordSpec{.rate_code = 4, .channel_count = 1, .sample_count = n,
                                         .rule = [&](int64_t, int32_t f, int32_t) { return cases[f].count; }}};
    ASSERT_FALSE(dir.write_eh4("Y0001.001", one, file_time).empty());
    run(batch({"Y0001.001"}));
    const auto writes = host.trace().of(slot::write_samples);
    ASSERT_EQ(writes.size(), 2u);
    ASSERT_EQ(writes[1]->values.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(std::bit_cast<uint32_t>(writes[1]->values[i]), std::bit_cast<uint32_t>(cases[i].value))
            << shortest(writes[1]->values[i]);
    }
}

// count * 0.30517578125 (count * 10000 / 2^15) rounded to single precision, to nearest with
// ties to even, worked out in integers: the same in whatever floating-point state it runs.
float nearest_scaled(int16_t count) {
    const uint32_t magnitude = static_cast<uint32_t>(count < 0 ? -int32_t{count} : int32_t{count}) * 10000u;
    uint32_t kept = magnitude; // at most 24 significant bits
    const int width = std::bit_width(magnitude);
    if (width > 24) {
        const int cut = width - 24;
        const uint32_t rest = magnitude & ((1u << cut) - 1);
        const uint32_t half = 1u << (cut - 1);
        uint32_t q = magnitude >> cut;
        if (rest > half || (rest == half && (q & 1u) != 0)) ++q;
        kept = q << cut;
    }
    const float value = static_cast<float>(kept) / 32768.0f; // exact: 24 bits, a power of two
    return count < 0 ? -value : value;
}

// All 65536 counts in one block, long enough for every vector path of the conversion: every
// value is compared bit for bit.
TEST_F(import_test, every_count_reaches_the_host_as_its_single_precision_product) {
    const RecordSpec all[] = {RecordSpec{.rate_code = 4, .channel_count = 2, .sample_count = 32768,
                                         .rule = [](int64_t, int32_t f, int32_t c) {
                                             return static_cast<int16_t>(2 * f + c - 32768);
                                         }}};
    ASSERT_FALSE(dir.write_eh4("Y0001.001", all, file_time).empty());
    run(batch({"Y0001.001"}));
    const auto writes = host.trace().of(slot::write_samples);
    ASSERT_EQ(writes.size(), 2u);
    ASSERT_EQ(writes[1]->values.size(), 65536u);
    size_t differ = 0;
    std::string first_few;
    for (size_t i = 0; i < 65536; ++i) {
        const auto count = static_cast<int16_t>(static_cast<int32_t>(i) - 32768);
        const float expected = nearest_scaled(count);
        ASSERT_EQ(std::bit_cast<uint32_t>(expected), std::bit_cast<uint32_t>(static_cast<float>(count) * 0.30517578125f))
            << "the test's own product of " << count;
        if (std::bit_cast<uint32_t>(writes[1]->values[i]) == std::bit_cast<uint32_t>(expected)) continue;
        if (++differ > 3) continue;
        first_few.append(" ").append(std::to_string(count)).append(" -> ").append(shortest(writes[1]->values[i]));
    }
    EXPECT_EQ(differ, 0u) << "of 65536 values differ from the round-to-nearest product, first:" << first_few;
}

// The header's item rate (2 / time span) and dipole lengths (hundredths / 100) come from
// inexact operations; the host gets their round-to-nearest values.
TEST_F(import_test, item_rate_and_dipole_lengths_are_the_round_to_nearest_values) {
    const auto with_dipoles = [](RecordSpec r, int32_t ex, int32_t ey) {
        r.ex_dipole = ex;
        r.ey_dipole = ey;
        return r;
    };
    const struct {
        const char* name;
        std::vector<RecordSpec> records;
        double span;
    } cases[] = {
        {"two blocks of 5 samples at 48 kHz, dipoles 48.01 m and 3.33 m",
         {with_dipoles(block(2, 4, 5), 4801, 333), block(2, 4, 5)}, 2.0 + 5.0 / 48000.0},
        {"three blocks of 4099 samples at 12 kHz, dipoles 0.01 m and 655.35 m",
         {with_dipoles(block(4, 4, 4099), 1, 65535), block(4, 4, 4099), block(4, 4, 4099)}, 4.0 + 4099.0 / 12000.0},
        {"one block of 7 samples at 2.9296875 Hz, dipoles 0.07 m and 12.34 m",
         {with_dipoles(block(16, 4, 7), 7, 1234)}, 7.0 / 2.9296875},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        ASSERT_FALSE(dir.write_eh4("Y0001.001", c.records, file_time).empty());
        run(batch({"Y0001.001"}));
        const auto items = host.trace().of(slot::create_item);
        ASSERT_EQ(items.size(), 1u);
        const std::vector<std::byte>& header = items[0]->header;
        ASSERT_EQ(header.size(), header_bytes);
        const double rate = 2.0 / c.span;
        double header_rate = 0.0;
        std::memcpy(&header_rate, header.data() + 16, sizeof header_rate); // real64 item_rate
        EXPECT_EQ(std::bit_cast<uint64_t>(header_rate), std::bit_cast<uint64_t>(rate)) << shortest(header_rate);
        ASSERT_FALSE(items[0]->rates.empty());
        EXPECT_EQ(std::bit_cast<uint64_t>(items[0]->rates[0]), std::bit_cast<uint64_t>(rate)) << "group 1";
        const struct {
            int channel;
            int32_t hundredths;
        } dipoles[] = {{2, c.records[0].ex_dipole}, {4, c.records[0].ey_dipole}};
        for (const auto& d : dipoles) {
            float metres = 0.0f;
            std::memcpy(&metres, header.data() + 54 * d.channel + 34 + 6, sizeof metres); // real32 dipole_length
            const float expected = static_cast<float>(d.hundredths) / 100.0f;
            EXPECT_EQ(std::bit_cast<uint32_t>(metres), std::bit_cast<uint32_t>(expected))
                << "channel " << d.channel << ": " << shortest(metres);
        }
    }
}

TEST_F(import_test, blocks_reach_the_host_grouped_by_rate_lowest_first) {
    // Codes 4, 2, 4, 2; each block starts a whole second after the end of the one before.
    const RecordSpec blocks[] = {block(4, 4, 3), block(2, 4, 3), block(4, 4, 3), block(2, 4, 3)};
    ASSERT_FALSE(dir.write_eh4("Y0001.001", blocks, file_time).empty());
    run(batch({"Y0001.001"}));
    const double item_rate = 2.0 / (6.0 + 3.0 / 48000.0);
    EXPECT_EQ(without(host.trace().text({.max_values = 1}), "show_message"),
              "begin_import\n"
              "create_item groups=3 rates=[" + shortest(item_rate) + " 12000 48000] names=[NULL dec4 dec2]\n"
              "write_samples 4x2 [0 ...]\n"
              "begin_segment 2 1000000000 0 0\n"
              "write_samples 4x3 [625 ...]\n"
              "begin_segment 2 1000000004 0 0\n"
              "write_samples 4x3 [1875 ...]\n"
              "begin_segment 3 1000000002 0 0\n"
              "write_samples 4x3 [1250 ...]\n"
              "begin_segment 3 1000000006 0 0\n"
              "write_samples 4x3 [2500 ...]\n"
              "progress 1 " + std::string(context) + "\n"
              "end_import\n"
              "import_result\n");
}

TEST_F(import_test, blocks_with_another_channel_count_are_passed_over) {
    // The second and third blocks have 2 channels; code 2 is declared but gets nothing.
    const RecordSpec blocks[] = {block(4, 4, 2), block(4, 2, 2), block(2, 2, 2), block(4, 4, 2)};
    ASSERT_FALSE(dir.write_eh4("Y0001.001", blocks, file_time).empty());
    run(batch({"Y0001.001"}));
    const double item_rate = 2.0 / (6.0 + 2.0 / 12000.0);
    EXPECT_EQ(without(host.trace().text({.max_values = 1}), "show_message"),
              "begin_import\n"
              "create_item groups=3 rates=[" + shortest(item_rate) + " 12000 48000] names=[NULL dec4 dec2]\n"
              "write_samples 4x2 [0 ...]\n"
              "begin_segment 2 1000000000 0 0\n"
              "write_samples 4x2 [625 ...]\n"
              "begin_segment 2 1000000006 0 0\n"
              "write_samples 4x2 [2500 ...]\n"
              "progress 1 " + std::string(context) + "\n"
              "end_import\n"
              "import_result\n");
}

// Each refusal by the host ends that file with the calls made so far and the skip message;
// the file is closed and the next file of the batch converts.
TEST_F(import_test, host_refusals_fail_the_file_and_the_batch_goes_on) {
    // Three blocks at one rate (T, T + 2, T + 4), then a good one-block file.
    const RecordSpec three[] = {block(4, 2, 2), block(4, 2, 2), block(4, 2, 2)};
    const RecordSpec single[] = {block(4, 2, 1)};
    const std::string target = dir.write_eh4("Y0001.001", three, file_time);
    ASSERT_FALSE(target.empty());
    ASSERT_FALSE(dir.write_eh4("Y0002.002", single, other_time).empty());
    const std::string target_item =
        "create_item groups=2 rates=[" + shortest(2.0 / (4.0 + 2.0 / 12000.0)) + " 12000] names=[NULL dec4]";
    const std::string next_file = import_message("Y0002.002") +
                                  "create_item groups=2 rates=[2 12000] names=[NULL dec4]\n"
                                  "write_samples 2x2\n"
                                  "begin_segment 2 1100000000 0 0\n"
                                  "write_samples 2x1\n"
                                  "progress 1 " + context + "\n"
                                  "end_import\n"
                                  "import_result\n";
    // The data part of block 2 starts at byte 14 + 8 + 14.
    const int64_t block2_data = 14 + 8 + 14;
    auto cut_during = [&](int cut_slot, int nth) {
        return [&target, cut_slot, nth, block2_data](RecordingHost& h) {
            h.on_call = [&target, cut_slot, nth, block2_data](const Call& c, int n) {
                if (c.slot == cut_slot && n == nth) {
                    EXPECT_TRUE(resize_file(target, block2_data + 2));
                }
            };
        };
    };
    const std::string cut_calls = target_item +
                                  "\nwrite_samples 2x2\nbegin_segment 2 1000000000 0 0\nwrite_samples 2x2\n"
                                  "begin_segment 2 1000000002 0 0\n";
    const struct {
        const char* name;
        std::function<void(RecordingHost&)> script;
        std::string target_calls;
    } cases[] = {
        {"create_item refused", [](RecordingHost& h) { h.reply(slot::create_item, 1, 1); },
         target_item + " -> 1\n"},
        {"create_item refused with -1", [](RecordingHost& h) { h.reply(slot::create_item, 1, -1); },
         target_item + " -> -1\n"},
        {"item_text left all blanks", [](RecordingHost& h) { h.item_text_writer = blank_item_text_at(1); },
         target_item + "\n"},
        {"whole-file frames refused", [](RecordingHost& h) { h.reply(slot::write_samples, 1, 1); },
         target_item + "\nwrite_samples 2x2 -> 1\n"},
        {"first begin_segment refused", [](RecordingHost& h) { h.reply(slot::begin_segment, 1, 1); },
         target_item + "\nwrite_samples 2x2\nbegin_segment 2 1000000000 0 0 -> 1\n"},
        {"second begin_segment refused", [](RecordingHost& h) { h.reply(slot::begin_segment, 2, 5); },
         target_item + "\nwrite_samples 2x2\nbegin_segment 2 1000000000 0 0\nwrite_samples 2x2\n"
                       "begin_segment 2 1000000002 0 0 -> 5\n"},
        {"block 2 of 3 refused", [](RecordingHost& h) { h.reply(slot::write_samples, 3, 1); },
         target_item + "\nwrite_samples 2x2\nbegin_segment 2 1000000000 0 0\nwrite_samples 2x2\n"
                       "begin_segment 2 1000000002 0 0\nwrite_samples 2x2 -> 1\n"},
        // The plug-in shares its handle for writing: the file loses block 2's data part while
        // the host is busy, before any data part is read; block 1 alone is read again and
        // arrives, the read of block 2, due after its begin_segment, fails.
        {"cut during create_item", cut_during(slot::create_item, 1), cut_calls},
        {"cut during the whole-file frames", cut_during(slot::write_samples, 1), cut_calls},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(dir.write_eh4("Y0001.001", three, file_time).empty());
        RecordingHost h;
        ASSERT_EQ(bind(plugin(), h), 0);
        c.script(h);
        run_import(plugin(), h, batch({"Y0001.001", "Y0002.002"}));
        EXPECT_EQ(h.trace().text(),
                  "begin_import\n" + import_message("Y0001.001") + c.target_calls + skip_message("Y0001.001") +
                      next_file);
        const auto items = h.trace().of(slot::create_item);
        const auto progress = h.trace().of(slot::progress);
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_EQ(progress.back()->text, items.back()->text);
        EXPECT_TRUE(opens_exclusively(target)) << "the failed file is still open";
        EXPECT_EQ(h.trace().unused_calls(), std::vector<int>{});
    }
    {
        // Blocks 2 and 3 lie right after block 1 and are read in the same call: a cut while the
        // host holds block 1 comes after their bytes were taken, and the file converts whole.
        SCOPED_TRACE("cut during block 1");
        ASSERT_FALSE(dir.write_eh4("Y0001.001", three, file_time).empty());
        RecordingHost h;
        ASSERT_EQ(bind(plugin(), h), 0);
        cut_during(slot::write_samples, 2)(h);
        run_import(plugin(), h, batch({"Y0001.001"}));
        EXPECT_EQ(h.trace().count(slot::progress), 1u);
        EXPECT_EQ(h.trace().count(slot::write_samples), 4u);
    }
    ASSERT_EQ(bind(plugin(), host), 0);
}

// Y0001.001 converts, notes.txt fails the name test, Y0002.002 (empty) fails its conversion.
TEST_F(import_test, batch_of_converted_skipped_and_failed_files) {
    const RecordSpec one[] = {block(4, 2, 1)};
    ASSERT_FALSE(dir.write_eh4("Y0001.001", one, file_time).empty());
    ASSERT_FALSE(dir.write_eh4("notes.txt", one, file_time).empty());
    const std::string empty = dir.write("Y0002.002", {}, file_time);
    ASSERT_FALSE(empty.empty());
    const std::string full = "begin_import\n" + import_message("Y0001.001") +
                             "create_item groups=2 rates=[2 12000] names=[NULL dec4]\n"
                             "write_samples 2x2\n"
                             "begin_segment 2 1000000000 0 0\n"
                             "write_samples 2x1\n"
                             "progress 1 " + context + "\n" +
                             import_message("notes.txt") + skip_message("notes.txt") +
                             import_message("Y0002.002") + skip_message("Y0002.002") +
                             "end_import\n"
                             "import_result\n";
    const struct {
        const char* name;
        bool messages;
        bool callback;
        std::string trace;
    } cases[] = {
        {"messages on", true, true, full},
        {"message_enable null", false, true, without(full, "show_message")},
        {"no callback", true, false, without(full, "progress")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        ImportSpec spec = batch({"Y0001.001", "notes.txt", "Y0002.002"});
        spec.messages = c.messages;
        spec.callback = c.callback;
        EXPECT_EQ(run(spec).result, 0);
        EXPECT_EQ(host.trace().text(), c.trace);
        EXPECT_TRUE(opens_exclusively(empty));
    }
}

TEST_F(import_test, callback_stops_the_batch) {
    const RecordSpec one[] = {block(4, 2, 1)};
    ASSERT_FALSE(dir.write_eh4("Y0001.001", one, file_time).empty());
    ASSERT_FALSE(dir.write_eh4("Y0002.002", one, file_time).empty());
    host.reply(slot::progress, 1, 1);
    host.reply_always(slot::import_result, 9);
    const ImportOutcome out = run(batch({"Y0001.001", "Y0002.002", "notes.txt"}));
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.end_result, 9);
    EXPECT_EQ(host.trace().text(), "begin_import\n" + import_message("Y0001.001") +
                                       "create_item groups=2 rates=[2 12000] names=[NULL dec4]\n"
                                       "write_samples 2x2\n"
                                       "begin_segment 2 1000000000 0 0\n"
                                       "write_samples 2x1\n"
                                       "progress 1 " + context + " -> 1\n" + interrupt_message +
                                       "end_import\n"
                                       "import_result -> 9\n");
}

TEST_F(import_test, empty_batches_and_the_end_result) {
    host.reply_always(slot::import_result, -3);
    const struct {
        const char* name;
        int32_t count;
        std::vector<std::optional<std::string>> names;
        bool want_end_result;
        std::string trace;
        int32_t end_result;
    } cases[] = {
        {"count 0, names not read", 0, {"Y0001.001"}, true, "begin_import\nend_import\nimport_result -> -3\n", -3},
        {"count -1, no name array", -1, {}, true, "begin_import\nend_import\nimport_result -> -3\n", -3},
        {"count INT32_MIN", INT32_MIN, {}, true, "begin_import\nend_import\nimport_result -> -3\n", -3},
        {"count 0, no end_result_out", 0, {}, false, "begin_import\nend_import\n", ImportRequest::end_result_unset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        ImportSpec spec = batch(c.names);
        spec.file_count = c.count;
        spec.want_end_result = c.want_end_result;
        const ImportOutcome out = run(spec);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.end_result, c.end_result);
        EXPECT_EQ(host.trace().text(), c.trace);
    }
    // A converting batch without end_result_out does not ask for the result either.
    const RecordSpec one[] = {block(4, 2, 1)};
    ASSERT_FALSE(dir.write_eh4("Y0001.001", one, file_time).empty());
    host.clear();
    ImportSpec spec = batch({"Y0001.001"});
    spec.want_end_result = false;
    run(spec);
    EXPECT_EQ(host.trace().count(slot::import_result), 0u);
    EXPECT_EQ(host.trace().calls.back().slot, slot::end_import);
}

// The path is the trimmed prefix followed by the name, with no separator put between; the name
// test looks at the listed name only.
TEST_F(import_test, paths_from_prefix_and_name) {
    const RecordSpec one[] = {block(4, 2, 1)};
    ASSERT_FALSE(dir.write_eh4("Y0001.001", one, file_time).empty());
    ASSERT_FALSE(dir.write_eh4("subY0001.001", one, file_time + 10).empty());
    ASSERT_FALSE(dir.make_folder("rec").empty());
    ASSERT_FALSE(dir.write_eh4("rec\\Y0003.003", one, file_time + 20).empty());
    const std::string in_dir = dir.path() + "\\";
    const std::string rec_name = dir.path() + "\\rec\\Y0003.003";
    const struct {
        const char* name;
        std::optional<std::string> prefix;
        std::optional<std::string> file_name;
        std::vector<std::string> messages;
        int32_t start_time; // of the converted file; 0: nothing converted
    } cases[] = {
        {"prefix ending in a separator", in_dir, "Y0001.001", {"<Import file=\"Y0001.001\" />"}, file_time},
        {"prefix with trailing blanks", in_dir + "   ", "Y0001.001", {"<Import file=\"Y0001.001\" />"}, file_time},
        {"prefix without a separator", dir.path() + "\\sub", "Y0001.001", {"<Import file=\"Y0001.001\" />"},
         file_time + 10},
        {"name test on the name only", dir.path() + "\\Y", "0001.001",
         {"<Import file=\"0001.001\" />", "<ImportFileSkip Name=\"0001.001\" />"}, 0},
        {"name with folders, empty prefix", "", rec_name, {"<Import file=\"" + rec_name + "\" />"}, file_time + 20},
        {"name with folders, null prefix", std::nullopt, rec_name, {"<Import file=\"" + rec_name + "\" />"},
         file_time + 20},
        {"name with trailing blanks", in_dir, "Y0001.001    ", {"<Import file=\"Y0001.001\" />"}, file_time},
        {"null name", in_dir, std::nullopt, {"<Import file=\"\" />", "<ImportFileSkip Name=\"\" />"}, 0},
        {"missing file, & kept", in_dir, "Y&1.001", {"<Import file=\"Y&1.001\" />", "<ImportFileSkip Name=\"Y&1.001\" />"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        run(ImportSpec{.path_prefix = c.prefix, .file_names = {c.file_name}});
        EXPECT_EQ(host.trace().messages(), c.messages);
        const auto segments = host.trace().of(slot::begin_segment);
        ASSERT_EQ(segments.size(), c.start_time != 0 ? 1u : 0u);
        if (c.start_time != 0) {
            EXPECT_EQ(static_cast<int32_t>(segments[0]->words.at(1)), c.start_time);
        }
        EXPECT_EQ(host.trace().count(slot::create_item), c.start_time != 0 ? 1u : 0u);
    }
}

// No handle outlives the import: the file can be opened exclusively, renamed and deleted at
// once; the work arrays released by ORV_Shutdown come back for the next import.
TEST_F(import_test, imported_file_is_released_and_shutdown_between_imports) {
    const RecordSpec two[] = {block(4, 3, 5), block(3, 3, 7)};
    const std::string path = dir.write_eh4("Y0001.001", two, file_time);
    ASSERT_FALSE(path.empty());
    run(batch({"Y0001.001"}));
    const std::string first = host.trace().text({.max_values = 100});
    ASSERT_EQ(host.trace().count(slot::progress), 1u);
    plugin().shutdown();
    host.clear();
    run(batch({"Y0001.001"}));
    EXPECT_EQ(host.trace().text({.max_values = 100}), first);
    plugin().shutdown();
    plugin().shutdown();

    EXPECT_TRUE(opens_exclusively(path));
    const std::string renamed = dir.file("Y0001.002");
    EXPECT_TRUE(MoveFileA(path.c_str(), renamed.c_str()));
    EXPECT_TRUE(DeleteFileA(renamed.c_str()));
}

// A first record of the smallest kind (one channel, one sample: 16 bytes) in a large file: the
// block table's first reservation, room for as many such records as the file could hold, is
// more than a 32-bit process can have in one piece (3 GiB, 6 GiB). It is refused, the table
// grows as records come instead, and the file converts; here the rest of the file is zeros,
// which ends the usable part after block 1.
TEST_F(import_test, a_block_table_too_large_to_reserve_grows_instead) {
    const struct {
        const char* name;
        int64_t file_bytes;
    } cases[] = {
        {"1 GiB: room for 2^26 records", int64_t{1} << 30},
        {"2 GiB: room for 2^27 records", int64_t{1} << 31},
    };
    const RecordSpec one[] = {block(4, 1, 1)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write_eh4("Y0001.001", one, file_time);
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(resize_file(path, c.file_bytes)); // sparse: reads as zeros
        ASSERT_TRUE(set_last_write_ticks(path, (file_time + 11644473600LL) * 10000000LL));
        host.clear();
        run(batch({"Y0001.001"}));
        EXPECT_EQ(without(host.trace().text({.max_values = 2}), "show_message"),
                  "begin_import\n"
                  "create_item groups=2 rates=[2 12000] names=[NULL dec4]\n"
                  "write_samples 1x2 [0 1]\n"
                  "begin_segment 2 1000000000 0 0\n"
                  "write_samples 1x1 [625]\n"
                  "progress 1 " + std::string(context) + "\n"
                  "end_import\n"
                  "import_result\n");
        EXPECT_TRUE(DeleteFileA(path.c_str()));
    }
}

// A recorder that still holds the file open for writing (sharing only reading), and a viewer
// that holds it open for reading, do not keep the file from being imported.
TEST_F(import_test, file_held_open_by_a_recorder_or_a_viewer_imports) {
    const RecordSpec one[] = {block(4, 2, 3)};
    const std::string path = dir.write_eh4("Y0001.001", one, file_time);
    ASSERT_FALSE(path.empty());
    const struct {
        const char* name;
        DWORD access;
        DWORD share;
    } holders[] = {
        {"recorder writing, sharing reads", GENERIC_WRITE, FILE_SHARE_READ},
        {"viewer reading, sharing reads and writes", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.name);
        HANDLE held = CreateFileA(path.c_str(), h.access, h.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        host.clear();
        run(batch({"Y0001.001"}));
        EXPECT_EQ(host.trace().count(slot::progress), 1u) << host.trace().text();
        CloseHandle(held);
    }
}

} // namespace
} // namespace orv::e2e
