// A file's last-write time in Unix seconds, as the plug-in uses it for the probe and for
// placing a recording in time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/file_system.h"

namespace orv {

inline constexpr size_t file_name_buffer_bytes = 1024;
inline constexpr size_t file_time_path_limit = 1022; // longer paths are cut to this many bytes
inline constexpr int32_t latest_file_time = 2147483646;

// The storage one file-time query works in: the zero-terminated path handed to the file system
// and the attribute record it answers in. Both are overwritten by every query made in it.
struct FileTimeQuery {
    std::array<char, file_name_buffer_bytes> file_name_buffer;
    platform::FileAttributeRecord attributes;
};

// Last-write time of the trimmed `path` in Unix seconds (UTC), 1 .. 2147483646; 0 when the
// path is blank (no file-system call), cannot be queried, or its time is outside that range.
// The path is cut to its first 1022 bytes. Works in `query`.
[[nodiscard]] int32_t file_unix_time(std::span<const char> path, FileTimeQuery& query) noexcept;

// The same in the module's one file_name_buffer and attribute record: the conversion's query.
// [no re-entry], one thread at a time
[[nodiscard]] int32_t file_unix_time(std::span<const char> path) noexcept;

// 100-ns ticks since 1601-01-01 UTC -> Unix seconds in 1 .. 2147483646, or 0 outside it.
[[nodiscard]] int32_t unix_time_from_ticks(int64_t ticks) noexcept;

} // namespace orv
