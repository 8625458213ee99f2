// Last-write times in Unix seconds, through real files: the 1 .. 2147483646 window, the
// 1022-byte cut of long paths, and the tick arithmetic at its edges.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/file_time.h"
#include "common/fixed_text.h"
#include "tools/fixture/eh4_fixture.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

constexpr int64_t gap_s = 11644473600; // 1601-01-01 to 1970-01-01
constexpr int64_t tick_hz = 10000000;  // 100-ns ticks per second

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/orv_file_time_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // An empty file at `path` with the given last-write time.
    static void make_file(const std::string& path, int64_t unix_seconds) {
        ASSERT_TRUE(fixture::write_file(path, {}));
        ASSERT_TRUE(fixture::set_last_write_time(path, unix_seconds));
    }

private:
    std::string path_;
};

// The path as the callers hold it: a 512-byte fixed text, or longer when it must be.
std::vector<char> fixed(const std::string& s, size_t length = text_chars) {
    std::vector<char> t(std::max(length, s.size()), ' ');
    s.copy(t.data(), s.size());
    return t;
}

TEST(file_unix_time, gives_seconds_inside_the_window_and_zero_outside) {
    TempFolder dir;
    struct Case {
        const char* name;
        int64_t unix_seconds;
        int32_t expected;
    };
    const Case cases[] = {
        {"2038-01-19 03:14:06 is the last usable second", 2147483646, 2147483646},
        {"2038-01-19 03:14:07 is past it", 2147483647, 0},
        {"far past 2038", 4102444800, 0},
        {"a second before 1970", -1, 0},
        {"1960", -315619200, 0},
        {"exactly 1970-01-01 00:00:00", 0, 0},
        {"1970-01-01 00:00:01", 1, 1},
        {"2009-02-13 23:31:30", 1234567890, 1234567890},
    };
    const std::string path = dir.path() + "/Y0001.001";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder::make_file(path, c.unix_seconds);
        EXPECT_EQ(file_unix_time(fixed(path)), c.expected);
    }
}

TEST(file_unix_time, gives_zero_for_paths_that_cannot_be_queried) {
    TempFolder dir;
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"missing file", dir.path() + "/Y0002.001"},
        {"missing folder", dir.path() + "/nowhere/Y0002.001"},
        {"blank path", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_unix_time(fixed(c.path)), 0);
    }
}

// Three sibling files whose paths are 1021, 1022 and 1023 bytes long, each with its own time;
// an 1100-character path that begins with the 1022-byte one must find that file.
TEST(file_unix_time, looks_up_long_paths_by_their_first_1022_bytes) {
    TempFolder dir;
    std::string folder = dir.path();
    // Folders of 200-byte names until there is room for a file name of 30 .. 200 bytes.
    while (1022 - (folder.size() + 1) > 200) {
        folder += "/" + std::string(199, 'd');
        ASSERT_TRUE(fs::create_directory(folder));
    }
    const std::string p1022 = folder + "/" + std::string(1022 - folder.size() - 1, 'f');
    ASSERT_EQ(p1022.size(), 1022u);
    const std::string p1021 = p1022.substr(0, 1021);
    const std::string p1023 = p1022 + "f";
    TempFolder::make_file(p1021, 1000000021);
    TempFolder::make_file(p1022, 1000000022);
    TempFolder::make_file(p1023, 1000000023);

    const std::string path_1100 = p1023 + std::string(1100 - 1023, 'f');
    ASSERT_EQ(path_1100.size(), 1100u);
    EXPECT_EQ(file_unix_time(fixed(path_1100)), 1000000022);
    EXPECT_EQ(file_unix_time(fixed(p1022)), 1000000022);
    EXPECT_EQ(file_unix_time(fixed(p1021)), 1000000021);
}

// Times far past 2038 on a file system that keeps them (tmpfs keeps any 64-bit second):
// the tick count they stand for does not fit in 64 bits, and must not wrap round into the
// window. 1844674407371 s is about 2^64 ticks, so a wrapped count lands on the rest.
TEST(file_unix_time, gives_zero_for_times_whose_ticks_overflow) {
    char pattern[] = "/dev/shm/orv_file_time_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) GTEST_SKIP() << "no /dev/shm";
    const std::string path = std::string(made) + "/Y0001.001";
    struct Case {
        const char* name;
        int64_t unix_seconds;
    };
    const Case cases[] = {
        {"2^64 ticks past 2001-09-09 01:46:40", 1844674407371 + 1000000000},
        {"2^61 seconds", int64_t{1} << 61},
        {"-2^61 seconds", -(int64_t{1} << 61)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder::make_file(path, c.unix_seconds);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        if (st.st_mtim.tv_sec != c.unix_seconds) {
            std::error_code ignored;
            fs::remove_all(made, ignored);
            GTEST_SKIP() << "this file system does not keep such times";
        }
        EXPECT_EQ(file_unix_time(fixed(path)), 0);
    }
    std::error_code ignored;
    fs::remove_all(made, ignored);
}

TEST(unix_time_from_ticks, keeps_the_window_and_truncates_toward_zero) {
    constexpr int64_t last = 2147483646;
    struct Case {
        const char* name;
        int64_t ticks;
        int32_t expected;
    };
    const Case cases[] = {
        {"1970-01-01 00:00:00", gap_s * tick_hz, 0},
        {"just under one second after 1970", (gap_s + 1) * tick_hz - 1, 0},
        {"one second after 1970", (gap_s + 1) * tick_hz, 1},
        {"last usable second", (gap_s + last) * tick_hz, 2147483646},
        {"last tick of the last usable second", (gap_s + last + 1) * tick_hz - 1, 2147483646},
        {"2147483647 is outside", (gap_s + last + 1) * tick_hz, 0},
        {"2^32 + 5 seconds does not wrap to 5", (gap_s + (int64_t{1} << 32) + 5) * tick_hz, 0},
        {"1601-01-01", 0, 0},
        {"negative ticks", -15000000, 0},
        {"most negative ticks", std::numeric_limits<int64_t>::min(), 0},
        {"most positive ticks", std::numeric_limits<int64_t>::max(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unix_time_from_ticks(c.ticks), c.expected);
    }
}

} // namespace
} // namespace orv
