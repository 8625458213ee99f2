// The EH4 raw file: a plain sequence of records, each a 14-byte header followed by
// sample_count frames of channel_count little-endian int16 samples (channel 1 first:
// Hy, Ex, Hx, Ey). No file header, no trailer, no gaps.
//
// Eh4RecordHeader (seven little-endian uint16 words):
//   offset  width  field          meaning
//        0      2  rate_code      192000 / 2^rate_code samples per second; valid 0 .. 20
//        2      2  -              not interpreted
//        4      2  gain_flags     E gains bits 0..4, H gains bits 9..12
//        6      2  ex_dipole      Ex dipole length, hundredths
//        8      2  ey_dipole      Ey dipole length, hundredths
//       10      2  sample_count   samples per channel; valid 1 .. 65535
//       12      2  channel_count  channels; valid 1 .. 16
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "header/fields.h"

namespace orv {

inline constexpr size_t record_header_bytes = 14;
inline constexpr double base_rate_hz = 192000.0;
inline constexpr int32_t max_rate_code = 20;
inline constexpr int32_t max_channels = 16;
inline constexpr int32_t rate_code_values = max_rate_code + 1; // distinct codes a file can hold

namespace record {
inline constexpr size_t rate_code_offset = 0;
inline constexpr size_t gain_flags_offset = 4;
inline constexpr size_t ex_dipole_offset = 6;
inline constexpr size_t ey_dipole_offset = 8;
inline constexpr size_t sample_count_offset = 10;
inline constexpr size_t channel_count_offset = 12;
static_assert(channel_count_offset + 2 == record_header_bytes);
} // namespace record

struct Eh4RecordHeader {
    int32_t rate_code = 0;
    int32_t gain_flags = 0;
    int32_t ex_dipole = 0;
    int32_t ey_dipole = 0;
    int32_t sample_count = 0;
    int32_t channel_count = 0;
};

// The seven words of a 14-byte record header, each unsigned. Inline: the scan calls it once per
// record, millions of times for a file of short records.
[[nodiscard]] inline Eh4RecordHeader parse_record_header(std::span<const std::byte, record_header_bytes> bytes) noexcept {
    Eh4RecordHeader h;
    h.rate_code = get_uint16(bytes, record::rate_code_offset);
    h.gain_flags = get_uint16(bytes, record::gain_flags_offset);
    h.ex_dipole = get_uint16(bytes, record::ex_dipole_offset);
    h.ey_dipole = get_uint16(bytes, record::ey_dipole_offset);
    h.sample_count = get_uint16(bytes, record::sample_count_offset);
    h.channel_count = get_uint16(bytes, record::channel_count_offset);
    return h;
}

// Why a record ends the usable part of a file, in the order the rules are tested.
enum class RecordCheck {
    valid,
    no_samples,        // sample_count 0
    no_channels,       // channel_count 0
    too_many_channels, // channel_count above 16
    bad_rate_code,     // rate_code above 20
    past_end,          // the data part runs past the end of the file
    unreadable,        // the header could not be read
};
[[nodiscard]] std::string_view record_check_name(RecordCheck check) noexcept;

// 2 * channel_count * sample_count, 64-bit.
[[nodiscard]] constexpr int64_t data_size_of(const Eh4RecordHeader& h) noexcept {
    return int64_t{2} * h.channel_count * h.sample_count;
}
// Tests the rules for a record whose header starts at the 0-based `offset` of a file of `file_size` bytes.
[[nodiscard]] inline RecordCheck check_record(const Eh4RecordHeader& h, int64_t offset, int64_t file_size) noexcept {
    if (h.sample_count == 0) return RecordCheck::no_samples;
    if (h.channel_count == 0) return RecordCheck::no_channels;
    if (h.channel_count > max_channels) return RecordCheck::too_many_channels;
    if (h.rate_code > max_rate_code) return RecordCheck::bad_rate_code;
    if (offset + static_cast<int64_t>(record_header_bytes) + data_size_of(h) > file_size) return RecordCheck::past_end;
    return RecordCheck::valid;
}

// 192000 / 2^code in double precision, the power of two exact.
[[nodiscard]] double rate_of_code(int32_t rate_code) noexcept;
// sample_count / rate_of_code(rate_code), in seconds.
[[nodiscard]] double duration_of(int32_t rate_code, int32_t sample_count) noexcept;

} // namespace orv
