// The DLL loaded as hosts load it, each case in a process of its own (CTest runs one case per
// process): loading leaves the floating-point state of the host's thread and of the threads it
// starts afterwards alone; with its preferred base taken the DLL is relocated and works; and in
// a large-address-aware host under WoW64 with the address space below 2 GiB reserved, the DLL,
// its heap and the host's buffers all lie above 2 GiB and everything still works. This program
// is linked large-address-aware.
#include <windows.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness/files.h"
#include "tests/e2e/harness/host_habits.h"
#include "tests/e2e/harness/plugin.h"
#include "tests/e2e/harness/recording_host.h"

namespace orv::e2e {
namespace {

using fixture::RecordSpec;

constexpr int32_t file_time = 1000000000; // 2001-09-09 01:46:40 UTC
constexpr uintptr_t two_gib = uintptr_t{1} << 31;

int16_t spread(int64_t record, int32_t frame, int32_t channel) {
    return static_cast<int16_t>(frame * 7919 + channel * 131 + record * 17 - 32768);
}
// A small block (its work arrays come from the heap's small blocks) and a large one (16 channels
// of 65535 samples: the heap maps it on its own).
const RecordSpec recording[] = {
    {.rate_code = 4, .channel_count = 16, .sample_count = 33, .rule = spread},
    {.rate_code = 2, .channel_count = 16, .sample_count = 65535, .rule = spread},
};

DWORD WINAPI run_body(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return 0;
}
void run_on_thread(const std::function<void()>& body) {
    const HANDLE thread = CreateThread(nullptr, 0, run_body, const_cast<std::function<void()>*>(&body), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

uintptr_t address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The floating-point state a new thread of this process starts with.
FpuState state_of_a_new_thread() {
    FpuState s;
    run_on_thread([&] { s = read_fpu_state(); });
    return s;
}

// The image the DLL's file asks for: its preferred base and size.
struct PreferredImage {
    uintptr_t base = 0;
    size_t size = 0;
};
PreferredImage preferred_image() {
    std::ifstream in(ORV_PLUGIN_PATH, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS32 nt{};
    if (bytes.size() < sizeof dos) return {};
    std::memcpy(&dos, bytes.data(), sizeof dos);
    if (dos.e_lfanew < 0 || bytes.size() < static_cast<size_t>(dos.e_lfanew) + sizeof nt) return {};
    std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
    return {nt.OptionalHeader.ImageBase, nt.OptionalHeader.SizeOfImage};
}

// Everything the DLL does for a host, checked: the descriptor's texts lie in the loaded image,
// the probe answers, and an import hands over every sample as its single-precision product.
// `each_address` sees every address the DLL handed to the host.
void run_and_check_session(const TempFolder& dir, const std::function<void(const char*, uintptr_t)>& each_address) {
    const Plugin& plugin = Plugin::instance();
    ASSERT_TRUE(plugin.loaded());
    const uintptr_t image_base = address_of(plugin.module());
    const uintptr_t image_end = image_base + preferred_image().size;

    auto info = std::make_unique<std::array<uint32_t, 8>>();
    ASSERT_EQ(plugin.get_info(info->data()), 0);
    const struct {
        const char* field;
        uint32_t word;
        const char* text;
    } labels[] = {{"label1", (*info)[2], "EH4"}, {"label2", (*info)[3], "EH4"}, {"filter", (*info)[4], "EH4 files("},
                  {"label3", (*info)[5], "EH4"}};
    for (const auto& l : labels) {
        SCOPED_TRACE(l.field);
        EXPECT_GE(l.word, image_base);
        EXPECT_LT(l.word, image_end);
        const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(l.word));
        EXPECT_EQ(std::strncmp(text, l.text, std::strlen(l.text)), 0);
        each_address(l.field, l.word);
    }

    auto host = std::make_unique<RecordingHost>();
    ASSERT_EQ(bind(plugin, *host), 0);
    const auto path = std::make_unique<std::string>(dir.file("Y0001.001"));
    auto outputs = std::make_unique<std::array<int32_t, 2>>();
    auto label = std::make_unique<std::array<char, 16>>();
    EXPECT_EQ(plugin.probe(path->c_str(), label->data(), 16, &(*outputs)[0], &(*outputs)[1]), 1);
    EXPECT_EQ((*outputs)[0], file_time);
    EXPECT_STREQ(label->data(), "UNKNOWN");

    const ImportSpec spec{.path_prefix = dir.path() + "\\", .file_names = {"Y0001.001"}};
    const auto request = std::make_unique<ImportRequest>(spec, *host);
    each_address("the host's ImportRequest", address_of(request->record()));
    EXPECT_EQ(plugin.import(request->record()), 0);
    plugin.shutdown();

    const Trace& trace = host->trace();
    ASSERT_EQ(trace.count(slot::progress), 1u) << trace.text();
    const auto writes = trace.of(slot::write_samples);
    ASSERT_EQ(writes.size(), 3u); // the whole-file frames, then code 4's block, then code 2's
    const size_t record_of_write[] = {0, 1};
    for (size_t w = 1; w < writes.size(); ++w) {
        const RecordSpec& r = recording[record_of_write[w - 1]];
        ASSERT_EQ(writes[w]->values.size(), static_cast<size_t>(r.sample_count * r.channel_count));
        size_t differ = 0;
        for (int32_t f = 0; f < r.sample_count; ++f)
            for (int32_t c = 0; c < r.channel_count; ++c) {
                const float expected = static_cast<float>(spread(static_cast<int64_t>(record_of_write[w - 1]), f, c)) *
                                       0.30517578125f;
                differ += std::bit_cast<uint32_t>(writes[w]->values[static_cast<size_t>(f * r.channel_count + c)]) !=
                          std::bit_cast<uint32_t>(expected);
            }
        EXPECT_EQ(differ, 0u) << "write " << w;
    }
    for (const Call& c : trace.calls) {
        switch (c.slot) {
        case slot::write_samples: each_address("write_samples values", c.words.at(0)); break;
        case slot::show_message: each_address("show_message text", c.words.at(0)); break;
        case slot::create_item:
            each_address("create_item header", c.words.at(0));
            each_address("create_item item_text", c.words.at(1));
            each_address("create_item group_rates", c.words.at(3));
            each_address("create_item group_names", c.words.at(4));
            break;
        case slot::progress: each_address("progress result_text", c.words.at(1)); break;
        default: break;
        }
    }
}

void ignore_address(const char*, uintptr_t) {}

// Threads the host starts once the DLL is loaded begin as the system starts them: the C
// runtime's thread-attach hook in the DLL must not reset their x87 unit.
TEST(loading, leaves_the_state_of_the_host_and_of_its_new_threads_alone) {
    const FpuState before = state_of_a_new_thread();
    ASSERT_TRUE(Plugin::instance().loaded()); // the load itself is checked as a call into the DLL
    const FpuState after = state_of_a_new_thread();
    EXPECT_EQ(after, before) << "a new thread starts with " << describe(after) << " once the DLL is loaded, "
                             << describe(before) << " before";
}

TEST(loading, is_relocated_when_its_preferred_base_is_taken) {
    const PreferredImage preferred = preferred_image();
    ASSERT_NE(preferred.base, 0u);
    void* taken = VirtualAlloc(reinterpret_cast<void*>(preferred.base), preferred.size, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_EQ(address_of(taken), preferred.base) << "cannot reserve the preferred base, error " << GetLastError();
    TempFolder dir;
    ASSERT_FALSE(dir.write_eh4("Y0001.001", recording, file_time).empty());
    run_and_check_session(dir, ignore_address);
    EXPECT_NE(address_of(Plugin::instance().module()), preferred.base);
}

// Reserves every range below 2 GiB that can still be had, so that whatever is mapped from now
// on lies above. Besides the free ranges that takes the ranges wine holds in reserve for
// libraries (they show as reserved, but an allocation at a given address may use them); a range
// that someone really holds refuses the reservation and stays as it is.
void reserve_below_2_gib() {
    uintptr_t at = 0x10000;
    while (at < two_gib) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == 0) break;
        const uintptr_t start = address_of(region.BaseAddress);
        uintptr_t end = start + region.RegionSize;
        if (end > two_gib) end = two_gib;
        const bool may_be_had = region.State == MEM_FREE || (region.State == MEM_RESERVE && region.AllocationBase == region.BaseAddress);
        const uintptr_t aligned = (start + 0xFFFF) & ~uintptr_t{0xFFFF}; // allocation granularity
        if (may_be_had && aligned < end)
            VirtualAlloc(reinterpret_cast<void*>(aligned), end - aligned, MEM_RESERVE, PAGE_NOACCESS);
        at = end > at ? end : at + 0x10000;
    }
}

// Uses up what the C runtime's heap has left below 2 GiB, block size by block size, so that its
// next blocks of every size come from above. The blocks taken are never given back.
void use_up_the_heap_below_2_gib() {
    for (size_t size = size_t{1} << 20; size >= 16; size /= 4) {
        for (int i = 0; i < 1000000; ++i) {
            void* p = std::malloc(size);
            if (p == nullptr) break;
            if (address_of(p) >= two_gib) {
                std::free(p);
                break;
            }
        }
    }
}

TEST(loading, lies_above_2_gib_with_the_hosts_buffers_under_wow64) {
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    if (!wow64) GTEST_SKIP() << "not under WoW64: a 32-bit system gives this process no address above 2 GiB";
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(GetModuleHandleA(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const char*>(dos) + dos->e_lfanew);
    ASSERT_NE(nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE, 0) << "the test is not large-address-aware";

    TempFolder dir;
    ASSERT_FALSE(dir.write_eh4("Y0001.001", recording, file_time).empty());
    reserve_below_2_gib();
    use_up_the_heap_below_2_gib();
    void* probe_block = std::malloc(64);
    ASSERT_GE(address_of(probe_block), two_gib) << "the heap still gives blocks below 2 GiB";
    std::free(probe_block);

    std::vector<std::string> low;
    int addresses = 0;
    uintptr_t lowest_samples = UINTPTR_MAX;
    // On a thread started now, so that the host's stack lies above 2 GiB too.
    run_on_thread([&] {
        run_and_check_session(dir, [&](const char* what, uintptr_t address) {
            ++addresses;
            if (address < two_gib) low.push_back(std::string(what) + " at " + std::to_string(address));
            if (std::strcmp(what, "write_samples values") == 0 && address < lowest_samples) lowest_samples = address;
        });
        std::printf("DLL at 0x%08lx, samples handed over from 0x%08lx up\n",
                    static_cast<unsigned long>(address_of(Plugin::instance().module())),
                    static_cast<unsigned long>(lowest_samples));
        EXPECT_GE(address_of(Plugin::instance().module()), two_gib);
        int on_stack = 0;
        EXPECT_GE(address_of(&on_stack), two_gib);
    });
    EXPECT_GT(addresses, 10);
    EXPECT_TRUE(low.empty()) << low.size() << " addresses below 2 GiB, the first: " << (low.empty() ? "" : low[0]);
}

} // namespace
} // namespace orv::e2e
