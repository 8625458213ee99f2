// 2^24 records of one sample of one channel (268 MB, the block table of the largest such
// files a 32-bit process meets) through the real DLL: the file imports whole, and so does the
// same file with a cut record after its last one. The host checks every block as it arrives
// and keeps only counters.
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

constexpr int64_t record_count = int64_t{1} << 24;
constexpr int64_t record_bytes = 14 + 2;
constexpr int32_t file_time = 1000000000;
// Each block lasts 1/192000 s (code 0), so record i starts at file_time + 2 i.
int16_t count_of(int64_t record) { return static_cast<int16_t>((record * 7919) & 0xFFFF); }

struct Expect {
    int64_t next = 0; // the record whose begin_segment comes next
    bool segment_open = false;
    int create_items = 0, whole_file_writes = 0, progress_calls = 0, unused_calls = 0;
    int64_t block_writes = 0;
    std::vector<std::string> failures; // the first few problems, as text
    void fail(const std::string& what) {
        if (failures.size() < 20) failures.push_back(what);
    }
} expect;

int32_t __cdecl host_ok() { const ServiceCall in_service("host_ok", fpu_only); return 0; }
int32_t __cdecl host_unused() { const ServiceCall in_service("host_unused", fpu_only); ++expect.unused_calls; return 0; }
int32_t __cdecl host_show_message(const char*) { const ServiceCall in_service("host_show_message", fpu_only); return 0; }
int32_t __cdecl host_create_item(const void*, char* item_text, int32_t group_count, const double* rates,
                                 const char* names) {
    const ServiceCall in_service("host_create_item", fpu_only);
    ++expect.create_items;
    if (group_count != 2 || std::memcmp(names, "NULLdec0", 8) != 0 || rates[1] != 192000.0) expect.fail("groups");
    std::memset(item_text, ' ', 512);
    std::memcpy(item_text, "tiny item", 9);
    return 0;
}
int32_t __cdecl host_begin_segment(int32_t group, int32_t start_time, int32_t, int32_t) {
    const ServiceCall in_service("host_begin_segment", fpu_only);
    const int32_t want = file_time + static_cast<int32_t>(2 * expect.next);
    if (group != 2 || start_time != want || expect.segment_open)
        expect.fail("begin_segment " + std::to_string(group) + " " + std::to_string(start_time) + " for record " +
                    std::to_string(expect.next));
    expect.segment_open = true;
    return 0;
}
int32_t __cdecl host_write_samples(const float* values, int32_t channels, int32_t frames) {
    const ServiceCall in_service("host_write_samples", fpu_only);
    if (!expect.segment_open) {
        ++expect.whole_file_writes;
        if (expect.whole_file_writes != 1 || channels != 1 || frames != 2 || values[0] != 0.0f || values[1] != 1.0f)
            expect.fail("whole-file frames");
        return 0;
    }
    expect.segment_open = false;
    ++expect.block_writes;
    const float want = static_cast<float>(count_of(expect.next)) * 0.30517578125f;
    if (channels != 1 || frames != 1 || values[0] != want) expect.fail("record " + std::to_string(expect.next));
    ++expect.next;
    return 0;
}
int32_t __cdecl host_progress(int32_t converted, char* result_text, uint32_t) {
    const ServiceCall in_service("host_progress", fpu_only);
    ++expect.progress_calls;
    if (converted != 1 || std::memcmp(result_text, "tiny item", 9) != 0) expect.fail("progress");
    return 0;
}

bool set_file_time(HANDLE h) {
    const int64_t ticks = (int64_t{file_time} + 11644473600LL) * 10000000LL;
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    return SetFileTime(h, nullptr, nullptr, &ft) != 0;
}

