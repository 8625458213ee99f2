// Converter counts to the host's single-precision values: count * 0.30517578125 (10000/32768,
// bits 0x3E9C4000), both operands single precision. The vector paths give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orv {

inline constexpr float count_scale = 0.30517578125f;

// out[i] = float(in[i]) * count_scale for i < n.
// Takes the widest path the processor runs; every path gives the same bits.
void scale_counts(const int16_t* in, float* out, size_t n) noexcept;

// Each path of scale_counts on its own, for tests: the scalar rule, SSE2 (where built) and
// AVX2 (listed only where the processor and the system run it).
struct CountScaling {
    std::string_view name;
    void (*scale)(const int16_t* in, float* out, size_t n) noexcept;
};
[[nodiscard]] std::span<const CountScaling> count_scalings() noexcept;

} // namespace orv
