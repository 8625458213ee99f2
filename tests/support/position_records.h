// Records whose every sample tells its record, frame and channel apart (a sample read from the
// wrong place has another value), and a recording of them written with its last-write time:
// the fixtures of the tests that read a recording's samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fixture/eh4_fixture.h"

namespace orv::test {

inline int16_t position_value(int64_t record, int32_t frame, int32_t channel) {
    return static_cast<int16_t>(static_cast<uint16_t>(record * 7919 + frame * 31 + channel * 4099));
}

// A record of `samples` frames of `channels` such samples at rate code `code`.
inline fixture::RecordSpec positions(int32_t code, int32_t channels, int32_t samples) {
    fixture::RecordSpec s;
    s.rate_code = code;
    s.channel_count = channels;
    s.sample_count = samples;
    s.rule = position_value;
    return s;
}

// Writes the records to `path` and sets its last-write time to `unix_seconds`. -> false on any error
inline bool write_recording(const std::string& path, const std::vector<fixture::RecordSpec>& records,
                            int64_t unix_seconds) {
    return fixture::write_file(path, fixture::make_file(records)) && fixture::set_last_write_time(path, unix_seconds);
}

} // namespace orv::test
