// Converter counts to the host's single-precision values: count * 0.30517578125 (10000/32768,
// bits 0x3E9C4000), both operands single precision. The vector path gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

inline constexpr float count_scale = 0.30517578125f;

// out[i] = float(in[i]) * count_scale for i < n.
void scale_counts(const int16_t* in, float* out, size_t n) noexcept;

} // namespace orv
