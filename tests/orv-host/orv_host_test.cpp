// orv-host driven as a user runs it: orv-host.exe started as a child process against the real
// ORV.In.EH4.dll on recordings written by the fixture writer; exit codes, stdout and stderr
// checked, and the float32 files of `import --out` compared with the counts that were written.
// The files stay in orv-host-test/ for check_out.py, which reads them with numpy.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fixture/eh4_fixture.h"

namespace {

using orv::fixture::RecordSpec;

const std::string dir = "orv-host-test";
const std::string dll = ORV_PLUGIN_DLL;
constexpr int64_t file_time = 1714564800;  // 2024-05-01T12:00:00Z
constexpr float count_scale = 0.30517578125f;

struct HostRun {
    DWORD exit_code = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
    std::string q = "\"";
    for (const char c : a) {
        if (c == '"') q += '\\';
        q += c;
    }
    // Backslashes before the closing quote are doubled, so that they stay backslashes.
    for (size_t i = a.size(); i > 0 && a[i - 1] == '\\'; --i) q += '\\';
    return q + "\"";
}

// Runs orv-host.exe with the words after its name as typed in `line` (UTF-8), as a shell on
// Windows hands them over; stdout and stderr go through files (no pipe deadlock).
HostRun run_host_line(const std::string& line_text) {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const std::string out_path = dir + "/stdout.txt";
    const std::string err_path = dir + "/stderr.txt";
    HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HostRun run;
    const std::string command = "orv-host.exe " + line_text;
    // The command line goes in UTF-16, from UTF-8 arguments, as a shell on Windows hands it over.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> line(command.size() + 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, command.data(), static_cast<int>(command.size()), line.data(),
                        static_cast<int>(line.size()));
    if (CreateProcessW(L"orv-host.exe", line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, 120000);
        GetExitCodeProcess(pi.hProcess, &run.exit_code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    run.out = read_all(out_path);
    run.err = read_all(err_path);
    // Windows text mode writes CR LF.
    for (auto* s : {&run.out, &run.err}) {
        std::string t;
        for (const char c : *s)
            if (c != '\r') t += c;
        *s = t;
    }
    return run;
}

// Runs orv-host.exe with `args` (UTF-8), each quoted as the C runtime reads it back.
HostRun run_host(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        if (!line.empty()) line += ' ';
        line += quoted(a);
    }
    return run_host_line(line);
}

int count_lines(const std::string& s) {
    int n = 0;
    for (const char c : s) n += c == '\n';
    return n;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The two-rate recording: rate codes 4, 2, 4, 2 in file order (12000 and 48000 samples/s),
// four channels, gains 0x0205 (E 20:1, H 2:1), dipoles 50.00 m and 48.00 m.
std::vector<RecordSpec> two_rate_records() {
    std::vector<RecordSpec> r;
    const int32_t codes[] = {4, 2, 4, 2};
    const int32_t samples[] = {6, 5, 7, 3};
    for (int i = 0; i < 4; ++i) {
        RecordSpec s;
        s.rate_code = codes[i];
        s.sample_count = samples[i];
        s.gain_flags = 0x0205;
        s.ex_dipole = 5000;
        s.ey_dipole = 4800;
        r.push_back(s);
    }
    return r;
}

void write_recording(const std::string& name, const std::vector<RecordSpec>& records) {
    const std::string path = dir + "/" + name;
    ASSERT_TRUE(orv::fixture::write_file(path, orv::fixture::make_file(records)));
    ASSERT_TRUE(orv::fixture::set_last_write_time(path, file_time));
}

// Segment files the host must write for the two-rate recording, with the block each holds:
// group 2 (dec4) gets blocks 0 and 2, group 3 (dec2) blocks 1 and 3.
struct SegmentCase {
    const char* file;
    int64_t record;
};
constexpr SegmentCase two_rate_segments[] = {
    {"item-1-g2-s1.f32", 0},
    {"item-1-g2-s2.f32", 2},
    {"item-1-g3-s1.f32", 1},
    {"item-1-g3-s2.f32", 3},
};

class OrvHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CreateDirectoryA(dir.c_str(), nullptr);
        CreateDirectoryA((dir + "/in").c_str(), nullptr);
        write_recording("Y0001.001", two_rate_records());
        write_recording("in/Y0002.002", {RecordSpec{}});
        write_recording("readme.txt", {RecordSpec{}});
        // The counts each segment must carry, for check_out.py: little-endian int16, frames x channels.
        const auto records = two_rate_records();
        for (const auto& s : two_rate_segments) {
            const auto& spec = records[static_cast<size_t>(s.record)];
            std::vector<std::byte> counts;
            for (int32_t f = 0; f < spec.sample_count; ++f)
                for (int32_t c = 0; c < spec.channel_count; ++c) {
                    const auto v = static_cast<uint16_t>(orv::fixture::sample_of(spec, s.record, f, c));
                    counts.push_back(static_cast<std::byte>(v & 0xFF));
                    counts.push_back(static_cast<std::byte>(v >> 8));
                }
            std::string name = s.file;
            name.replace(name.size() - 4, 4, ".i16");
            ASSERT_TRUE(orv::fixture::write_file(dir + "/expected-" + name, counts));
        }
    }
};

