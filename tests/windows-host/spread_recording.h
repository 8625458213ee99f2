// A recording of distinct counts over the whole int16 range, so that a lane or a tail of the
// vector conversion that went wrong shows in the values: the fixture of the tests that run
// whole imports in unusual threads and stacks.
#pragma once

#include <cstdint>

#include "tools/fixture/eh4_fixture.h"

namespace orv::e2e {

inline int16_t spread(int64_t record, int32_t frame, int32_t channel) {
    return static_cast<int16_t>(frame * 7919 + channel * 131 + record * 17 - 32768);
}

// Two rates; sample counts that leave tails after every vector width.
inline const fixture::RecordSpec spread_recording[] = {
    {.rate_code = 4, .channel_count = 4, .sample_count = 4099, .rule = spread},
    {.rate_code = 2, .channel_count = 4, .sample_count = 1027, .rule = spread},
    {.rate_code = 4, .channel_count = 4, .sample_count = 33, .rule = spread},
};

} // namespace orv::e2e
