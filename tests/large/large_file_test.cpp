// A recording above 4 GiB through the real DLL: 2056 records of 16 channels x 65535 samples
// (2097134 bytes each, 4311707504 bytes in all), written sparse: only the record headers and
// a few marked samples hold bytes, every other sample reads as 0. The host checks each block
// as it arrives, without keeping the frames: the regrouped order, the start times, the marks
// at their places (one of them at byte 2^32, one in the last two bytes of the file) and zeros
// everywhere else. Sizes and positions past 32 bits must survive all the way down.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/harness/host_habits.h"
#include "tests/e2e/harness/plugin.h"

namespace {

using orv::e2e::ServiceCall;
// Millions of service calls per import: the floating-point state is checked in each.
constexpr auto fpu_only = ServiceCall::Checks::floating_point;

constexpr int64_t channels = 16;
constexpr int64_t samples = 65535;
constexpr int64_t record_bytes = 14 + 2 * channels * samples; // 2097134
constexpr int64_t record_count = 2056;
constexpr int64_t file_bytes = record_count * record_bytes;
static_assert(file_bytes > (int64_t{1} << 32) + 7 * record_bytes);
constexpr int32_t file_time = 1000000000;
// Even records at code 0 (192000 per second), odd ones at code 1: the odd ones form group 2
// (the lower rate) and arrive first. Each block lasts under one second, so record i starts at
// file_time + 2 i.
int32_t code_of(int64_t record) { return record % 2 == 0 ? 0 : 1; }

struct Mark {
    int64_t record, frame, channel;
    int16_t count;
    float value; // count * 0.30517578125 in single precision
};
// Record 2048 straddles 2^32: its data part starts at 4294930446, so sample 18425 (frame
// 1151, channel 9) sits at byte 2^32 exactly and channel 8 in the two bytes before it.
const Mark marks[] = {
    {0, 0, 0, 1234, 376.5869140625f},
    {2048, 1151, 8, 32767, 9999.6953125f},
    {2048, 1151, 9, -32768, -10000.0f},
    {2049, 0, 0, 7, 2.13623046875f},
    {2051, 100, 3, -12345, -3767.39501953125f},
    {2052, 30000, 15, -1, -0.30517578125f},
    {2055, samples - 1, channels - 1, 4660, 1422.119140625f}, // the last two bytes of the file
};
int64_t offset_of(const Mark& m) { return m.record * record_bytes + 14 + 2 * (m.frame * channels + m.channel); }

// ---- the host: checks every call against the expected stream, keeps only counters ----

struct Expect {
    std::vector<int64_t> block_order; // records in the order they must arrive
    size_t next_block = 0;
    int64_t current = -1;             // record of the open segment
    int create_items = 0, whole_file_writes = 0, block_writes = 0;
    int begin_imports = 0, end_imports = 0, unused_calls = 0, progress_calls = 0;
    std::vector<std::string> messages;
    std::vector<std::string> failures; // first few problems, as text
    void fail(const std::string& what) {
        if (failures.size() < 20) failures.push_back(what);
    }
} expect;

int32_t __cdecl host_begin_import() { const ServiceCall in_service("host_begin_import", fpu_only); ++expect.begin_imports; return 0; }
int32_t __cdecl host_end_import() { const ServiceCall in_service("host_end_import", fpu_only); ++expect.end_imports; return 0; }
int32_t __cdecl host_import_result() { const ServiceCall in_service("host_import_result", fpu_only); return 0; }
int32_t __cdecl host_unused() { const ServiceCall in_service("host_unused", fpu_only); ++expect.unused_calls; return 0; }
int32_t __cdecl host_show_message(const char* text) {
    const ServiceCall in_service("host_show_message", fpu_only);
    expect.messages.emplace_back(text);
    return 0;
}
int32_t __cdecl host_create_item(const void*, char* item_text, int32_t group_count, const double* rates,
                                 const char* names) {
    const ServiceCall in_service("host_create_item", fpu_only);
    ++expect.create_items;
    if (group_count != 3) expect.fail("group_count " + std::to_string(group_count));
    else if (std::memcmp(names, "NULLdec1dec0", 12) != 0 || rates[1] != 96000.0 || rates[2] != 192000.0)
        expect.fail("groups");
    std::memset(item_text, ' ', 512);
    std::memcpy(item_text, "large item", 10);
    return 0;
}
int32_t __cdecl host_begin_segment(int32_t group, int32_t start_time, int32_t w3, int32_t w4) {
    const ServiceCall in_service("host_begin_segment", fpu_only);
    if (expect.next_block >= expect.block_order.size()) {
        expect.fail("begin_segment past the last block");
        return 1;
    }
    const int64_t record = expect.block_order[expect.next_block++];
    const int32_t want_group = code_of(record) == 1 ? 2 : 3;
    const int32_t want_time = file_time + static_cast<int32_t>(2 * record);
    if (group != want_group || start_time != want_time || w3 != 0 || w4 != 0)
        expect.fail("begin_segment " + std::to_string(group) + " " + std::to_string(start_time) + " for record " +
                    std::to_string(record));
    expect.current = record;
    return 0;
}
int32_t __cdecl host_write_samples(const float* values, int32_t n_channels, int32_t frames) {
    const ServiceCall in_service("host_write_samples", fpu_only);
    if (expect.current == -1 && expect.whole_file_writes == 0) {
        ++expect.whole_file_writes;
        const bool whole_file = n_channels == channels && frames == 2 && values[0] == 0.0f && values[31] == 1.0f;
        if (!whole_file) expect.fail("whole-file frames");
        return 0;
    }
    ++expect.block_writes;
    const int64_t record = expect.current;
    expect.current = -2; // one write per segment: another one before begin_segment fails below
    if (record < 0 || n_channels != channels || frames != samples) {
        expect.fail("write_samples " + std::to_string(n_channels) + "x" + std::to_string(frames));
        return 0;
    }
    // Zeros everywhere but at this record's marks: count the non-zero values a chunk at a
    // time (a loop the compiler vectorises) and look closer only where there are some.
    constexpr int64_t n = channels * samples;
    constexpr int64_t chunk = 4096;
    int64_t marked = 0;
    for (const Mark& m : marks) marked += m.record == record ? 1 : 0;
    int64_t nonzero = 0;
    for (int64_t begin = 0; begin < n; begin += chunk) {
        const int64_t end = begin + chunk < n ? begin + chunk : n;
        int32_t found = 0;
        for (int64_t i = begin; i < end; ++i) found += values[i] != 0.0f ? 1 : 0;
        if (found == 0) continue;
        nonzero += found;
        for (int64_t i = begin; i < end; ++i) {
            if (values[i] == 0.0f) continue;
            bool known = false;
            for (const Mark& m : marks)
                known = known || (m.record == record && m.frame * channels + m.channel == i && values[i] == m.value);
            if (!known)
                expect.fail("record " + std::to_string(record) + " value " + std::to_string(i) + " = " +
                            std::to_string(values[i]));
        }
    }
    if (nonzero != marked) expect.fail("record " + std::to_string(record) + ": " + std::to_string(nonzero) + " marks");
    return 0;
}
int32_t __cdecl host_progress(int32_t converted, char* result_text, uint32_t) {
    const ServiceCall in_service("host_progress", fpu_only);
    ++expect.progress_calls;
    if (converted != 1 || std::memcmp(result_text, "large item", 10) != 0) expect.fail("progress");
    return 0;
}

// ---- the sparse file ----

bool write_at(HANDLE h, int64_t offset, const void* bytes, DWORD n) {
    LARGE_INTEGER pos{};
    pos.QuadPart = offset;
    DWORD written = 0;
    return SetFilePointerEx(h, pos, nullptr, FILE_BEGIN) && WriteFile(h, bytes, n, &written, nullptr) && written == n;
}

bool make_sparse_recording(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD ignored = 0;
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr); // where it is known
    LARGE_INTEGER end{};
    end.QuadPart = file_bytes;
    bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    for (int64_t r = 0; ok && r < record_count; ++r) {
        const uint16_t words[7] = {static_cast<uint16_t>(code_of(r)), 0, 0x0A05, 5000, 4000, samples, channels};
        unsigned char header[14];
        for (int i = 0; i < 7; ++i) {
            header[2 * i] = static_cast<unsigned char>(words[i] & 0xFF);
            header[2 * i + 1] = static_cast<unsigned char>(words[i] >> 8);
        }
        ok = write_at(h, r * record_bytes, header, 14);
    }
    for (const Mark& m : marks) {
        const uint16_t v = static_cast<uint16_t>(m.count);
        const unsigned char le[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)};
        ok = ok && write_at(h, offset_of(m), le, 2);
    }
    // The last-write time, set after the last write.
    const int64_t ticks = (int64_t{file_time} + 11644473600LL) * 10000000LL;
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    ok = ok && SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    return ok;
}