bool write_recording(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    constexpr int64_t per_chunk = 65536;
    std::vector<unsigned char> chunk(static_cast<size_t>(per_chunk * record_bytes));
    bool ok = true;
    for (int64_t first = 0; ok && first < record_count; first += per_chunk) {
        for (int64_t i = 0; i < per_chunk; ++i) {
            const uint16_t count = static_cast<uint16_t>(count_of(first + i));
            // code 0, -, gains, ex, ey, 1 sample, 1 channel; then the sample, little-endian
            const uint16_t words[8] = {0, 0, 0x0A05, 5000, 4000, 1, 1, count};
            unsigned char* r = chunk.data() + i * record_bytes;
            for (int w = 0; w < 8; ++w) {
                r[2 * w] = static_cast<unsigned char>(words[w] & 0xFF);
                r[2 * w + 1] = static_cast<unsigned char>(words[w] >> 8);
            }
        }
        DWORD written = 0;
        ok = WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) && written == chunk.size();
    }
    ok = ok && set_file_time(h);
    CloseHandle(h);
    return ok;
}

// A record of 10 samples after the last one, with only 5 of them in the file (24 bytes).
bool append_cut_record(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const unsigned char cut[24] = {0, 0, 0, 0, 0x05, 0x0A, 0x88, 0x13, 0xA0, 0x0F, 10, 0, 1, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
    LARGE_INTEGER end{};
    DWORD written = 0;
    const bool ok = SetFilePointerEx(h, end, nullptr, FILE_END) && WriteFile(h, cut, 24, &written, nullptr) &&
                    written == 24 && set_file_time(h);
    CloseHandle(h);
    return ok;
}

struct FileGuard {
    std::string path;
    ~FileGuard() { DeleteFileA(path.c_str()); }
};

void import_file(const std::string& prefix, const char* name) {
    const auto& plugin = orv::e2e::Plugin::instance();
    const void* services[19];
    for (auto& s : services) s = reinterpret_cast<const void*>(&host_unused);
    services[0] = reinterpret_cast<const void*>(&host_ok);  // begin_import
    services[2] = reinterpret_cast<const void*>(&host_write_samples);
    services[6] = reinterpret_cast<const void*>(&host_ok);  // end_import
    services[8] = reinterpret_cast<const void*>(&host_ok);  // import_result
    services[9] = reinterpret_cast<const void*>(&host_show_message);
    services[10] = reinterpret_cast<const void*>(&host_create_item);
    services[11] = reinterpret_cast<const void*>(&host_begin_segment);
    ASSERT_EQ(plugin.init(1, services, 19), 0);
    expect = Expect{};
    // ImportRequest: 40 bytes of little-endian words (see interface/orv_abi.h).
    const char* names[] = {name};
    uint32_t request[10] = {};
    auto word = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
    request[1] = word(prefix.c_str());
    request[2] = 1;
    request[3] = word(names);
    request[7] = word(reinterpret_cast<const void*>(&host_progress));
    ASSERT_EQ(plugin.import(request), 0);
    plugin.shutdown();
    EXPECT_EQ(expect.failures, std::vector<std::string>{});
    EXPECT_EQ(expect.create_items, 1);
    EXPECT_EQ(expect.whole_file_writes, 1);
    EXPECT_EQ(expect.block_writes, record_count);
    EXPECT_EQ(expect.progress_calls, 1) << "the file was not converted";
    EXPECT_EQ(expect.unused_calls, 0);
}

TEST(tiny_records, sixteen_million_import_clean_and_ended_by_a_cut_record) {
    ASSERT_TRUE(orv::e2e::Plugin::instance().loaded());
    char cwd[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
    const std::string prefix = std::string(cwd) + "\\";
    const char* name = "Y16MIO.001";
    FileGuard guard{prefix + name};
    ASSERT_TRUE(write_recording(guard.path));
    {
        SCOPED_TRACE("clean end");
        import_file(prefix, name);
    }
    ASSERT_TRUE(append_cut_record(guard.path));
    {
        SCOPED_TRACE("a cut record at the end");
        import_file(prefix, name);
    }
}

} // namespace
