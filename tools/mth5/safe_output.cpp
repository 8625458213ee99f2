// Output files written beside their target and renamed over it.
#include "tools/mth5/safe_output.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orv::mth5 {
namespace {

int process_id() noexcept {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// -> nothing once the file's bytes are on the disk, otherwise why not
std::optional<std::string> sync_to_disk(const std::filesystem::path& path) {
#ifdef _WIN32
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::system_category().message(static_cast<int>(GetLastError()));
    const bool flushed = FlushFileBuffers(h) != 0;
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!flushed) return std::system_category().message(static_cast<int>(error));
#else
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::generic_category().message(errno);
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) return std::generic_category().message(error);
#endif
    return std::nullopt;
}

} // namespace

SafeOutput::SafeOutput(std::filesystem::path target) : target_(std::move(target)) {
    temp_ = target_;
    temp_ += ".tmp-" + std::to_string(process_id());
}

SafeOutput::~SafeOutput() {
    if (!committed_) discard();
}

void SafeOutput::discard() noexcept {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
}

std::optional<std::string> SafeOutput::commit() {
    if (const auto problem = sync_to_disk(temp_)) {
        discard();
        return "cannot write the file: " + *problem;
    }
    std::error_code ec;
    std::filesystem::rename(temp_, target_, ec);
    if (ec) {
        discard();
        return "cannot put the file in place: " + ec.message();
    }
    committed_ = true;
    return std::nullopt;
}

} // namespace orv::mth5
