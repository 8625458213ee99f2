// The conversion of files on disk: the file time, paths the time query cannot take, files
// changed after the scan, and no handle left open at any exit.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fixed_text.h"
#include "eh4/convert.h"
#include "tests/eh4/eh4_test_util.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"

namespace orv {
namespace {

size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

bool convert_path(RecordingHost& host, const std::string& path, Text512& result) {
    // As the driver passes it: the path followed by a blank-filled name field.
    const std::string padded = path + std::string(text_chars, ' ');
    result.fill('#');
    return convert_eh4_file(host, padded, result).ok();
}

// Creates the folders of a path of exactly `length` bytes under `base` ending in "/<name>".
std::string make_long_path(const std::string& base, char fill, size_t length, const std::string& name) {
    std::string path = base;
    const size_t tail = 1 + name.size();
    while (path.size() + tail < length) {
        const size_t room = length - tail - path.size() - 1; // one byte for the "/" of the next folder
        path += "/" + std::string(std::min<size_t>(room, 200), fill);
        std::filesystem::create_directory(path);
    }
    return path + "/" + name;
}

const std::vector<std::byte> good_file = test::file_of({rec(4, 4, 3), rec(4, 4, 3)});

bool put_file(const std::string& path, const std::vector<std::byte>& bytes, int64_t time = 1000000000) {
    return fixture::write_file(path, bytes) && fixture::set_last_write_time(path, time);
}

TEST(eh4_convert_file, accepts_only_files_whose_time_and_data_can_be_had) {
    test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string p1022 = make_long_path(dir.path(), 'a', 1022, "Y0001.001");
    const std::string p1023 = make_long_path(dir.path(), 'b', 1023, "Y0001.001");
    ASSERT_EQ(p1022.size(), 1022u);
    ASSERT_EQ(p1023.size(), 1023u);
    ASSERT_TRUE(put_file(p1022, good_file));
    ASSERT_TRUE(put_file(p1023, good_file));
    // What a time query cut to 1022 bytes would find: it must never stand in for the long path.
    ASSERT_TRUE(put_file(p1023.substr(0, 1022), good_file));
    ASSERT_TRUE(put_file(dir / "Y0002.002", good_file, 2147483646));
    ASSERT_TRUE(put_file(dir / "Y0003.003", good_file, 2147483647));
    ASSERT_TRUE(put_file(dir / "Y0004.004", good_file, 0));
    ASSERT_TRUE(put_file(dir / "Y0005.005", good_file, -5));
    ASSERT_TRUE(put_file(dir / "Y0006.006", test::cut(good_file, good_file.size() - 13)));
    ASSERT_TRUE(put_file(dir / "Y0007.007", fixture::record_header(rec(4, 4, 3))));
    ASSERT_TRUE(put_file(dir / "Y0008.008", good_file, 1));
    std::filesystem::create_directory(dir / "Y0010.010");

    const struct {
        const char* name;
        std::string path;
        int32_t first_start; // 0: the host is never called
        int32_t blocks = 2;
    } cases[] = {
        {"path of 1022 bytes", p1022, 1000000000},
        {"path of 1023 bytes, too long for the time query", p1023, 0},
        {"latest file time: block 2 would start past 2147483647", dir / "Y0002.002", 2147483646, 1},
        {"file time past 2147483646", dir / "Y0003.003", 0},
        {"file time 0", dir / "Y0004.004", 0},
        {"file time before 1970", dir / "Y0005.005", 0},
        {"file time 1", dir / "Y0008.008", 1},
        {"missing file", dir / "Y0009.009", 0},
        {"13 bytes", dir / "Y0006.006", 0},
        {"header alone", dir / "Y0007.007", 0},
        {"a folder", dir / "Y0010.010", 0},
        {"blank path", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t fds = open_descriptors();
        RecordingHost host;
        Text512 result;
        const bool ok = convert_path(host, c.path, result);
        EXPECT_EQ(open_descriptors(), fds);
        if (c.first_start == 0) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(host.calls.empty());
            EXPECT_EQ(significant_length(result), 0u);
        } else {
            EXPECT_TRUE(ok);
            ASSERT_EQ(host.count(Service::begin_segment), c.blocks);
            EXPECT_EQ(host.of(Service::begin_segment)[0]->start_time, c.first_start);
            EXPECT_EQ(std::string(trimmed(result)), "item 1");
        }
    }
}

TEST(eh4_convert_file, closes_the_file_at_every_exit) {
    test::TempDir dir;
    const std::string path = dir / "Y0001.001";
    const auto file = test::file_of({rec(4, 4, 3), rec(4, 4, 5), rec(4, 4, 3)});
    const struct {
        const char* name;
        Service service;
        int32_t nth; // 0: no refusal
        int64_t shorten_to; // -1: the file stays as it is
        size_t calls;
    } cases[] = {
        {"converted", Service::create_item, 0, -1, 8},
        {"create_item refuses", Service::create_item, 1, -1, 1},
        {"whole-file frames refused", Service::write_samples, 1, -1, 2},
        {"begin_segment refused", Service::begin_segment, 2, -1, 5},
        {"block 2 refused", Service::write_samples, 3, -1, 6},
        {"file shortened into block 2 after the scan", Service::create_item, 0, 14 + 24 + 14 + 39, 5},
        {"file emptied after the scan", Service::create_item, 0, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(put_file(path, file));
        const size_t fds = open_descriptors();
        RecordingHost host;
        if (c.nth > 0) host.answer(c.service, c.nth, 1);
        if (c.shorten_to >= 0)
            host.after_call = [&](const HostCall& call) {
                if (call.service == Service::create_item) {
                    ASSERT_EQ(::truncate(path.c_str(), c.shorten_to), 0);
                }
            };
        Text512 result;
        const bool ok = convert_path(host, path, result);
        EXPECT_EQ(ok, c.nth == 0 && c.shorten_to < 0);
        EXPECT_EQ(host.calls.size(), c.calls);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(significant_length(result) == 0, !ok);
    }
}

} // namespace
} // namespace orv
