// The clipping of a recording in words and as JSON, as eh4 info, the survey and the MTH5 export
// give it.
#pragma once

#include <string>

#include "tools/lib/clipping.h"

namespace orv::tools {

// The channels with samples at the int16 limits: "Hx 85960 samples (8.2 %), Ey 12 (under
// 0.1 %)"; "" when there are none.
[[nodiscard]] std::string clipped_channels_text(const Clipping& c);

// Every channel: "Hy 0, Ex 0, Hx 85960 (8.2 %), Ey 0 of 1048576 samples per channel".
[[nodiscard]] std::string clipping_per_channel_text(const Clipping& c);

// As JSON: {"samples_per_channel": N, "channels": [{"channel": 1, "name": "Hy", "at_limits",
// "at_min", "at_max", "share"}, ...]}.
[[nodiscard]] std::string clipping_json(const Clipping& c);

} // namespace orv::tools