// Removes the file whatever the test's outcome.
struct FileGuard {
    std::string path;
    ~FileGuard() { DeleteFileA(path.c_str()); }
};

TEST(large_file, blocks_past_4_gib_arrive_with_their_samples) {
    const auto& plugin = orv::e2e::Plugin::instance();
    ASSERT_TRUE(plugin.loaded());

    char cwd[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
    const std::string prefix = std::string(cwd) + "\\";
    const char* name = "Y4GIB.001";
    FileGuard guard{prefix + name};
    ASSERT_TRUE(make_sparse_recording(guard.path));
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    ASSERT_TRUE(GetFileAttributesExA(guard.path.c_str(), GetFileExInfoStandard, &attributes));
    ASSERT_EQ((int64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow, file_bytes);

    int32_t probed_time = 0;
    ASSERT_EQ(plugin.probe(guard.path.c_str(), nullptr, 0, &probed_time, nullptr), 1);
    EXPECT_EQ(probed_time, file_time);

    // Slot k at index k - 1; the plug-in calls 1, 3, 7, 9, 10, 11 and 12.
    const void* services[19];
    for (auto& s : services) s = reinterpret_cast<const void*>(&host_unused);
    services[0] = reinterpret_cast<const void*>(&host_begin_import);
    services[2] = reinterpret_cast<const void*>(&host_write_samples);
    services[6] = reinterpret_cast<const void*>(&host_end_import);
    services[8] = reinterpret_cast<const void*>(&host_import_result);
    services[9] = reinterpret_cast<const void*>(&host_show_message);
    services[10] = reinterpret_cast<const void*>(&host_create_item);
    services[11] = reinterpret_cast<const void*>(&host_begin_segment);
    ASSERT_EQ(plugin.init(1, services, 19), 0);

    for (int64_t r = 1; r < record_count; r += 2) expect.block_order.push_back(r);
    for (int64_t r = 0; r < record_count; r += 2) expect.block_order.push_back(r);

    // ImportRequest: 40 bytes of little-endian words (see interface/orv_abi.h).
    const char* names[] = {name};
    int32_t end_result = -1;
    uint32_t request[10] = {};
    auto word = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
    request[1] = word(prefix.c_str());
    request[2] = 1;
    request[3] = word(names);
    request[4] = word(&expect); // any non-null address turns messages on
    request[7] = word(reinterpret_cast<const void*>(&host_progress));
    request[9] = word(&end_result);
    ASSERT_EQ(plugin.import(request), 0);
    plugin.shutdown();

    EXPECT_EQ(expect.failures, std::vector<std::string>{});
    EXPECT_EQ(expect.create_items, 1);
    EXPECT_EQ(expect.whole_file_writes, 1);
    EXPECT_EQ(expect.next_block, expect.block_order.size()) << "blocks that arrived";
    EXPECT_EQ(expect.block_writes, record_count);
    EXPECT_EQ(expect.progress_calls, 1);
    EXPECT_EQ(expect.begin_imports, 1);
    EXPECT_EQ(expect.end_imports, 1);
    EXPECT_EQ(expect.unused_calls, 0);
    EXPECT_EQ(end_result, 0);
    EXPECT_EQ(expect.messages, std::vector<std::string>{"<Import file=\"Y4GIB.001\" />"});
}

} // namespace
