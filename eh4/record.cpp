// EH4 record headers and their validity rules.
#include "eh4/record.h"

#include <cmath>

#include "header/fields.h"

namespace orv {

Eh4RecordHeader parse_record_header(std::span<const std::byte, record_header_bytes> bytes) noexcept {
    Eh4RecordHeader h;
    h.rate_code = get_uint16(bytes, record::rate_code_offset);
    h.gain_flags = get_uint16(bytes, record::gain_flags_offset);
    h.ex_dipole = get_uint16(bytes, record::ex_dipole_offset);
    h.ey_dipole = get_uint16(bytes, record::ey_dipole_offset);
    h.sample_count = get_uint16(bytes, record::sample_count_offset);
    h.channel_count = get_uint16(bytes, record::channel_count_offset);
    return h;
}

std::string_view record_check_name(RecordCheck check) noexcept {
    switch (check) {
    case RecordCheck::valid: return "valid";
    case RecordCheck::no_samples: return "sample count is 0";
    case RecordCheck::no_channels: return "channel count is 0";
    case RecordCheck::too_many_channels: return "channel count above 16";
    case RecordCheck::bad_rate_code: return "rate code above 20";
    case RecordCheck::past_end: return "data part runs past the end of the file";
    case RecordCheck::unreadable: return "header cannot be read";
    }
    return "unknown";
}

RecordCheck check_record(const Eh4RecordHeader& h, int64_t offset, int64_t file_size) noexcept {
    if (h.sample_count == 0) return RecordCheck::no_samples;
    if (h.channel_count == 0) return RecordCheck::no_channels;
    if (h.channel_count > max_channels) return RecordCheck::too_many_channels;
    if (h.rate_code > max_rate_code) return RecordCheck::bad_rate_code;
    if (offset + static_cast<int64_t>(record_header_bytes) + data_size_of(h) > file_size) return RecordCheck::past_end;
    return RecordCheck::valid;
}

double rate_of_code(int32_t rate_code) noexcept { return base_rate_hz / std::ldexp(1.0, rate_code); }

double duration_of(int32_t rate_code, int32_t sample_count) noexcept {
    return static_cast<double>(sample_count) / rate_of_code(rate_code);
}

} // namespace orv
