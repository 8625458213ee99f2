// Files as a Windows host hands them over: one held by another process without sharing, one
// marked read-only, names with bytes above 127 in the ANSI code page (passed as they are).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness/files.h"
#include "tests/e2e/harness/plugin.h"
#include "tests/e2e/harness/recording_host.h"
#include "tests/windows-host/child_process.h"

namespace orv::e2e {
namespace {

using fixture::RecordSpec;

const Plugin& plugin() { return Plugin::instance(); }

constexpr int32_t file_time = 1000000000; // 2001-09-09 01:46:40 UTC
constexpr int32_t other_time = 1100000000;

// Every sample of record r is (r + 1) * 2048 counts, 625 * (r + 1) after scaling.
int16_t numbered_by_record(int64_t record, int32_t, int32_t) { return static_cast<int16_t>((record + 1) * 2048); }
const RecordSpec one_block[] = {{.rate_code = 4, .channel_count = 2, .sample_count = 3, .rule = numbered_by_record}};


// The host calls for one_block converted from a file called `name` written at `time`, the
// `nth` file converted in its batch.
std::string converted(const std::string& name, int32_t time, int nth = 1) {
    return import_message(name) +
           "create_item groups=2 rates=[2 12000] names=[NULL dec4]\n"
           "write_samples 2x2 [0 0 1 1]\n"
           "begin_segment 2 " + std::to_string(time) + " 0 0\n"
           "write_samples 2x3 [625 625 625 625 625 625]\n"
           "progress " + std::to_string(nth) + " ctx=0x12345678\n";
}
constexpr const char* batch_end = "end_import\nimport_result\n";

// Characters outside ASCII that the ANSI code page holds, as their bytes in that code page.
std::string ansi_bytes_above_127() {
    std::string out;
    for (const wchar_t ch : std::wstring(L"\u00E4\u00F6\u00FC\u00C4\u00D6\u00DC\u00DF\u00E9\u00E8\u00F1\u00B0\u00B5\u20AC")) {
        char bytes[8];
        BOOL lossy = FALSE;
        const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &ch, 1, bytes, sizeof bytes, nullptr, &lossy);
        if (n > 0 && !lossy) out.append(bytes, static_cast<size_t>(n));
    }
    return out;
}

class file_access_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin().loaded());
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(bind(plugin(), host), 0);
    }
    void TearDown() override { EXPECT_EQ(host.trace().unused_calls(), std::vector<int>{}); }

    std::string run(const std::string& prefix, const std::vector<std::string>& names) {
        host.clear();
        ImportSpec spec{.path_prefix = prefix};
        for (const auto& n : names) spec.file_names.emplace_back(n);
        EXPECT_EQ(run_import(plugin(), host, spec).result, 0);
        return host.trace().text({.max_values = 6});
    }

    RecordingHost host;
    TempFolder dir;
};

// A file another process holds open with share mode 0 cannot be opened: it is skipped with
// the skip message and the next file converts; once released it converts too.
TEST_F(file_access_test, file_held_without_sharing_is_skipped_and_the_batch_goes_on) {
    const std::string held_path = dir.write_eh4("Y0001.001", one_block, file_time);
    ASSERT_FALSE(held_path.empty());
    ASSERT_FALSE(dir.write_eh4("Y0002.002", one_block, other_time).empty());
    const std::string prefix = dir.path() + "\\";
    {
        HeldFile holder(held_path);
        ASSERT_EQ(holder.status(), "held");
        ASSERT_FALSE(opens_exclusively(held_path));

        // The probe asks the attributes only, which a holder does not lock.
        int32_t time = 0, kind = 0;
        EXPECT_EQ(plugin().probe(held_path.c_str(), nullptr, 0, &time, &kind), 1);
        EXPECT_EQ(time, file_time);

        EXPECT_EQ(run(prefix, {"Y0001.001", "Y0002.002"}),
                  "begin_import\n" + import_message("Y0001.001") + skip_message("Y0001.001") +
                      converted("Y0002.002", other_time) + batch_end);
        EXPECT_EQ(holder.release(), 0);
    }
    EXPECT_EQ(run(prefix, {"Y0001.001", "Y0002.002"}),
              "begin_import\n" + converted("Y0001.001", file_time) + converted("Y0002.002", other_time, 2) + batch_end);
}

// Read-only files and ANSI names (bytes above 127 in the folder and the file name, in the code
// page the host's strings are in) convert like any other; the host sees the name's bytes.
TEST_F(file_access_test, read_only_files_and_ansi_names_import) {
    const std::string high = ansi_bytes_above_127();
    ASSERT_FALSE(high.empty()) << "code page " << GetACP();
    SCOPED_TRACE("code page " + std::to_string(GetACP()));
    ASSERT_FALSE(dir.make_folder("Messung " + high).empty());
    const struct {
        const char* name;
        std::string folder; // "" or a subfolder of dir
        std::string file;
        DWORD attributes;
    } cases[] = {
        {"plain", "", "Y0001.001", FILE_ATTRIBUTE_NORMAL},
        {"read-only", "", "Y0002.002", FILE_ATTRIBUTE_READONLY},
        {"read-only and archive", "", "Y0003.003", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        {"ANSI folder and file name", "Messung " + high, "Y" + high + " 1.001", FILE_ATTRIBUTE_NORMAL},
        {"ANSI name, read-only", "", "Y" + high + ".002", FILE_ATTRIBUTE_READONLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = c.folder.empty() ? dir.path() : dir.file(c.folder);
        const std::string path = folder + "\\" + c.file;
        // Made through the ANSI call, so the name on disk is what the code page makes of the bytes.
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        const std::vector<std::byte> bytes = fixture::make_file(one_block);
        DWORD written = 0;
        const BOOL wrote = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(h);
        ASSERT_TRUE(wrote && written == bytes.size());
        ASSERT_TRUE(fixture::set_last_write_time(path, file_time));
        ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.attributes));
        const DWORD attributes = GetFileAttributesA(path.c_str());
        EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, c.attributes & FILE_ATTRIBUTE_READONLY);

        int32_t time = 0, kind = 0;
        EXPECT_EQ(plugin().probe(path.c_str(), nullptr, 0, &time, &kind), 1);
        EXPECT_EQ(time, file_time);
        EXPECT_EQ(run(folder + "\\", {c.file}), "begin_import\n" + converted(c.file, file_time) + batch_end);
        // The whole path as the name, no prefix.
        EXPECT_EQ(run("", {path}), "begin_import\n" + converted(path, file_time) + batch_end);
        EXPECT_EQ(GetFileAttributesA(path.c_str()), attributes) << "the import changed the attributes";
        EXPECT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    }
}

} // namespace
} // namespace orv::e2e
