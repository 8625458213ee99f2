// UTC times as every tool writes and reads them: ISO 8601 ("2024-05-01T12:00:00Z") on the
// proleptic Gregorian calendar, and the times a command line takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::tools {

inline constexpr int64_t first_iso_second = -62135596800; // 0001-01-01T00:00:00Z
inline constexpr int64_t last_iso_second = 253402300799;  // 9999-12-31T23:59:59Z

// "2024-05-01T12:00:00Z" for a Unix second of the years 1 .. 9999; "out-of-range" outside them.
[[nodiscard]] std::string iso_utc(int64_t unix_seconds);
// The same with hundredths of a second, cut (not rounded) toward the past:
// "2024-05-01T12:00:22.73Z".
[[nodiscard]] std::string iso_utc_centiseconds(double unix_seconds);

// A Unix second and `microseconds` after it (0 .. 999999) with six decimals:
// "2024-05-01T12:00:02.000021Z".
[[nodiscard]] std::string iso_utc_microseconds(int64_t unix_seconds, int64_t microseconds);

// The current time in Unix seconds, as the outputs that hold it take it (a survey's date, the
// age of a file time, an MTH5 file's access time): SOURCE_DATE_EPOCH when it is set to Unix
// seconds, as for reproducible builds, so that such an output (a guide example, a test) can be
// made again the same; else the system's clock.
[[nodiscard]] int64_t now_unix_seconds();

// Unix seconds, or an ISO 8601 UTC time: "2024-05-01T12:00:00Z", with or without the "Z", a
// blank instead of the "T", or a date alone (midnight). Years 1 .. 9999.
[[nodiscard]] std::optional<int64_t> parse_utc_time(std::string_view text);

} // namespace orv::tools
