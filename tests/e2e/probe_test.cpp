// ORV_Probe through the DLL: what it accepts, what it writes for the caller, and the
// last-write times it turns into Unix seconds. The probe needs no binding.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/harness/files.h"
#include "tests/e2e/harness/plugin.h"

namespace orv::e2e {
namespace {

const Plugin& plugin() { return Plugin::instance(); }

constexpr int64_t file_time = 1234567890; // 2009-02-13 23:31:30 UTC
constexpr int32_t untouched = 0x77777777;
constexpr int64_t ticks_per_second = 10000000;
constexpr int64_t unix_epoch_ticks = 11644473600LL * ticks_per_second; // 1970-01-01 in 100 ns since 1601

struct ProbeResult {
    int32_t result = -1;
    std::array<char, 16> label{};
    int32_t time = untouched;
    int32_t kind = untouched;
};

// Probes with a label buffer of 16 bytes of 'x' and the given capacity.
ProbeResult probe(const char* path, int32_t capacity = 16, bool label = true) {
    ProbeResult r;
    r.label.fill('x');
    r.result = plugin().probe(path, label ? r.label.data() : nullptr, capacity, &r.time, &r.kind);
    return r;
}

std::string label_of(const ProbeResult& r) { return std::string(r.label.data(), r.label.size()); }

class probe_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin().loaded());
        ASSERT_FALSE(dir.path().empty());
        readme = dir.write("readme.txt", std::vector<std::byte>(3, std::byte{'a'}), file_time);
        ASSERT_FALSE(readme.empty());
    }
    TempFolder dir;
    std::string readme;
};

TEST_F(probe_test, accepts_any_existing_file_and_folder) {
    const ProbeResult r = probe(readme.c_str());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(label_of(r), std::string("UNKNOWN\0xxxxxxxx", 16));
    EXPECT_EQ(r.time, file_time);
    EXPECT_EQ(r.kind, 2);

    const std::string folder = dir.make_folder("sub.dir");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(fixture::set_last_write_time(folder, file_time + 60));
    const ProbeResult f = probe(folder.c_str());
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.time, file_time + 60);
    EXPECT_EQ(f.kind, 2);
}

TEST_F(probe_test, declines_without_touching_the_outputs) {
    const std::string missing = dir.file("Y0001.001");
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"missing file", missing.c_str()},
        {"null path", nullptr},
        {"empty path", ""},
        {"blank path", "   "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeResult r = probe(c.path);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(label_of(r), std::string(16, 'x'));
        EXPECT_EQ(r.time, untouched);
        EXPECT_EQ(r.kind, untouched);
    }
}

