// The item an EH4 file becomes at the host: its dataset header with the item fields and the
// four EH4 channels Hy, Ex, Hx, Ey (records 1 .. 4) and their gain pairs, all taken from the
// file's first block.
#pragma once

#include <cstdint>
#include <span>

#include "eh4/scan.h"

namespace orv {

// Gain factors, each >= 1, from the gain flag word.
struct GainFactors {
    int32_t e_gain = 1;   // bits 0, 1 (1, 2, 4, 8), bit 2 (x10), bit 4 (x4): 1 .. 320
    int32_t e_factor = 1; // bit 3: 10, else 1
    int32_t h_gain = 1;   // bits 9, 10 (1, 2, 4, 8), bit 11 (x10): 1 .. 80
    int32_t h_factor = 1; // bit 12: 10, else 1
};
[[nodiscard]] GainFactors decode_gains(int32_t gain_flags) noexcept;

// The gain_ratio word of a channel record: the pair reduced by its greatest common divisor,
// halved while a part is 32767 or more, first in bits 0..15, second in bits 16..30, bit 31 set.
// A part <= 0 counts as 1.
[[nodiscard]] int32_t pack_ratio(int32_t first, int32_t second) noexcept;

// Rebuilds `header` (2048 bytes) as the item header of a scanned EH4 file.
void describe_eh4_item(std::span<std::byte> header, int32_t channel_count, double item_rate,
                       int32_t start_time, const BlockEntry& first_block) noexcept;

} // namespace orv
