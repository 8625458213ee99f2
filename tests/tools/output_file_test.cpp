// The output rules and the output file: what a command may write over, and a target that keeps
// its old bytes whatever stops a write (a size limit, a full file system, a write never
// committed), with no temporary file left beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "tools/lib/output_file.h"

namespace orv::tools {
namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_plain(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The names in `dir`, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(output_rules, refuse_inputs_recordings_and_existing_files_unasked) {
    test::TempDir dir;
    write_plain(dir / "Y0001.001", "recording");
    write_plain(dir / "page.html", "an earlier page");
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "Y0001.001", dir / "hard.link");
    fs::create_symlink("Y0001.001", dir / "soft.link");
    const std::vector<std::string> inputs = {dir / "Y0001.001"};
    ReadFiles read(inputs);
    const ReadFiles* reads = &read;
    struct Case {
        const char* name;
        std::string target;
        OutputRules rules;
        std::string says; // empty: allowed
    };
    const std::string input_says = "is the input file " + inputs[0] + "; refusing to write over it";
    const std::string recording_says = "has a name the import takes for a recording";
    const Case cases[] = {
        {"the input", dir / "Y0001.001", {reads, true, false}, input_says},
        {"the input by another spelling", dir / "sub/../Y0001.001", {reads, true, false}, input_says},
        {"a hard link to the input", dir / "hard.link", {reads, true, false}, input_says},
        {"a symbolic link to the input", dir / "soft.link", {reads, true, false}, input_says},
        {"the input, even as a recording", dir / "Y0001.001", {reads, true, true}, input_says},
        {"an existing file", dir / "page.html", {reads, false, false}, "already exists; refusing to replace it"},
        {"an existing file with --force", dir / "page.html", {reads, true, false}, ""},
        {"a new file", dir / "new.svg", {reads, false, false}, ""},
        {"a recording's name", dir / "Y0002.002", {reads, true, false}, recording_says},
        {"a recording's name in any case", dir / "y12.3", {reads, true, false}, recording_says},
        {"a recording from eh4 gen", dir / "Y0002.002", {reads, false, true}, ""},
        {"a folder", dir / "sub", {reads, true, false}, "is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = output_refusal(c.target, c.rules);
        if (c.says.empty()) {
            EXPECT_FALSE(refusal) << *refusal;
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_NE(refusal->find(c.says), std::string::npos) << *refusal;
        }
    }
}

// Every kind of file a command reads, each by its identity: any spelling or link of one is
// refused with the words it was added with, and a look-up costs the same however many there are.
TEST(read_files, refuse_every_file_read_by_identity_with_its_kind) {
    test::TempDir dir;
    std::vector<std::string> inputs;
    for (int i = 0; i < 500; ++i) {
        inputs.push_back(dir / ("Y" + std::to_string(1000 + i) + ".001"));
        write_plain(inputs.back(), "recording");
    }
    write_plain(dir / "coil.txt", "1 1 0");
    write_plain(dir / "site.txt", "survey = S1");
    write_plain(dir / "notes.txt", "field notes");
    write_plain(dir / "other.txt", "not read");
    fs::create_hard_link(dir / "coil.txt", dir / "coil.link");
    ReadFiles reads(inputs);
    reads.add(dir / "coil.txt", "the --coil table");
    reads.add(dir / "site.txt", "the --metadata file");
    reads.add(dir / "notes.txt", "a file of the folder it surveys");
    reads.add(dir / "missing.txt", "the --coil-hx table"); // nothing there: nothing to keep
    EXPECT_EQ(reads.size(), 503u);
    const struct {
        std::string target;
        std::string says; // empty: not read
    } cases[] = {
        {dir / "Y1499.001", "is the input file " + inputs[499] + "; refusing to write over it"},
        {dir / "coil.link", "is the --coil table " + dir / "coil.txt" + "; refusing to write over it"},
        {dir / "x/../site.txt", "is the --metadata file " + dir / "site.txt"},
        {dir / "notes.txt", "is a file of the folder it surveys " + dir / "notes.txt"},
        {dir / "other.txt", ""},
        {dir / "missing.txt", ""},
    };
    fs::create_directory(dir / "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto refusal = output_refusal(c.target, OutputRules{&reads, true, false});
        if (c.says.empty()) {
            EXPECT_FALSE(refusal) << *refusal;
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->rfind(c.says, 0), 0u) << *refusal;
        }
    }
}

// The target takes the file only when nothing came to its name while it was written, unless the
// run may replace it: a file of another run that appears meanwhile is never replaced.
TEST(output_file, replaces_a_file_that_appeared_meanwhile_only_when_forced) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        test::TempDir dir;
        const std::string target = dir / "race.h5";
        OutputFile out;
        ASSERT_FALSE(out.open(target, OutputRules{nullptr, force, false}));
        ASSERT_FALSE(out.write("mine", 4));
        write_plain(target, "another run's");
        const auto problem = out.commit();
        if (force) {
            EXPECT_FALSE(problem) << *problem;
            EXPECT_EQ(read_all(target), "mine");
        } else {
            ASSERT_TRUE(problem);
            EXPECT_EQ(*problem, appeared_text);
            EXPECT_EQ(read_all(target), "another run's");
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"race.h5"}) << "a temporary file was left";
    }
}

