// 1000 imports in one process, as a host session makes them: after a warm-up the process's
// private memory and its handle count stay where they were. Each round probes and imports a
// batch of a good file, a damaged one, a missing one and a name that is not an EH4 file's.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/harness/files.h"
#include "tests/e2e/harness/plugin.h"
#include "tests/e2e/harness/recording_host.h"

namespace orv::e2e {
namespace {

using fixture::RecordSpec;

constexpr int32_t file_time = 1000000000; // 2001-09-09 01:46:40 UTC
constexpr int warm_up_rounds = 50;
constexpr int rounds = 1000;
// Measured flat to the byte and the handle under wine; a leak of 128 bytes or of one handle
// per round passes these many times over.
constexpr int64_t memory_tolerance_bytes = 128 * 1024;
constexpr int64_t handle_tolerance = 4;

struct Usage {
    int64_t private_bytes = 0;
    int64_t handles = 0;
};

// Handles of this process. Where the system keeps no count (wine answers 0), the handle table
// is walked: every value that GetHandleInformation accepts is an open handle.
int64_t handle_count() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
    int64_t n = 0;
    DWORD flags = 0;
    for (uintptr_t v = 4; v < 0x40000; v += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++n;
    return n;
}

// PagefileUsage is the commit charge of the process, its private bytes; wine fills only
// this one of the two fields that hold it.
Usage usage_now() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    Usage u;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        u.private_bytes = static_cast<int64_t>(counters.PagefileUsage);
    u.handles = handle_count();
    return u;
}

// The measures see what a leak would leave: one handle, and a few KiB written.
TEST(repeated_import, the_measures_see_one_handle_and_a_few_kib) {
    const Usage before = usage_now();
    const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(handle_count(), before.handles + 1);
    CloseHandle(event);
    EXPECT_EQ(handle_count(), before.handles);

    std::vector<std::vector<char>> kept;
    for (int i = 0; i < rounds; ++i) kept.emplace_back(4096, static_cast<char>(i));
    EXPECT_GE(usage_now().private_bytes - before.private_bytes, 3 * 1024 * 1024);
}

TEST(repeated_import, memory_and_handles_stay_flat_over_1000_imports) {
    const Plugin& plugin = Plugin::instance();
    ASSERT_TRUE(plugin.loaded());
    TempFolder dir;
    // Two rates, blocks large enough that the work arrays and the read buffer are allocated.
    const RecordSpec blocks[] = {{.rate_code = 4, .channel_count = 4, .sample_count = 8192, .rule = fixture::default_sample},
                                 {.rate_code = 2, .channel_count = 4, .sample_count = 4096, .rule = fixture::default_sample},
                                 {.rate_code = 4, .channel_count = 4, .sample_count = 8192, .rule = fixture::default_sample}};
    const std::string good = dir.write_eh4("Y0001.001", blocks, file_time);
    ASSERT_FALSE(good.empty());
    std::vector<std::byte> cut = fixture::make_file(blocks);
    cut.resize(cut.size() - 1000); // the last record's data part ends past the end of the file
    ASSERT_FALSE(dir.write("Y0002.002", cut, file_time).empty());
    ASSERT_FALSE(dir.write_eh4("notes.txt", blocks, file_time).empty());
    const ImportSpec spec{.path_prefix = dir.path() + "\\",
                          .file_names = {"Y0001.001", "Y0002.002", "Y0003.003", "notes.txt"}};

    const struct {
        const char* name;
        bool shutdown_after_each;
    } cases[] = {
        {"imports one after another", false},
        {"each import followed by ORV_Shutdown", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        ASSERT_EQ(bind(plugin, host), 0);
        auto round = [&] {
            int32_t time = 0, kind = 0;
            char label[16];
            if (plugin.probe(good.c_str(), label, sizeof label, &time, &kind) != 1) return false;
            host.clear();
            if (run_import(plugin, host, spec).result != 0) return false;
            if (c.shutdown_after_each) {
                plugin.shutdown();
                if (bind(plugin, host) != 0) return false;
            }
            return true;
        };
        for (int i = 0; i < warm_up_rounds; ++i) ASSERT_TRUE(round()) << "warm-up round " << i;
        // Two files convert, two are skipped, every round.
        ASSERT_EQ(host.trace().count(slot::progress), 2u) << host.trace().text();
        ASSERT_EQ(host.trace().messages().size(), 6u) << host.trace().text();
        const Usage before = usage_now();
        ASSERT_GT(before.private_bytes, 0);
        ASSERT_GT(before.handles, 0);
        for (int i = 0; i < rounds; ++i) ASSERT_TRUE(round()) << "round " << i;
        const Usage after = usage_now();
        std::printf("%s: private bytes %lld -> %lld, handles %lld -> %lld\n", c.name,
                    static_cast<long long>(before.private_bytes), static_cast<long long>(after.private_bytes),
                    static_cast<long long>(before.handles), static_cast<long long>(after.handles));
        EXPECT_LE(after.private_bytes - before.private_bytes, memory_tolerance_bytes);
        EXPECT_LE(after.handles - before.handles, handle_tolerance);
        EXPECT_TRUE(opens_exclusively(good));
    }
}

} // namespace
} // namespace orv::e2e