TEST_F(OrvHost, info_shows_the_description_and_all_ten_exports) {
    const HostRun r = run_host({"info", dll});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "code       122\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "info kind  1\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "label2     \"EH4\"\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "(107 characters)")) << r.out;
    EXPECT_TRUE(contains(r.out, "filter 1  description \"EH4 files(Y*.nnn)\"  pattern "
                                "\"Y*.0??;Y*.1??;Y*.2??;Y*.3??;Y*.4??;Y*.5??;Y*.6??;Y*.7??;Y*.8??;Y*.9??\"\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "filter 2  description \"All files(*.*)\"  pattern \"*.*\"\n")) << r.out;
    // Every row: the name and the ordinal reach the same function as its partner name.
    const char* names[] = {"ORV_GetInfo", "_ORV_GetInfo@4", "ORV_Import", "_ORV_Import@4", "ORV_Init",
                           "_ORV_Init@12", "ORV_Probe", "_ORV_Probe@20", "ORV_Shutdown", "_ORV_Shutdown@0"};
    std::istringstream lines(r.out);
    std::string line;
    int ok_rows = 0;
    while (std::getline(lines, line)) {
        for (const char* n : names)
            if (contains(line, std::string(" ") + n + " ") && line.size() > 2 && line.substr(line.size() - 2) == "ok")
                ++ok_rows;
    }
    EXPECT_EQ(ok_rows, 10) << r.out;
}

