// Every entry point of the DLL called with the stack pointer 0, 4, 8 and 12 bytes past a
// 16-byte boundary, as a host built for 4-byte alignment calls it: the same results, the same
// host calls and the same samples as a call from this program's own stack, and the stdcall
// argument words popped by the callee.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/harness/files.h"
#include "tests/e2e/harness/plugin.h"
#include "tests/e2e/harness/recording_host.h"
#include "tests/windows-host/spread_recording.h"
#include "tests/windows-host/stack_shift.h"

namespace orv::e2e {
namespace {

using fixture::RecordSpec;

constexpr int32_t file_time = 1000000000; // 2001-09-09 01:46:40 UTC

uint32_t word_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Returns where its argument lies: the stack pointer at the caller's call instruction.
__attribute__((noinline, stdcall)) uint32_t first_argument_address(uint32_t a) {
    volatile uint32_t* p = &a;
    return word_of(const_cast<uint32_t*>(p));
}

const auto& recording = spread_recording;

// The host calls of one import with every value.
std::string full_trace(const RecordingHost& host) { return host.trace().text({.max_values = 1u << 20}); }

TEST(stack_alignment, thunk_places_the_arguments_at_the_offset) {
    for (uint32_t offset : stack_offsets) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        const uint32_t arg[] = {0xA5A5A5A5u};
        const ShiftedCall c = call_with_stack_offset(reinterpret_cast<const void*>(&first_argument_address), arg, offset);
        EXPECT_EQ(c.result % 16, offset);
        EXPECT_EQ(c.popped_bytes, 4u);
    }
}

TEST(stack_alignment, every_entry_point_and_a_whole_import_at_each_offset) {
    const Plugin& plugin = Plugin::instance();
    ASSERT_TRUE(plugin.loaded());
    TempFolder dir;
    const std::string path = dir.write_eh4("Y0001.001", recording, file_time);
    ASSERT_FALSE(path.empty());

    // The reference: each call from this program's own stack.
    std::array<std::byte, 32> plain_info{};
    ASSERT_EQ(plugin.get_info(plain_info.data()), 0);
    RecordingHost plain_host;
    ASSERT_EQ(bind(plugin, plain_host), 0);
    const ImportSpec spec{.path_prefix = dir.path() + "\\", .file_names = {"Y0001.001"}};
    ASSERT_EQ(run_import(plugin, plain_host, spec).result, 0);
    plugin.shutdown();
    const std::string expected_trace = full_trace(plain_host);
    ASSERT_EQ(plain_host.trace().count(slot::progress), 1u) << expected_trace;

    // The samples the reference received are the single-precision products of the counts.
    const auto writes = plain_host.trace().of(slot::write_samples);
    ASSERT_EQ(writes.size(), 4u); // the whole-file frames, then one write per block
    const size_t block_of_write[] = {0, 2, 1}; // code 4 before code 2: blocks 0, 2, then 1
    for (size_t w = 1; w < writes.size(); ++w) {
        const size_t r = block_of_write[w - 1];
        const RecordSpec& spec_r = recording[r];
        ASSERT_EQ(writes[w]->values.size(), static_cast<size_t>(spec_r.sample_count * 4));
        for (int32_t f = 0; f < spec_r.sample_count; ++f)
            for (int32_t ch = 0; ch < 4; ++ch) {
                const float expected = static_cast<float>(spread(static_cast<int64_t>(r), f, ch)) * 0.30517578125f;
                ASSERT_EQ(std::bit_cast<uint32_t>(writes[w]->values[static_cast<size_t>(f * 4 + ch)]),
                          std::bit_cast<uint32_t>(expected))
                    << "block " << r << " frame " << f << " channel " << ch;
            }
    }

    for (uint32_t offset : stack_offsets) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        std::array<std::byte, 32> info{};
        const uint32_t info_args[] = {word_of(info.data())};
        ShiftedCall c = call_with_stack_offset(plugin.by_name("ORV_GetInfo"), info_args, offset);
        EXPECT_EQ(c.result, 0u);
        EXPECT_EQ(c.popped_bytes, 4u);
        EXPECT_EQ(info, plain_info);

        RecordingHost host;
        const auto services = host.services();
        const uint32_t init_args[] = {1, word_of(services.data()), static_cast<uint32_t>(service_slots)};
        c = call_with_stack_offset(plugin.by_name("ORV_Init"), init_args, offset);
        EXPECT_EQ(c.result, 0u);
        EXPECT_EQ(c.popped_bytes, 12u);

        char label[16];
        std::memset(label, 'x', sizeof label);
        int32_t time = 0, kind = 0;
        const uint32_t probe_args[] = {word_of(path.c_str()), word_of(label), sizeof label, word_of(&time),
                                       word_of(&kind)};
        c = call_with_stack_offset(plugin.by_name("ORV_Probe"), probe_args, offset);
        EXPECT_EQ(c.result, 1u);
        EXPECT_EQ(c.popped_bytes, 20u);
        EXPECT_STREQ(label, "UNKNOWN");
        EXPECT_EQ(time, file_time);
        EXPECT_EQ(kind, 2);

        const ImportRequest request(spec, host);
        const uint32_t import_args[] = {word_of(request.record())};
        c = call_with_stack_offset(plugin.by_name("ORV_Import"), import_args, offset);
        EXPECT_EQ(c.result, 0u);
        EXPECT_EQ(c.popped_bytes, 4u);
        EXPECT_EQ(full_trace(host), expected_trace);
        EXPECT_EQ(host.trace().unused_calls(), std::vector<int>{});

        c = call_with_stack_offset(plugin.by_name("ORV_Shutdown"), {}, offset);
        EXPECT_EQ(c.popped_bytes, 0u);
    }
}

} // namespace
} // namespace orv::e2e
