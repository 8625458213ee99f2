// The DLL called from threads other than the one that loaded it, as hosts with worker threads
// call it: every entry point from another thread gives what it gives on the loading thread, a
// whole session fits in a thread of 64 KiB of stack (the deepest use is measured and printed),
// and probes of one file from a second thread while an import of another runs answer for
// their own file, as the import's items keep their own file's time.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness/files.h"
#include "tests/e2e/harness/plugin.h"
#include "tests/e2e/harness/recording_host.h"
#include "tests/windows-host/spread_recording.h"

namespace orv::e2e {
namespace {

using fixture::RecordSpec;

constexpr int32_t file_time = 1000000000;  // 2001-09-09 01:46:40 UTC
constexpr int32_t other_time = 1100000000; // 2004-11-09 11:33:20 UTC

const auto& recording = spread_recording;

DWORD WINAPI run_body(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return 0;
}

// Starts `body` on a new thread with `stack_bytes` of stack reserved (0: the default).
HANDLE start_thread(const std::function<void()>& body, SIZE_T stack_bytes = 0) {
    return CreateThread(nullptr, stack_bytes, run_body, const_cast<std::function<void()>*>(&body),
                        stack_bytes != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
}

// Runs `body` on a new thread and waits for it to end.
void run_on_thread(const std::function<void()>& body, SIZE_T stack_bytes = 0) {
    const HANDLE thread = start_thread(body, stack_bytes);
    ASSERT_NE(thread, nullptr) << "CreateThread: error " << GetLastError();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// What one session of every entry point gave: the descriptor, the probe's answers and the host
// calls of an import with every value.
struct Session {
    std::array<std::byte, 32> info{};
    int32_t probed = -1, time = 0, kind = 0;
    std::string label;
    std::string trace;
    friend bool operator==(const Session&, const Session&) = default;
};

Session run_session(const TempFolder& dir) {
    const Plugin& plugin = Plugin::instance();
    Session s;
    EXPECT_EQ(plugin.get_info(s.info.data()), 0);
    RecordingHost host;
    EXPECT_EQ(bind(plugin, host), 0);
    char label[16] = {};
    s.probed = plugin.probe(dir.file("Y0001.001").c_str(), label, sizeof label, &s.time, &s.kind);
    s.label = label;
    const ImportSpec spec{.path_prefix = dir.path() + "\\", .file_names = {"Y0001.001"}};
    EXPECT_EQ(run_import(plugin, host, spec).result, 0);
    plugin.shutdown();
    s.trace = host.trace().text({.max_values = 1u << 20});
    return s;
}

class threads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Plugin::instance().loaded()); // loaded here, on the test's own thread
        ASSERT_FALSE(dir.write_eh4("Y0001.001", recording, file_time).empty());
        reference = run_session(dir);
        ASSERT_EQ(reference.probed, 1);
        ASSERT_NE(reference.trace.find("progress 1 "), std::string::npos) << reference.trace;
    }
    TempFolder dir;
    Session reference; // the session on the loading thread
};

TEST_F(threads, every_entry_point_from_another_thread_gives_what_it_gives_on_the_loading_thread) {
    Session other;
    run_on_thread([&] { other = run_session(dir); });
    EXPECT_TRUE(other == reference) << other.trace;
}

// How deep `body` goes below the caller, on a stack held to `limit_bytes` from its top: the
// pages below that are made inaccessible (the system may have reserved more than was asked),
// the stack between is filled with a pattern, and the lowest byte that no longer holds it
// marks the deepest use.
struct StackUse {
    size_t reserved = 0;  // bytes the system reserved for the stack
    size_t deepest = 0;   // bytes below this frame that `body` used
    bool overran = false; // the pattern was used up: the depth is not known
};
[[gnu::noinline]] StackUse measure_stack_use(size_t limit_bytes, const std::function<void()>& body) {
    constexpr unsigned char pattern = 0xA7;
    constexpr size_t guard_bytes = 3 * 4096; // the guard pages at the bottom and a page to spare
    char* sp = nullptr;
    char* top = nullptr;
    __asm__ volatile("movl %%esp, %0\n\tmovl %%fs:4, %1" : "=r"(sp), "=r"(top)); // NT_TIB StackBase
    MEMORY_BASIC_INFORMATION region{};
    VirtualQuery(sp, &region, sizeof region);
    char* const base = static_cast<char*>(region.AllocationBase);
    char* const limit = static_cast<size_t>(top - base) > limit_bytes ? top - limit_bytes : base;
    DWORD old_protection = 0;
    const bool fenced = limit > base && VirtualProtect(base, static_cast<size_t>(limit - base), PAGE_NOACCESS,
                                                       &old_protection);
    char* const fill_top = sp - 256;
    char* const fill_bottom = limit + guard_bytes;
    // Downward, so that each guard page is met in turn and the stack commits as it grows.
    for (volatile char* p = fill_top; p > fill_bottom;) *--p = static_cast<char>(pattern);
    body();
    const char* lowest = fill_bottom;
    while (lowest < fill_top && static_cast<unsigned char>(*lowest) == pattern) ++lowest;
    if (fenced) VirtualProtect(base, static_cast<size_t>(limit - base), old_protection, &old_protection);
    StackUse use;
    use.reserved = static_cast<size_t>(top - base);
    use.deepest = static_cast<size_t>(sp - lowest);
    use.overran = lowest == fill_bottom;
    return use;
}

TEST_F(threads, a_whole_session_fits_in_a_thread_of_64_kib_of_stack) {
    constexpr SIZE_T stack_bytes = 64 * 1024;
    Session small;
    StackUse use;
    run_on_thread([&] { use = measure_stack_use(stack_bytes, [&] { small = run_session(dir); }); }, stack_bytes);
    EXPECT_TRUE(small == reference) << small.trace;
    EXPECT_FALSE(use.overran) << "the session used all " << use.deepest << " bytes that were watched";
    std::printf("thread of 64 KiB of stack (the system reserved %zu): deepest use below the caller %zu bytes\n",
                use.reserved, use.deepest);
    RecordProperty("deepest_stack_use_bytes", static_cast<int>(use.deepest));
}

// The probe's storage is its own: while one thread imports file A again and again, another
// probes file B, and every probe answers with B's time (and every item carries A's).
TEST_F(threads, probes_from_another_thread_during_an_import_answer_for_their_own_file) {
    const RecordSpec tiny[] = {{.rate_code = 4, .channel_count = 1, .sample_count = 1, .rule = fixture::default_sample}};
    const std::string a = dir.write_eh4("Y0002.002", tiny, file_time);
    const std::string b = dir.write_eh4("Y0003.003", tiny, other_time);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const Plugin& plugin = Plugin::instance();
    const auto probe = reinterpret_cast<ProbeFn>(plugin.by_name("ORV_Probe"));
    ASSERT_NE(probe, nullptr);

    constexpr int files = 2000;
    RecordingHost host;
    ASSERT_EQ(bind(plugin, host), 0);
    const ImportSpec spec{.path_prefix = dir.path() + "\\",
                          .file_names = std::vector<std::optional<std::string>>(files, std::string("Y0002.002")),
                          .messages = false};

    std::atomic<bool> importing{true};
    std::atomic<bool> probing{false};
    int probes = 0, wrong = 0;
    std::string first_wrong;
    const std::function<void()> prober = [&] {
        while (importing.load()) {
            char label[16] = {};
            int32_t time = 0, kind = 0;
            const int32_t accepted = probe(b.c_str(), label, sizeof label, &time, &kind);
            ++probes;
            probing.store(true);
            if (accepted == 1 && time == other_time && kind == 2 && std::strcmp(label, "UNKNOWN") == 0) continue;
            if (++wrong == 1)
                first_wrong = "answer " + std::to_string(accepted) + ", time " + std::to_string(time) + ", kind " +
                              std::to_string(kind) + ", label \"" + label + "\"";
        }
    };
    const HANDLE thread = start_thread(prober);
    ASSERT_NE(thread, nullptr);
    while (!probing.load()) Sleep(0);
    const ImportOutcome out = run_import(plugin, host, spec);
    importing.store(false);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    EXPECT_EQ(out.result, 0);
    EXPECT_GT(probes, files) << "the probes hardly overlapped the import";
    EXPECT_EQ(wrong, 0) << "of " << probes << " probes of B answered otherwise (B's time is " << other_time
                        << ", A's " << file_time << "); the first: " << first_wrong;
    const auto items = host.trace().of(slot::create_item);
    EXPECT_EQ(items.size(), static_cast<size_t>(files));
    int other_times = 0;
    for (const Call* item : items) {
        int32_t start = 0;
        std::memcpy(&start, item->header.data() + 24, sizeof start); // int32 start_time
        other_times += start != file_time;
    }
    EXPECT_EQ(other_times, 0) << "items of A with another time";
    EXPECT_EQ(host.trace().count(slot::progress), static_cast<size_t>(files));
    std::printf("%d probes of B during %d imports of A\n", probes, files);
}

} // namespace
} // namespace orv::e2e