TEST_F(OrvHost, probe_reports_each_file) {
    const HostRun r = run_host({"probe", dll, dir + "/Y0001.001", dir + "/readme.txt", dir + "/Y0404.001"});
    EXPECT_EQ(r.exit_code, 2u) << r.err;
    EXPECT_TRUE(contains(r.out, "accepted      " + dir + "/Y0001.001  time 2024-05-01T12:00:00Z (1714564800)  "
                                "label UNKNOWN  kind 2\n"))
        << r.out;
    // The probe does not look at the name, and the answer says what it looked at.
    EXPECT_TRUE(contains(r.out, "accepted      " + dir + "/readme.txt  time 2024-05-01T12:00:00Z")) << r.out;
    EXPECT_TRUE(contains(r.out, "not accepted  " + dir + "/Y0404.001\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n(the probe checks only that the path exists and has a usable last-write time, not "
                                "whether it\nis a file, its name or its content: 'orv-host import PLUGIN FILE' or "
                                "'eh4 info FILE' tells\nwhether it imports)\n"))
        << r.out;
    // A folder has attributes and a time too: the probe takes it, and this host says what it is.
    const HostRun folder = run_host({"probe", dll, dir + "/in"});
    EXPECT_TRUE(contains(folder.out, "accepted      " + dir + "/in  time ")) << folder.out;
    EXPECT_TRUE(contains(folder.out, "  kind 2  (a folder: the import skips it)\n")) << folder.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(OrvHost, import_writes_every_sample_as_received) {
    const std::string out = dir + "/out";
    const HostRun r = run_host({"import", dll, "--out", out, dir + "/Y0001.001"});
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string name = dir + "/Y0001.001";
    EXPECT_TRUE(contains(r.out, "<Import file=\"" + name + "\" />\nprogress: 1 converted: item 1 " + name + "\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "start 2024-05-01T12:00:00Z (1714564800)")) << r.out;
    // Channels: name, kind, axis, azimuth, dipole, gain pair.
    const char* channel_rows[] = {
        "        1  Hy    H     y        90.0      0.00  2:1\n",
        "        2  Ex    E     x         0.0     50.00  20:1\n",
        "        3  Hx    H     x         0.0      0.00  2:1\n",
        "        4  Ey    E     y        90.0     48.00  20:1\n",
    };
    for (const char* row : channel_rows) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(contains(r.out, row)) << r.out;
    }
    // Groups lowest rate first: dec4 gets blocks 0 and 2 (6 + 7 frames), dec2 blocks 1 and 3 (5 + 3).
    const char* group_rows[] = {
        "      1  NULL  0.3333298611  ",
        "      2  dec4  12000                2                   13\n",
        "      3  dec2  48000                2                    8\n",
    };
    for (const char* row : group_rows) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(contains(r.out, row)) << r.out;
    }
    EXPECT_TRUE(contains(r.out, "imported 1 of 1 files, 1 items\n")) << r.out;

    // Every count arrives as count * 0.30517578125f, frame by frame, channel fastest.
    const auto records = two_rate_records();
    for (const auto& s : two_rate_segments) {
        SCOPED_TRACE(s.file);
        const std::string bytes = read_all(out + "/" + s.file);
        const auto& spec = records[static_cast<size_t>(s.record)];
        ASSERT_EQ(bytes.size(), 4u * static_cast<size_t>(spec.sample_count * spec.channel_count));
        for (int32_t f = 0; f < spec.sample_count; ++f)
            for (int32_t c = 0; c < spec.channel_count; ++c) {
                const size_t at = 4 * static_cast<size_t>(f * spec.channel_count + c);
                uint32_t bits = 0;
                for (size_t i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
                const float expected = static_cast<float>(orv::fixture::sample_of(spec, s.record, f, c)) * count_scale;
                ASSERT_EQ(std::bit_cast<float>(bits), expected) << "frame " << f << " channel " << c;
            }
    }
    // The whole-file group: two frames, 0.0 then 1.0 on every channel.
    const std::string whole = read_all(out + "/item-1-g1-s1.f32");
    ASSERT_EQ(whole.size(), 32u);
    EXPECT_EQ(whole.substr(0, 16), std::string(16, '\0'));
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(whole.substr(16 + 4 * c, 4), std::string("\x00\x00\x80\x3F", 4));
    const std::string json = read_all(out + "/item-1.json");
    EXPECT_TRUE(contains(json, "\"file\": \"item-1-g3-s2.f32\"")) << json;
}

TEST_F(OrvHost, import_names_the_skipped_files) {
    // --prefix is put in front of every name; a wrong name and a missing file are skipped.
    const HostRun r = run_host({"import", dll, "--quiet", "--prefix", dir + "/in/", "Y0002.002", "notes.txt", "Y0404.001"});
    EXPECT_EQ(r.exit_code, 2u) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "<Import")) << r.out;
    EXPECT_FALSE(contains(r.out, "progress:")) << r.out;
    EXPECT_TRUE(contains(r.out, "item 1: Y0002.002\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "imported 1 of 3 files, 1 items\n")) << r.out;
    EXPECT_EQ(r.err, "orv-host: 2 of 3 files not converted: notes.txt, Y0404.001\n");
}

TEST_F(OrvHost, errors_are_one_line_with_a_documented_status) {
    struct ErrorCase {
        const char* name;
        std::vector<std::string> args;
        DWORD exit_code;
        const char* message_part;
    };
    const std::string file = dir + "/Y0001.001";
    const ErrorCase cases[] = {
        {"no arguments", {}, 1, "usage: orv-host"},
        {"unknown command", {"frobnicate", dll}, 1, "unknown command 'frobnicate'"},
        {"nonexistent DLL", {"info", dir + "/absent.dll"}, 1, "the DLL does not load"},
        {"the file given for the plug-in", {"probe", file, dll}, 1,
         "Y0001.001 is not a DLL: it is no Windows program file (did you swap the plug-in and the file?"},
        {"DLL without the exports", {"info", "kernel32.dll"}, 1, "missing export ORV_GetInfo"},
        {"import from a DLL without the exports", {"import", "kernel32.dll", file}, 1, "missing export ORV_Init"},
        {"import without a file", {"import", dll}, 1, "import: missing FILE"},
        {"probe without a plug-in", {"probe"}, 1, "probe: missing PLUGIN"},
        {"option without its value", {"import", dll, file, "--out"}, 1, "--out needs a value"},
        {"unknown option", {"import", dll, "--fast", file}, 1, "unknown option '--fast'"},
        {"refused version", {"import", dll, "--interface-version", "2", file}, 1, "ORV_Init refused the binding"},
        {"refused service count", {"import", dll, "--service-count", "11", file}, 1, "ORV_Init refused the binding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r = run_host(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.args.empty()) {
            EXPECT_TRUE(contains(r.err, c.message_part)) << r.err;
            continue;
        }
        EXPECT_EQ(count_lines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("orv-host: ", 0), 0u) << r.err;
        EXPECT_TRUE(contains(r.err, c.message_part)) << r.err;
    }
}

TEST_F(OrvHost, a_dll_that_does_not_load_is_named_in_the_system_message) {
    // The system's text may hold a placeholder for the file ("Bad EXE format for %1"): it is
    // filled with the path or left out, never shown as it stands.
    struct LoadCase {
        const char* name;
        std::string plugin;
        bool message_names_the_file;
    };
    const LoadCase cases[] = {
        {"a DLL cut short", dir + "/cut.dll", true},
        {"nonexistent DLL", dir + "/absent.dll", false},
    };
    const std::string image = read_all(dll);
    ASSERT_GT(image.size(), 4096u);
    {
        std::ofstream f(dir + "/cut.dll", std::ios::binary);
        f << image.substr(0, 4096);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r = run_host({"info", c.plugin});
        EXPECT_EQ(r.exit_code, 1u) << r.err;
        const std::string lead = "orv-host: " + c.plugin + ": the DLL does not load: ";
        ASSERT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
        const std::string system_text = r.err.substr(lead.size());
        EXPECT_EQ(count_lines(r.err), 1) << r.err;
        EXPECT_FALSE(contains(system_text, "%")) << system_text;
        EXPECT_TRUE(contains(system_text, "(error ")) << system_text;
        if (c.message_names_the_file) {
            EXPECT_TRUE(contains(system_text, c.plugin)) << system_text;
        }
    }
}

TEST_F(OrvHost, what_is_no_plugin_is_named_for_what_it_is) {
    // A file that is no 32-bit DLL is told apart before the loader's "Bad EXE format", which
    // reads like a damaged download; a recording where the plug-in goes is a swap.
    std::string image = read_all(dll);
    ASSERT_GT(image.size(), 0x200u);
    const auto pe = static_cast<size_t>(static_cast<uint8_t>(image[0x3C])) | static_cast<size_t>(static_cast<uint8_t>(image[0x3D])) << 8;
    std::string wide = image;
    wide[pe + 4] = '\x64';
    wide[pe + 5] = '\x86';
    {
        std::ofstream(dir + "/notes.dll", std::ios::binary) << "not a program\r\n";
        std::ofstream(dir + "/x64.dll", std::ios::binary) << wide;
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line; // all of stderr
    };
    const std::string file = dir + "/Y0001.001";
    const std::string swap = " (did you swap the plug-in and the file? the plug-in comes first: orv-host COMMAND PLUGIN FILE...)";
    const Case cases[] = {
        {"plug-in and file swapped", {"import", file, dll}, "orv-host: " + file + " is not a DLL: it is no Windows program file" + swap},
        {"a recording in place of the plug-in", {"probe", file, file}, "orv-host: " + file + " is not a DLL: it is no Windows program file" + swap},
        {"a text file named .dll", {"info", dir + "/notes.dll"}, "orv-host: " + dir + "/notes.dll is not a DLL: it is no Windows program file"},
        {"a program", {"info", "orv-host.exe"}, "orv-host: orv-host.exe is a program, not a DLL"},
        {"a 64-bit DLL", {"info", dir + "/x64.dll"},
         "orv-host: " + dir + "/x64.dll is a 64-bit DLL: Orvane and orv-host are 32-bit programs and load only 32-bit plug-ins"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r = run_host(c.args);
        EXPECT_EQ(r.exit_code, 1u) << r.err;
        EXPECT_EQ(r.err, c.line + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(OrvHost, help_for_the_program_and_each_command) {
    struct HelpCase {
        std::vector<std::string> args;
        const char* first_line;
    };
    const HelpCase cases[] = {
        {{"--help"}, "usage: orv-host COMMAND PLUGIN"},
        {{"info", "--help"}, "usage: orv-host info PLUGIN"},
        {{"probe", dll, "--help"}, "usage: orv-host probe PLUGIN FILE..."},
        {{"import", "--help"}, "usage: orv-host import PLUGIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_line);
        const HostRun r = run_host(c.args);
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << r.out;
        EXPECT_TRUE(contains(r.out, "exit status")) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(OrvHost, protocol_breaches_are_reported) {
    const std::string rogue = ORV_ROGUE_DLL;
    struct BreachCase {
        const char* name;
        std::vector<std::string> args;
        std::vector<const char*> warnings;
    };
    const BreachCase cases[] = {
        {"info", {"info", rogue}, {"ORV_GetInfo wrote past the 32-byte record"}},
        {"probe", {"probe", rogue, dir + "/Y0001.001"}, {"ORV_Probe returned 0 and wrote its outputs"}},
        {"import",
         {"import", rogue, dir + "/Y0001.001"},
         {"the plug-in called service slot 2, which it must never call", "write_samples without an item; refused",
          "unknown message: <Hello />",
          "create_item with an item text this host cannot write (read-only memory); item refused",
          "item header: start_time (offset 24) holds 0, 1714564800 expected",
          "item header: long_a (offset 12) holds 1714564800, 0 expected",
          "begin_import was never called", "end_import was never called", "import_result was never called"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r = run_host(c.args);
        EXPECT_EQ(r.exit_code, 3u) << r.out << r.err;
        for (const char* w : c.warnings) EXPECT_TRUE(contains(r.err, std::string("orv-host: warning: ") + w)) << r.err;
    }
}

TEST_F(OrvHost, each_skip_is_followed_by_its_cause) {
    CreateDirectoryA((dir + "/Yfolder.001").c_str(), nullptr);
    ASSERT_TRUE(orv::fixture::write_file(dir + "/in/Y0005.005", std::vector<std::byte>{}));
    ASSERT_TRUE(orv::fixture::set_last_write_time(dir + "/in/Y0005.005", file_time));
    ASSERT_TRUE(orv::fixture::write_file(dir + "/in/Y0006.006", std::vector<std::byte>(100, std::byte{0xFF})));
    ASSERT_TRUE(orv::fixture::set_last_write_time(dir + "/in/Y0006.006", file_time));
    write_recording("in/Y0007.007", {RecordSpec{}});
    ASSERT_TRUE(orv::fixture::set_last_write_time(dir + "/in/Y0007.007", 0));
    struct SkipCase {
        const char* name;
        std::vector<std::string> args;  // after "import DLL --quiet"
        std::string line;               // on stdout
    };
    const std::string in = dir + "/in/";
    const SkipCase cases[] = {
        {"a name outside the rule", {"--prefix", in, "notes.txt"},
         "skipped notes.txt: name refused: not an EH4 name (Y or y, anything, a dot, digits: Y0001.123)\n"},
        {"a name without digits after the dot", {"--prefix", in, "Y0001.txt"},
         "skipped Y0001.txt: name refused: not an EH4 name"},
        {"a missing file", {"--prefix", in, "Y0404.001"}, "skipped Y0404.001: cannot open " + in + "Y0404.001: "},
        {"--prefix without its separator", {"--prefix", dir + "/in", "Y0002.002"},
         "(--prefix is put before the name with no separator added: the path was " + dir + "/inY0002.002)"},
        {"a folder", {dir + "/Yfolder.001"}, "skipped " + dir + "/Yfolder.001: is a folder, not a file"},
        {"a folder of any name", {dir + "/in"}, "skipped " + dir + "/in: is a folder, not a file: give the files in it (" +
                                                    dir + "/in\\Y*.*)\n"},
        {"an empty file", {"--prefix", in, "Y0005.005"},
         "skipped Y0005.005: not converted: too small: 0 bytes, fewer than one 14-byte record header\n"},
        {"no usable last-write time", {"--prefix", in, "Y0007.007"},
         "skipped Y0007.007: not converted: no usable last-write time: the import needs one from "
         "1970-01-01T00:00:01Z to 2038-01-19T03:14:06Z\n"},
        {"bytes that are no recording", {"--prefix", in, "Y0006.006"},
         "skipped Y0006.006: not converted: no valid first record: channel count above 16\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"import", dll, "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const HostRun r = run_host(args);
        EXPECT_EQ(r.exit_code, 2u) << r.err;
        EXPECT_TRUE(contains(r.out, c.line)) << r.out;
        EXPECT_EQ(count_lines(r.out), 2) << r.out;  // the cause and the batch total
    }
}

TEST_F(OrvHost, a_file_imported_in_part_is_named) {
    // Record 3 of 4 has 17 channels: the usable part ends there and blocks 3 and 4 never arrive.
    std::vector<std::byte> bytes = orv::fixture::make_file(two_rate_records());
    const size_t third = 2 * 14 + 2 * 4 * (6 + 5);
    bytes[third + 12] = std::byte{17};
    ASSERT_TRUE(orv::fixture::write_file(dir + "/Y0008.008", bytes));
    ASSERT_TRUE(orv::fixture::set_last_write_time(dir + "/Y0008.008", file_time));
    const HostRun r = run_host({"import", dll, "--quiet", dir + "/Y0008.008"});
    EXPECT_EQ(r.exit_code, 2u) << r.err;
    EXPECT_TRUE(contains(r.out, "imported 1 of 1 files, 1 items\n")) << r.out;
    // The line is the verdict of the tools library, which eh4 info gives as well.
    const size_t ignored = bytes.size() - third;
    char share[32];
    std::snprintf(share, sizeof share, "%.1f %%", 100.0 * static_cast<double>(ignored) / static_cast<double>(bytes.size()));
    EXPECT_EQ(r.err.rfind("orv-host: " + dir + "/Y0008.008: imported only in part: damaged: " + share + " of the bytes and ",
                          0),
              0u)
        << r.err;
    EXPECT_TRUE(contains(r.err, " of recording lost: ends at record 3 (offset " + std::to_string(third) +
                                    "): channel count above 16; " + std::to_string(ignored) + " bytes ignored\n"
                                    "orv-host: 1 of 1 files imported only in part\n"))
        << r.err;
    EXPECT_EQ(count_lines(r.err), 2) << r.err;
    // A whole file raises nothing; nor do stray bytes after the last record, fewer than a record
    // header: every block arrives.
    std::vector<std::byte> stray = orv::fixture::make_file(two_rate_records());
    stray.resize(stray.size() + 7, std::byte{0x5A});
    ASSERT_TRUE(orv::fixture::write_file(dir + "/Y0009.009", stray));
    ASSERT_TRUE(orv::fixture::set_last_write_time(dir + "/Y0009.009", file_time));
    for (const std::string name : {"Y0001.001", "Y0009.009"}) {
        SCOPED_TRACE(name);
        const HostRun whole = run_host({"import", dll, "--quiet", dir + "/" + name});
        EXPECT_EQ(whole.exit_code, 0u) << whole.err;
        EXPECT_EQ(whole.err, "");
    }
}

TEST_F(OrvHost, options_as_users_write_them) {
    struct OptionCase {
        const char* name;
        std::vector<std::string> args;
        DWORD exit_code;
        const char* part;  // in stdout and stderr together
    };
    const std::string file = dir + "/Y0001.001";
    const OptionCase cases[] = {
        {"a leading zero is decimal", {"import", dll, "--interface-version", "010", file}, 1,
         "interface version 10, 19 services"},
        {"hexadecimal", {"import", dll, "--interface-version=0x1", "--quiet", file}, 0, "imported 1 of 1 files"},
        {"--out=DIR", {"import", dll, "--quiet", "--out=" + dir + "/out-eq", file}, 0, "imported 1 of 1 files"},
        {"--prefix=DIR", {"import", dll, "--quiet", "--prefix=" + dir + "/", "Y0001.001"}, 0, "imported 1 of 1 files"},
        {"/? after the files", {"probe", dll, file, "/?"}, 0, "usage: orv-host probe"},
        {"/? alone after the command", {"probe", "/?"}, 0, "usage: orv-host probe"},
        {"/? as the command", {"/?"}, 0, "usage: orv-host COMMAND"},
        {"/? for import", {"import", "/?"}, 0, "usage: orv-host import"},
        {"a /? after -- is a file", {"probe", dll, "--", "/?"}, 2, "not accepted  /?"},
        {"--version", {"--version"}, 0, "orv-host (ORV.In.EH4) "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r = run_host(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.part)) << r.out << r.err;
    }
    EXPECT_EQ(GetFileAttributesA((dir + "/out-eq/item-1.json").c_str()) != INVALID_FILE_ATTRIBUTES, true);
}

TEST_F(OrvHost, an_out_folder_is_reused_without_stale_items) {
    const std::string out = dir + "/reused";
    CreateDirectoryA(out.c_str(), nullptr);
    // What an earlier run of this test left.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((out + "/*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do DeleteFileA((out + "/" + found.cFileName).c_str());
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    const char* earlier[] = {"item-1.json", "item-9.json", "item-9-g2-s1.f32", "item-12-g3-s40.f32"};
    const char* foreign[] = {"notes.txt", "item-1.json.bak", "item-x.json", "item-2-g2.f32"};
    for (const char* f : earlier) ASSERT_TRUE(orv::fixture::write_file(out + "/" + f, std::vector<std::byte>{std::byte{1}}));
    for (const char* f : foreign) ASSERT_TRUE(orv::fixture::write_file(out + "/" + f, std::vector<std::byte>{std::byte{1}}));
    // Given with a backslash and a trailing separator, as a Windows user types it.
    const HostRun r = run_host({"import", dll, "--out", dir + "\\reused\\", dir + "/Y0001.001"});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "removed 4 item files of an earlier run from " + dir + "\\reused\\\n")) << r.out;
    for (const char* f : {"item-9.json", "item-9-g2-s1.f32", "item-12-g3-s40.f32"})
        EXPECT_EQ(GetFileAttributesA((out + "/" + f).c_str()), INVALID_FILE_ATTRIBUTES) << f;
    for (const char* f : foreign) EXPECT_NE(GetFileAttributesA((out + "/" + f).c_str()), INVALID_FILE_ATTRIBUTES) << f;
    EXPECT_EQ(read_all(out + "/item-1.json").substr(0, 14), "{\n  \"item\": 1,");
    // A file where the folder should be is refused with its reason.
    ASSERT_TRUE(orv::fixture::write_file(dir + "/plainfile", std::vector<std::byte>{std::byte{1}}));
    const HostRun bad = run_host({"import", dll, "--out", dir + "/plainfile", dir + "/Y0001.001"});
    EXPECT_EQ(bad.exit_code, 1u);
    EXPECT_EQ(bad.err, "orv-host: --out: " + dir + "/plainfile exists and is not a folder\n");
    // A batch with nothing to convert leaves no folder behind.
    const HostRun none = run_host({"import", dll, "--out", dir + "/never-made", dir + "/Y0404.001"});
    EXPECT_EQ(none.exit_code, 2u) << none.out << none.err;
    EXPECT_EQ(GetFileAttributesA((dir + "/never-made").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(OrvHost, names_and_paths_as_the_user_wrote_them) {
    RecordSpec sixteen;
    sixteen.channel_count = 16;
    write_recording("Y0016.016", {sixteen});
    const HostRun r = run_host({"import", dll, "--out", dir + "/out16", dir + "\\Y0016.016"});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    // Backslashes stay backslashes.
    EXPECT_TRUE(contains(r.out, "item 1: " + dir + "\\Y0016.016\n")) << r.out;
    // Channels 5 .. 16 have no name in the header: shown empty, not as zero bytes.
    EXPECT_TRUE(contains(r.out, "\n        5        ")) << r.out;
    EXPECT_FALSE(contains(r.out, "\\x00")) << r.out;
    EXPECT_TRUE(contains(read_all(dir + "/out16/item-1.json"), "\"number\": 5, \"name\": \"\",")) << "json";

    if (GetACP() == 1252) {
        // An accented name in the host's code page is shown in UTF-8, as eh4 shows it.
        write_recording("Y_M\xEBss.001", two_rate_records());
        const HostRun accented = run_host({"probe", dll, dir + "/Y_M\xC3\xABss.001"});
        EXPECT_EQ(accented.exit_code, 0u) << accented.err;
        EXPECT_TRUE(contains(accented.out, "accepted      " + dir + "/Y_M\xC3\xABss.001  time")) << accented.out;
        const HostRun imported = run_host({"import", dll, dir + "/Y_M\xC3\xABss.001"});
        EXPECT_EQ(imported.exit_code, 0u) << imported.err;
        for (const std::string& line : {"<Import file=\"" + dir + "/Y_M\xC3\xABss.001\" />\n",
                                       "progress: 1 converted: item 1 " + dir + "/Y_M\xC3\xABss.001\n",
                                       "item 1: " + dir + "/Y_M\xC3\xABss.001\n"}) {
            EXPECT_TRUE(contains(imported.out, line)) << imported.out;
        }
        // CJK characters have no place in code page 1252: said plainly.
        const HostRun cjk = run_host({"import", dll, "--quiet", dir + "/Y\xE6\xB5\x8B.001"});
        EXPECT_EQ(cjk.exit_code, 2u);
        EXPECT_TRUE(contains(cjk.err, "orv-host: " + dir + "/Y\xE6\xB5\x8B.001: the path has characters that the "
                                      "host's 8-bit strings (code page 1252) cannot hold"))
            << cjk.err;
        EXPECT_TRUE(contains(cjk.out, "cannot hold, so the plug-in cannot open it\n")) << cjk.out;
    }
}

TEST_F(OrvHost, wildcards_are_expanded_as_eh4_expands_them) {
    // The shell leaves * and ? to the program: this host expands them, in the --prefix folder
    // for import, as the names it hands the plug-in.
    const std::string wild = dir + "/wild";
    CreateDirectoryA(wild.c_str(), nullptr);
    write_recording("wild/Y0001.001", two_rate_records());
    write_recording("wild/Y0002.001", {RecordSpec{}});
    write_recording("wild/notes.txt", {RecordSpec{}});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        DWORD exit_code;
        std::vector<std::string> parts; // in stdout, in this order
    };
    const Case cases[] = {
        {"in the --prefix folder", {"import", dll, "--quiet", "--prefix", wild + "/", "Y*.001"}, 0,
         {"item 1: Y0001.001\n", "item 2: Y0002.001\n", "imported 2 of 2 files, 2 items\n"}},
        {"with the folder in the word, names sorted", {"import", dll, "--quiet", wild + "/*.*"}, 2,
         {"skipped " + wild + "/notes.txt: name refused", "item 1: " + wild + "/Y0001.001\n",
          "item 2: " + wild + "/Y0002.001\n", "imported 2 of 3 files"}},
        {"for the probe", {"probe", dll, wild + "/Y000?.001"}, 0,
         {"accepted      " + wild + "/Y0001.001  time", "accepted      " + wild + "/Y0002.001  time"}},
        {"a pattern that matches nothing stays as typed", {"import", dll, "--quiet", wild + "/Y*.999"}, 2,
         {"skipped " + wild + "/Y*.999: cannot open "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r = run_host(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        size_t at = 0;
        for (const auto& part : c.parts) {
            const size_t found = r.out.find(part, at);
            EXPECT_NE(found, std::string::npos) << part << "\n" << r.out;
            if (found != std::string::npos) at = found + part.size();
        }
    }
}

TEST_F(OrvHost, a_folder_typed_the_cmd_way_is_that_folder) {
    // cmd hands "D:\site 3\" over as it was typed: by the C runtime's rules the backslash would
    // escape the closing quote and swallow the file names after it.
    CreateDirectoryA((dir + "/site 3").c_str(), nullptr);
    write_recording("site 3/Y0001.001", two_rate_records());
    const std::string folder = dir + "\\site 3\\";
    struct Case {
        const char* name;
        std::string line;
        const char* part;
    };
    const Case cases[] = {
        {"--prefix before the file", "import " + dll + " --quiet --prefix \"" + folder + "\" Y0001.001", "item 1: Y0001.001\n"},
        {"--prefix= form", "import " + dll + " --quiet \"--prefix=" + folder + "\" Y0001.001", "item 1: Y0001.001\n"},
        {"--out last on the line", "import " + dll + " --quiet \"" + folder + "Y0001.001\" --out \"" + folder + "out 1\\\"",
         "imported 1 of 1 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r = run_host_line(c.line);
        EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.part)) << r.out << r.err;
    }
    EXPECT_NE(GetFileAttributesA((dir + "/site 3/out 1/item-1.json").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(OrvHost, a_path_too_long_for_the_plugin_is_said_to_be) {
    // The plug-in's 8-bit file calls stop at 259 characters; the reason is said as that, not as
    // a file that cannot be opened.
    wchar_t full[MAX_PATH];
    ASSERT_GT(GetFullPathNameW(L"orv-host-test", MAX_PATH, full, nullptr), 0u);
    std::wstring deep = std::wstring(L"\\\\?\\") + full + L"\\long";
    CreateDirectoryW(deep.c_str(), nullptr);
    std::string relative = dir + "/long";
    for (int i = 0; i < 4; ++i) {
        deep += L"\\" + std::wstring(60, L'd');
        relative += "/" + std::string(60, 'd');
        CreateDirectoryW(deep.c_str(), nullptr);
    }
    write_recording("Ylong.001", two_rate_records());
    wchar_t source[MAX_PATH];
    ASSERT_GT(GetFullPathNameW(L"orv-host-test\\Ylong.001", MAX_PATH, source, nullptr), 0u);
    ASSERT_TRUE(CopyFileW(source, (deep + L"\\Y0001.001").c_str(), FALSE));
    const HostRun r = run_host({"import", dll, "--quiet", relative + "/Y0001.001"});
    EXPECT_EQ(r.exit_code, 2u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, ": not converted: the path is too long for the plug-in: ")) << r.out;
    EXPECT_TRUE(contains(r.out, " characters, more than the 259 that Windows' 8-bit file calls take: move the file to a "
                                "shorter path; the file itself is clean\n"))
        << r.out;
    // The probe says the same reason for the path.
    const HostRun probe = run_host({"probe", dll, relative + "/Y0001.001"});
    EXPECT_TRUE(contains(probe.out, "not accepted  ")) << probe.out << probe.err;
    EXPECT_TRUE(contains(probe.out + probe.err, "the path is too long for the plug-in: ")) << probe.out << probe.err;
}

} // namespace
