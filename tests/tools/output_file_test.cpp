// The output rules and the output file: what a command may write over, and a target that keeps
// its old bytes whatever stops a write (a size limit, a full file system, a write never
// committed), with no temporary file left beside it.
#include <gtest/gtest.h>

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
    struct Case {
        const char* name;
        std::string target;
        OutputRules rules;
        std::string says; // empty: allowed
    };
    const std::string input_says = "is the input file " + inputs[0] + "; refusing to write over it";
    const std::string recording_says = "has a name the import takes for a recording";
    const Case cases[] = {
        {"the input", dir / "Y0001.001", {inputs, true, false}, input_says},
        {"the input by another spelling", dir / "sub/../Y0001.001", {inputs, true, false}, input_says},
        {"a hard link to the input", dir / "hard.link", {inputs, true, false}, input_says},
        {"a symbolic link to the input", dir / "soft.link", {inputs, true, false}, input_says},
        {"the input, even as a recording", dir / "Y0001.001", {inputs, true, true}, input_says},
        {"an existing file", dir / "page.html", {inputs, false, false}, "already exists; refusing to replace it"},
        {"an existing file with --force", dir / "page.html", {inputs, true, false}, ""},
        {"a new file", dir / "new.svg", {inputs, false, false}, ""},
        {"a recording's name", dir / "Y0002.002", {inputs, true, false}, recording_says},
        {"a recording's name in any case", dir / "y12.3", {inputs, true, false}, recording_says},
        {"a recording from eh4 gen", dir / "Y0002.002", {inputs, false, true}, ""},
        {"a folder", dir / "sub", {inputs, true, false}, "is a folder, not a file"},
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

TEST(output_file, replaces_the_target_only_when_committed) {
    test::TempDir dir;
    const std::string target = dir / "page.html";
    write_plain(target, "old");
    const OutputRules force{{}, true, false};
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
        std::optional<std::string> problem = out.open(target, OutputRules{{}, true, true});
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
    ASSERT_FALSE(out.open(target, OutputRules{{}, true, true}));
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
