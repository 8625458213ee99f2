// EH4 record headers and their validity rules.
#include "eh4/record.h"

#include <cmath>

namespace orv {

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

double rate_of_code(int32_t rate_code) noexcept { return base_rate_hz / std::ldexp(1.0, rate_code); }

double duration_of(int32_t rate_code, int32_t sample_count) noexcept {
    return static_cast<double>(sample_count) / rate_of_code(rate_code);
}

} // namespace orv