// A writer that creates its file by name (HDF5) creates the temporary file itself, exclusively;
// a name that is taken is passed over for the next.
TEST(output_path, the_writer_creates_the_temporary_file_under_a_free_name) {
    test::TempDir dir;
    const std::string target = dir / "station.h5";
    std::vector<std::string> tried;
    OutputPath out;
    const auto problem = out.open(target, OutputRules{}, [&](const std::string& temporary) {
        tried.push_back(temporary);
        if (tried.size() == 1) {
            write_plain(temporary, "a stranger's file under that name");
            return OutputPath::Create::name_taken;
        }
        write_plain(temporary, "written by the writer");
        return OutputPath::Create::created;
    });
    ASSERT_FALSE(problem) << *problem;
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_NE(tried[0], tried[1]);
    EXPECT_EQ(out.temporary_path(), tried[1]);
    ASSERT_FALSE(out.commit());
    EXPECT_EQ(read_all(target), "written by the writer");
    EXPECT_EQ(read_all(tried[0]), "a stranger's file under that name") << "a file it did not make was touched";
    // A writer that fails leaves nothing; the caller has the writer's reason.
    OutputPath failed;
    const auto failure = failed.open(dir / "other.h5", OutputRules{}, [&](const std::string& temporary) {
        write_plain(temporary, "half");
        return OutputPath::Create::failed;
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

// The process id of a process that has ended.
unsigned long ended_process() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<unsigned long>(child);
}

// A temporary file a killed run left is removed by the next run that writes its target; one of
// a run still running, or of another target, is left alone.
TEST(output_file, removes_the_temporary_files_of_runs_no_longer_running) {
    test::TempDir dir;
    const std::string target = dir / "station.h5";
    const std::string dead = std::to_string(ended_process());
    const std::string live = std::to_string(getppid());
    // A file bearing this process's id that it is not writing is an ended run's too (ids come
    // again); the one it is writing is kept.
    const std::string own = std::to_string(getpid());
    OutputFile writing;
    ASSERT_FALSE(writing.open(target, OutputRules{}));
    const std::string writing_name = writing.temporary_path().substr(dir.path().size() + 1);
    const std::vector<std::string> left = {"station.h5." + dead + "-0.tmp", "station.h5." + dead + "-17.tmp",
                                           "station.h5." + live + "-0.tmp", "other.h5." + dead + "-0.tmp",
                                           "station.h5." + dead + "-x.tmp", "station.h5." + own + "-9999.tmp"};
    for (const std::string& f : left) write_plain(dir / f, "left");
    static std::vector<std::string> said;
    said.clear();
    set_output_notice([](const std::string& line) { said.push_back(line); });
    ASSERT_FALSE(write_whole_file(target, OutputRules{}, "new"));
    set_output_notice(nullptr);
    std::vector<std::string> want = {"other.h5." + dead + "-0.tmp", "station.h5", "station.h5." + dead + "-x.tmp",
                                     "station.h5." + live + "-0.tmp", writing_name};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dir.path()), want);
    ASSERT_EQ(said.size(), 3u);
    // In the folder's order.
    const std::string line = "removed " + dir / ("station.h5." + dead + "-0.tmp") +
                             ", the temporary file of a run that no longer runs (process " + dead + ")";
    EXPECT_NE(std::find(said.begin(), said.end(), line), said.end()) << said[0] << "\n" << said[1] << "\n" << said[2];
    std::string name;
    EXPECT_EQ(temporary_owner("a.b.123-4.tmp", name), 123u);
    EXPECT_EQ(name, "a.b");
    for (const char* not_one : {"a.tmp", "a.-1.tmp", "a.1-.tmp", ".1-1.tmp", "a.1-1.tmpx", "a.1x-1.tmp"})
        EXPECT_FALSE(temporary_owner(not_one, name)) << not_one;
}

