// A file's last-write time in Unix seconds, as the plug-in uses it for the probe and for
// placing a recording in time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv {

inline constexpr size_t file_name_buffer_bytes = 1024;
inline constexpr size_t file_time_path_limit = 1022; // longer paths are cut to this many bytes
inline constexpr int32_t latest_file_time = 2147483646;

// Last-write time of the trimmed `path` in Unix seconds (UTC), 1 .. 2147483646; 0 when the
// path is blank (no file-system call), cannot be queried, or its time is outside that range.
// The path is cut to its first 1022 bytes.
[[nodiscard]] int32_t file_unix_time(std::span<const char> path) noexcept;

// 100-ns ticks since 1601-01-01 UTC -> Unix seconds in 1 .. 2147483646, or 0 outside it.
[[nodiscard]] int32_t unix_time_from_ticks(int64_t ticks) noexcept;

} // namespace orv
