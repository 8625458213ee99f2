// POSIX side of the platform layer: stat, open, pread, close.
#include "platform/file_system.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::platform {
namespace {
// Seconds from 1601-01-01 to 1970-01-01, and 100-ns ticks per second.
constexpr int64_t epoch_gap_s = 11644473600;
constexpr int64_t ticks_per_second = 10000000;
} // namespace

bool query_last_write_ticks(const char* path, FileAttributeRecord&, int64_t& ticks) noexcept {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) return false;
    const int64_t seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    const int64_t sub = static_cast<int64_t>(st.st_mtim.tv_nsec) / 100;
    // Some file systems keep any 64-bit second; a time the tick scale cannot hold is held at
    // its ends instead of wrapping round into the years that are in use.
    constexpr int64_t max_seconds = INT64_MAX / ticks_per_second - epoch_gap_s - 1;
    constexpr int64_t min_seconds = INT64_MIN / ticks_per_second - epoch_gap_s + 1;
    if (seconds > max_seconds) {
        ticks = INT64_MAX;
    } else if (seconds < min_seconds) {
        ticks = INT64_MIN;
    } else {
        ticks = (seconds + epoch_gap_s) * ticks_per_second + sub;
    }
    return true;
}

bool InputFile::open(const char* path) noexcept {
    close();
    if (path == nullptr) return false;
    // Non-blocking so that a FIFO does not wait here for a writer; only regular files pass, and
    // they are read blocking.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

int64_t InputFile::size() const noexcept {
    struct stat st {};
    if (!is_open() || ::fstat(static_cast<int>(handle_), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool InputFile::read_at(uint64_t offset, std::span<std::byte> dst) noexcept {
    if (!is_open()) return false;
    size_t done = 0;
    while (done < dst.size()) {
        const ssize_t n = ::pread(static_cast<int>(handle_), dst.data() + done, dst.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void InputFile::close() noexcept {
    if (is_open()) ::close(static_cast<int>(handle_));
    handle_ = invalid_handle;
}

} // namespace orv::platform
