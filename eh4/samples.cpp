// The hot loop of an import: SSE2 eight samples at a time where the target has it.
#include "eh4/samples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv {

void scale_counts(const int16_t* in, float* out, size_t n) noexcept {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(count_scale);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Sign-extend: put each int16 in the top half of an int32, shift back arithmetically.
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<float>(in[i]) * count_scale;
}

} // namespace orv
