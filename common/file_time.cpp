// File last-write time in Unix seconds.
#include "common/file_time.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/fixed_text.h"
#include "platform/file_system.h"

namespace orv {
namespace {
constexpr int64_t ticks_per_second = 10000000;
constexpr int64_t seconds_1601_to_1970 = 11644473600;
// The conversion's file_name_buffer and file-attribute record.
FileTimeQuery module_query{};
} // namespace

int32_t unix_time_from_ticks(int64_t ticks) noexcept {
    const int64_t u = ticks / ticks_per_second - seconds_1601_to_1970; // truncates toward zero
    return (u >= 1 && u <= latest_file_time) ? static_cast<int32_t>(u) : 0;
}

int32_t file_unix_time(std::span<const char> path, FileTimeQuery& query) noexcept {
    const size_t n = std::min(significant_length(path), file_time_path_limit);
    if (n == 0) return 0;
    query.file_name_buffer.fill('\0');
    std::memcpy(query.file_name_buffer.data(), path.data(), n);
    int64_t ticks = 0;
    if (!platform::query_last_write_ticks(query.file_name_buffer.data(), query.attributes, ticks)) return 0;
    return unix_time_from_ticks(ticks);
}

int32_t file_unix_time(std::span<const char> path) noexcept { return file_unix_time(path, module_query); }

} // namespace orv