TEST_F(probe_test, label_fits_the_capacity) {
    const struct {
        const char* name;
        int32_t capacity;
        bool buffer;
        std::string label;
    } cases[] = {
        {"capacity 16", 16, true, std::string("UNKNOWN\0xxxxxxxx", 16)},
        {"capacity 8", 8, true, std::string("UNKNOWN\0xxxxxxxx", 16)},
        {"capacity 7", 7, true, std::string("UNKNOW\0xxxxxxxxx", 16)},
        {"capacity 5", 5, true, std::string("UNKN\0xxxxxxxxxxx", 16)},
        {"capacity 1", 1, true, std::string("\0xxxxxxxxxxxxxxx", 16)},
        {"capacity 0", 0, true, std::string(16, 'x')},
        {"capacity -1", -1, true, std::string(16, 'x')},
        {"capacity INT32_MIN", INT32_MIN, true, std::string(16, 'x')},
        {"null buffer", 16, false, std::string(16, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeResult r = probe(readme.c_str(), c.capacity, c.buffer);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(label_of(r), c.label);
        EXPECT_EQ(r.time, file_time);
        EXPECT_EQ(r.kind, 2);
    }
}

TEST_F(probe_test, null_time_and_kind_outputs) {
    std::array<char, 8> label{};
    int32_t time = untouched, kind = untouched;
    EXPECT_EQ(plugin().probe(readme.c_str(), label.data(), 8, nullptr, nullptr), 1);
    EXPECT_EQ(std::string(label.data()), "UNKNOWN");
    EXPECT_EQ(plugin().probe(readme.c_str(), nullptr, 0, &time, nullptr), 1);
    EXPECT_EQ(time, file_time);
    EXPECT_EQ(plugin().probe(readme.c_str(), nullptr, 0, nullptr, &kind), 1);
    EXPECT_EQ(kind, 2);
}

// A host string is looked up by its first 512 bytes. The ANSI file calls stop at MAX_PATH, so
// the first 512 bytes are a short path and blanks (which the lookup trims) and the bytes after
// them would name nothing if they were part of it.
TEST_F(probe_test, long_path_is_cut_to_512_bytes) {
    const std::string first_512 = readme + std::string(512 - readme.size(), ' ');
    const struct {
        const char* name;
        std::string path;
        int32_t result;
    } cases[] = {
        {"600 bytes, garbage after 512", first_512 + std::string(88, 'z'), 1},
        {"513 bytes", first_512 + "z", 1},
        {"byte 512 not blank", first_512.substr(0, 511) + "z" + std::string(88, ' '), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeResult r = probe(c.path.c_str());
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.time, c.result == 1 ? static_cast<int32_t>(file_time) : untouched);
    }
}

// Last-write times as the file system stores them (100 ns since 1601) against the result.
TEST_F(probe_test, file_times_in_range_only) {
    const struct {
        const char* name;
        int64_t ticks;
        int32_t result;
        int32_t time;
    } cases[] = {
        {"2038-01-19 03:14:06", unix_epoch_ticks + 2147483646LL * ticks_per_second, 1, 2147483646},
        {"2038-01-19 03:14:06.9999999", unix_epoch_ticks + 2147483647LL * ticks_per_second - 1, 1, 2147483646},
        {"2038-01-19 03:14:07", unix_epoch_ticks + 2147483647LL * ticks_per_second, 0, untouched},
        {"2100-01-01", unix_epoch_ticks + 4102444800LL * ticks_per_second, 0, untouched},
        {"1970-01-01 00:00:00", unix_epoch_ticks, 0, untouched},
        {"1970-01-01 00:00:00.9999999", unix_epoch_ticks + ticks_per_second - 1, 0, untouched},
        {"1970-01-01 00:00:01", unix_epoch_ticks + ticks_per_second, 1, 1},
        {"1970-01-01 00:00:01.9999999", unix_epoch_ticks + 2 * ticks_per_second - 1, 1, 1},
        {"1969-12-31 23:59:59", unix_epoch_ticks - ticks_per_second, 0, untouched},
        {"1601-01-01", 0, 0, untouched},
        {"2001-09-09 01:46:40", unix_epoch_ticks + 1000000000LL * ticks_per_second, 1, 1000000000},
    };
    const std::string path = dir.write("Y0009.009", std::vector<std::byte>(14), file_time);
    ASSERT_FALSE(path.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(set_last_write_ticks(path, c.ticks));
        const ProbeResult r = probe(path.c_str());
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.time, c.time);
        EXPECT_EQ(r.kind, c.result == 1 ? 2 : untouched);
    }
}

// The same edges set through the fixture writer's Unix-seconds interface.
TEST_F(probe_test, fixture_times_at_the_edges) {
    const struct {
        const char* name;
        int64_t unix_seconds;
        int32_t result;
    } cases[] = {
        {"2147483646", 2147483646, 1},
        {"2147483647", 2147483647, 0},
        {"0", 0, 0},
        {"-86400", -86400, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fixture::set_last_write_time(readme, c.unix_seconds));
        int32_t time = untouched;
        EXPECT_EQ(plugin().probe(readme.c_str(), nullptr, 0, &time, nullptr), c.result);
        EXPECT_EQ(time, c.result == 1 ? static_cast<int32_t>(c.unix_seconds) : untouched);
    }
}

} // namespace
} // namespace orv::e2e
