// The platform's read-only file: what it refuses to open, and that a refusal comes at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_system.h"

namespace orv {
namespace {

// A FIFO named like a recording: opening it for reading must not wait for a writer, and it
// is no file to import. A writer is opened here only to free an open that got stuck.
TEST(input_file, refuses_a_fifo_without_waiting_for_a_writer) {
    char pattern[] = "/tmp/orv_input_file_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    const std::string path = std::string(made) + "/Y0001.001";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

    auto opened = std::async(std::launch::async, [&] {
        platform::InputFile file;
        return file.open(path.c_str());
    });
    const bool waited = opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    if (waited) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        opened.wait();
        if (writer >= 0) ::close(writer);
    }
    EXPECT_FALSE(waited) << "the open waited for a writer";
    EXPECT_FALSE(opened.get());

    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
}

TEST(input_file, refuses_a_folder_and_a_missing_path) {
    char pattern[] = "/tmp/orv_input_file_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    const std::string missing = std::string(made) + "/Y0001.001";
    platform::InputFile file;
    EXPECT_FALSE(file.open(made));
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.open(missing.c_str()));
    EXPECT_FALSE(file.is_open());
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
}

} // namespace
} // namespace orv
