// Text helpers of the reference host: UTC times, fixed texts from plug-in memory, JSON values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orv::host {

// Unix seconds as ISO 8601 UTC, e.g. 2024-05-01T12:00:00Z (proleptic Gregorian, any int64
// within +-10^11 seconds; outside that "out-of-range").
[[nodiscard]] std::string iso_utc(int64_t unix_seconds);

// A fixed text without its trailing blanks (zero bytes are kept: they are part of the field).
[[nodiscard]] std::string_view trim_fixed(std::span<const char> field);
// A text field of the dataset header without its trailing blanks and zero bytes: a field that
// was never written (the names of unused channels) reads as empty.
[[nodiscard]] std::string_view trim_text(std::span<const char> field);

// UTF-8 text for a terminal: printable ASCII and well-formed UTF-8 as they are, control
// characters and bytes outside UTF-8 as \xNN.
[[nodiscard]] std::string printable(std::string_view text);

// A JSON string literal of UTF-8 text; a byte outside well-formed UTF-8 is taken as Latin-1.
[[nodiscard]] std::string json_string(std::string_view text);
// A JSON number ("null" for NaN and infinities): shortest text that reads back as `v`.
[[nodiscard]] std::string json_number(double v);
[[nodiscard]] std::string json_number(float v);

} // namespace orv::host