// A run stopped by SIGINT, SIGTERM or SIGHUP in the middle of a write removes its temporary
// file and ends by that signal; the file it would have replaced keeps its bytes.
TEST(output_file, a_stop_signal_removes_the_temporary_file) {
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(stop);
        test::TempDir dir;
        const std::string target = dir / "page.html";
        write_plain(target, "old");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            remove_temporaries_when_stopped("test");
            OutputFile out;
            OutputFile second;
            if (out.open(target, OutputRules{nullptr, true, false}) || second.open(dir / "b.svg", OutputRules{})) _exit(2);
            (void)out.write("new", 3);
            (void)!write(ready[1], "r", 1);
            for (;;) pause();
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        kill(child, stop);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << "status " << status;
        EXPECT_EQ(read_all(target), "old");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"page.html"}) << "a temporary file was left";
    }
}

TEST(output_file, replaces_the_target_only_when_committed) {
    test::TempDir dir;
    const std::string target = dir / "page.html";
    write_plain(target, "old");
    const OutputRules force{nullptr, true, false};
    {
        OutputFile out;
        ASSERT_FALSE(out.open(target, force));
        ASSERT_FALSE(out.write("new bytes", 9));
        EXPECT_EQ(read_all(target), "old") << "written in place";
        EXPECT_EQ(names_in(dir.path()).size(), 2u) << "no temporary file beside the target";
    } // dropped without a commit
    EXPECT_EQ(read_all(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"page.html"});
    OutputFile out;
    ASSERT_FALSE(out.open(target, force));
    ASSERT_FALSE(out.write("new bytes", 9));
    ASSERT_FALSE(out.commit());
    EXPECT_EQ(read_all(target), "new bytes");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"page.html"});
    EXPECT_FALSE(write_whole_file(dir / "other.svg", {}, "svg"));
    EXPECT_EQ(read_all(dir / "other.svg"), "svg");
}

// Writes `bytes` bytes to `target` through an OutputFile in a child process under a file size
// limit of `limit` bytes (SIGXFSZ ignored, as the tools do), as eh4 gen writes a recording. -> the child's exit code: 0 the
// write was committed, 1 it failed as it should (the reason says the file is too large), 2 it
// failed otherwise
int write_under_size_limit(const std::string& target, size_t bytes, rlim_t limit) {
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit l{limit, limit};
        setrlimit(RLIMIT_FSIZE, &l);
        OutputFile out;
        const std::string block(4096, 'n');
        std::optional<std::string> problem = out.open(target, OutputRules{nullptr, true, true});
        for (size_t done = 0; !problem && done < bytes; done += block.size()) problem = out.write(block.data(), block.size());
        if (!problem) problem = out.commit();
        if (problem && problem->find("File too large") == std::string::npos) std::fprintf(stderr, "%s\n", problem->c_str());
        _exit(!problem ? 0 : problem->find("File too large") != std::string::npos ? 1 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(output_file, keeps_the_old_file_when_a_size_limit_stops_the_write) {
    test::TempDir dir;
    const std::string target = dir / "Y0001.001";
    const std::string old(393342, 'o');
    write_plain(target, old);
    EXPECT_EQ(write_under_size_limit(target, 1 << 20, 204800), 1);
    EXPECT_EQ(read_all(target), old);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Y0001.001"});
    // Under the limit the same write replaces the file.
    EXPECT_EQ(write_under_size_limit(target, 100000, 204800), 0);
    EXPECT_EQ(fs::file_size(target), 102400u);
}

// A small tmpfs mounted for the test, unmounted when it goes; empty path when mounting is not
// allowed here.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& dir, size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) path_ = dir;
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    ~SmallFileSystem() {
        if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
    }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(output_file, keeps_the_old_file_when_the_file_system_is_full) {
    test::TempDir dir;
    fs::create_directory(dir / "small");
    const SmallFileSystem small(dir / "small", 256 * 1024);
    if (small.path().empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): the full-disk case is not run";
    const std::string target = small.path() + "/Y0001.001";
    const std::string old(100000, 'o');
    write_plain(target, old);
    OutputFile out;
    ASSERT_FALSE(out.open(target, OutputRules{nullptr, true, true}));
    const std::string block(65536, 'n');
    std::optional<std::string> problem;
    for (int i = 0; i < 8 && !problem; ++i) problem = out.write(block.data(), block.size());
    if (!problem) problem = out.commit();
    ASSERT_TRUE(problem) << "512 KiB fitted on a 256 KiB file system";
    EXPECT_NE(problem->find("No space left on device"), std::string::npos) << *problem;
    EXPECT_FALSE(out.is_open());
    EXPECT_EQ(read_all(target), old);
    EXPECT_EQ(names_in(small.path()), std::vector<std::string>{"Y0001.001"});
}

} // namespace
} // namespace orv::tools
