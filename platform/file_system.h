// The platform layer: the few file-system calls the plug-in makes. One header over a Windows
// side (file_system_win32.cpp) and a POSIX side (file_system_posix.cpp); nothing above this
// layer tests _WIN32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::platform {

// The record a last-write query answers in, owned by the caller. Windows: the
// WIN32_FILE_ATTRIBUTE_DATA that GetFileAttributesExA fills (36 bytes); POSIX: not used.
struct FileAttributeRecord {
    alignas(8) std::byte bytes[36];
};

// Last-write time of the file or folder named by the zero-terminated `path`, as a signed count
// of 100-nanosecond intervals since 1601-01-01 00:00:00 UTC (the Windows FILETIME scale).
// Windows: GetFileAttributesExA(GetFileExInfoStandard).ftLastWriteTime into `record`. POSIX:
// stat's st_mtim.
//   -> true with `ticks` set, false when the path cannot be queried (`ticks` untouched)
[[nodiscard]] bool query_last_write_ticks(const char* path, FileAttributeRecord& record, int64_t& ticks) noexcept;

// The same in a record of its own.
[[nodiscard]] inline bool query_last_write_ticks(const char* path, int64_t& ticks) noexcept {
    FileAttributeRecord record;
    return query_last_write_ticks(path, record, ticks);
}

// A file opened read-only for positioned reads. Other programs may keep reading and writing the
// file while it is open (Windows: shared for read, write and delete).
class InputFile {
public:
    InputFile() noexcept = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    // Opens an existing file. -> false when it does not exist or cannot be read.
    [[nodiscard]] bool open(const char* path) noexcept;
    // Takes over a file the caller opened for reading (Windows: a HANDLE; POSIX: a descriptor),
    // to read and close it as its own: for callers that open by other means than `open`.
    void adopt(intptr_t native_handle) noexcept {
        close();
        handle_ = native_handle;
    }
    [[nodiscard]] bool is_open() const noexcept { return handle_ != invalid_handle; }
    // Size in bytes, 64-bit. -> -1 when it cannot be had.
    [[nodiscard]] int64_t size() const noexcept;
    // Reads exactly dst.size() bytes starting at the 0-based byte `offset`.
    //   -> true when every byte was read; false on an error or at the end of the file
    [[nodiscard]] bool read_at(uint64_t offset, std::span<std::byte> dst) noexcept;
    // Closes the file; a closed file is left alone.
    void close() noexcept;

private:
    static constexpr intptr_t invalid_handle = -1;
    intptr_t handle_ = invalid_handle;
};

} // namespace orv::platform
