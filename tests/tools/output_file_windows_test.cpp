// The output file on Windows, under wine: the move into place that replaces nothing unless asked
// (MoveFileExW without MOVEFILE_REPLACE_EXISTING), the temporary names with the process id, the
// temporary file of a process that has ended cleared by the next run, and Ctrl-C through the
// console handler: the writer lets go of its file at its next write and the file is removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/lib/file_access.h"
#include "tools/lib/output_file.h"
#include "tools/lib/windows_api.h"

namespace orv::tools {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed when the object goes.
class Folder {
public:
    explicit Folder(const char* name) : path_((fs::temp_directory_path() / name).string()) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string path_;
};

std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_plain(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(windows_output_file, moves_into_place_without_replacing_unless_asked) {
    const Folder dir("orv_windows_move");
    write_plain(dir / "from", "new");
    write_plain(dir / "to", "another run's");
    std::string reason;
    EXPECT_EQ(move_file(dir / "from", dir / "to", false, true, reason), MoveResult::target_exists) << reason;
    EXPECT_EQ(read_all(dir / "to"), "another run's");
    EXPECT_EQ(move_file(dir / "from", dir / "to", true, true, reason), MoveResult::moved) << reason;
    EXPECT_EQ(read_all(dir / "to"), "new");
    // Through an OutputFile: a file that appears at the target while it is written is kept.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        OutputFile out;
        ASSERT_FALSE(out.open(dir / "race.h5", OutputRules{nullptr, force, false}));
        const std::string temporary = out.temporary_path();
        const std::string pid = std::to_string(GetCurrentProcessId());
        EXPECT_NE(temporary.find("race.h5." + pid + "-"), std::string::npos) << temporary;
        ASSERT_FALSE(out.write("mine", 4));
        write_plain(dir / "race.h5", "another run's");
        const auto problem = out.commit();
        EXPECT_EQ(problem.value_or(""), force ? "" : std::string(appeared_text));
        EXPECT_EQ(read_all(dir / "race.h5"), force ? "mine" : "another run's");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"race.h5", "to"}));
        fs::remove(dir / "race.h5");
    }
}

// This test program run again with `words`. -> its process (both handles to be closed), or
// nothing started
PROCESS_INFORMATION start_self(const std::wstring& words) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" " + words;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process))
        return PROCESS_INFORMATION{};
    return process;
}

TEST(windows_output_file, removes_the_temporary_file_of_a_process_that_has_ended) {
    const Folder dir("orv_windows_stale");
    // The running one first: the ended one's id, handed out again at once, cannot be its.
    PROCESS_INFORMATION running = start_self(L"--sleep-child");
    ASSERT_NE(running.hProcess, nullptr);
    PROCESS_INFORMATION ended = start_self(L"--gtest_list_tests");
    ASSERT_NE(ended.hProcess, nullptr);
    WaitForSingleObject(ended.hProcess, INFINITE);
    CloseHandle(ended.hThread);
    CloseHandle(ended.hProcess);
    EXPECT_FALSE(process_runs(ended.dwProcessId));
    EXPECT_TRUE(process_runs(running.dwProcessId));
    const std::string own = std::to_string(GetCurrentProcessId());
    const std::string stale = "page.html." + std::to_string(ended.dwProcessId) + "-2.tmp";
    const std::string live = "page.html." + std::to_string(running.dwProcessId) + "-2.tmp";
    // Windows hands ended processes' ids out again at once: a file with this process's id that
    // it is not writing is an ended run's too; the one it writes is kept.
    const std::string own_stale = "page.html." + own + "-999.tmp";
    for (const std::string& f : {stale, live, own_stale}) write_plain(dir / f, "left by a run");
    OutputFile writing;
    ASSERT_FALSE(writing.open(dir / "page.html", OutputRules{}));
    const std::string writing_name = fs::path(writing.temporary_path()).filename().string();
    write_plain(dir / own_stale, "left by a run");
    ASSERT_FALSE(write_whole_file(dir / "page.html", OutputRules{nullptr, true, false}, "page"));
    std::vector<std::string> want = {"page.html", live, writing_name};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dir.names(), want);
    writing.discard();
    TerminateProcess(running.hProcess, 0);
    WaitForSingleObject(running.hProcess, INFINITE);
    CloseHandle(running.hThread);
    CloseHandle(running.hProcess);
}

// The console handler as the system calls it, on a thread of its own (wine gives a program
// whose output goes to pipes no console, so no Ctrl-C can be sent to it).
DWORD WINAPI console_event_thread(void* event) {
    return static_cast<DWORD>(console_stop(reinterpret_cast<uintptr_t>(event)));
}

void send_console_event(DWORD event) {
    const HANDLE t = CreateThread(nullptr, 0, console_event_thread, reinterpret_cast<void*>(uintptr_t{event}), 0, nullptr);
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

// The child of the close test: writes `page.html` in the folder its argument names until the
// console closes; it never ends by itself.
int close_child(const std::string& folder) {
    OutputFile out;
    if (out.open(folder + "\\page.html", OutputRules{nullptr, true, false})) return 2;
    const HANDLE t = CreateThread(nullptr, 0, console_event_thread, reinterpret_cast<void*>(uintptr_t{CTRL_CLOSE_EVENT}),
                                  0, nullptr);
    if (t == nullptr) return 2;
    const std::string block(4096, 'n');
    for (;;) {
        if (out.write(block.data(), block.size())) Sleep(1000); // stopped: let go, and wait for the handler
    }
}

// Ctrl-C and Ctrl-Break: the writer sees the stop at its next write, closes and removes its
// temporary file, and the old file stays; nothing more is begun.
TEST(windows_output_file, ctrl_c_removes_the_temporary_file) {
    const Folder dir("orv_windows_stop");
    write_plain(dir / "page.html", "old");
    OutputFile out;
    ASSERT_FALSE(out.open(dir / "page.html", OutputRules{nullptr, true, false}));
    ASSERT_FALSE(out.write("new", 3));
    ASSERT_FALSE(stop_requested());
    send_console_event(CTRL_C_EVENT);
    ASSERT_TRUE(stop_requested());
    EXPECT_EQ(out.write("more", 4).value_or(""), std::string(stopped_text));
    EXPECT_FALSE(out.is_open());
    EXPECT_EQ(read_all(dir / "page.html"), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"page.html"});
    OutputFile later;
    EXPECT_EQ(later.open(dir / "other.svg", OutputRules{}).value_or(""), std::string(stopped_text));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"page.html"});
}

// Closing the console: the handler waits for the writer to let go of its file, which is then
// gone, and the process ends with the stopped status.
TEST(windows_output_file, closing_the_console_removes_the_temporary_file) {
    const Folder dir("orv_windows_close");
    write_plain(dir / "page.html", "old");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring folder = fs::path(dir / "").wstring();
    std::wstring line = L"\"" + std::wstring(self) + L"\" --close-child \"" + folder.substr(0, folder.size() - 1) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, static_cast<DWORD>(stopped_status));
    EXPECT_EQ(read_all(dir / "page.html"), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"page.html"});
}

} // namespace
} // namespace orv::tools

// The close test's child runs in place of the tests.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--close-child") return orv::tools::close_child(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "--sleep-child") {
        Sleep(60000);
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
