// Windows side of the platform layer: GetFileAttributesExA, CreateFileA, SetFilePointerEx +
// ReadFile (an OVERLAPPED offset costs far more per call under some loaders), CloseHandle.
#include "platform/file_system.h"

#include <cstddef>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace orv::platform {
namespace {
HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == sizeof(FileAttributeRecord::bytes));
} // namespace

bool query_last_write_ticks(const char* path, FileAttributeRecord& record, int64_t& ticks) noexcept {
    if (path == nullptr) return false;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, record.bytes)) return false;
    FILETIME ft;
    std::memcpy(&ft, record.bytes + offsetof(WIN32_FILE_ATTRIBUTE_DATA, ftLastWriteTime), sizeof ft);
    ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return true;
}

bool InputFile::open(const char* path) noexcept {
    close();
    if (path == nullptr) return false;
    // Share read and write so that a recorder or a viewer that holds the file keeps working.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

int64_t InputFile::size() const noexcept {
    LARGE_INTEGER size{};
    if (!is_open() || !GetFileSizeEx(as_handle(handle_), &size)) return -1;
    return static_cast<int64_t>(size.QuadPart);
}

bool InputFile::read_at(uint64_t offset, std::span<std::byte> dst) noexcept {
    if (!is_open()) return false;
    LARGE_INTEGER pos{};
    pos.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(as_handle(handle_), pos, nullptr, FILE_BEGIN)) return false;
    size_t done = 0;
    while (done < dst.size()) {
        const size_t want = dst.size() - done;
        const DWORD chunk = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
        DWORD got = 0;
        if (!ReadFile(as_handle(handle_), dst.data() + done, chunk, &got, nullptr) || got == 0) return false;
        done += got;
    }
    return true;
}

void InputFile::close() noexcept {
    if (is_open()) CloseHandle(as_handle(handle_));
    handle_ = invalid_handle;
}

} // namespace orv::platform
