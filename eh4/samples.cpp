// The hot loop of an import: SSE2 eight samples at a time where the target has it, AVX2
// sixteen at a time where the processor and the system have it (chosen once, at load).
#include "eh4/samples.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#endif

namespace orv {

namespace {

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
// AVX2 in the processor and its 256-bit registers saved by the system (XCR0 bits 1 and 2).
bool cpu_runs_avx2() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool osxsave = (c >> 27 & 1u) != 0;
    const bool avx = (c >> 28 & 1u) != 0;
    if (!osxsave || !avx) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b >> 5 & 1u) != 0;
}

// Each loop converts whole vectors from the start and answers how many values it did.
__attribute__((target("avx2"))) size_t scale_counts_avx2_loop(const int16_t* in, float* out, size_t n) noexcept {
    const __m256 scale = _mm256_set1_ps(count_scale);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(a)), scale));
        _mm256_storeu_ps(out + i + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(b)), scale));
    }
    // Leaves the upper register halves clean for the SSE code that follows.
    _mm256_zeroupper();
    return i;
}
#else
// Not built: never chosen, and converts nothing.
bool cpu_runs_avx2() noexcept { return false; }
size_t scale_counts_avx2_loop(const int16_t*, float*, size_t) noexcept { return 0; }
#endif

// Decided at load: the processor does not change under a running process.
const bool avx2_usable = cpu_runs_avx2();

size_t scale_counts_sse2_loop(const int16_t* in, float* out, size_t n) noexcept {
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
#else
    (void)in, (void)out, (void)n;
#endif
    return i;
}

void scale_counts_tail(const int16_t* in, float* out, size_t i, size_t n) noexcept {
    for (; i < n; ++i) out[i] = static_cast<float>(in[i]) * count_scale;
}

// The vector loops from the start, the scalar rule for what is left.
void scale_with(size_t (*loop)(const int16_t*, float*, size_t) noexcept, const int16_t* in, float* out, size_t n) noexcept {
    size_t i = loop(in, out, n);
    i += scale_counts_sse2_loop(in + i, out + i, n - i);
    scale_counts_tail(in, out, i, n);
}

size_t no_loop(const int16_t*, float*, size_t) noexcept { return 0; }

} // namespace

void scale_counts(const int16_t* in, float* out, size_t n) noexcept {
    scale_with(avx2_usable ? &scale_counts_avx2_loop : &no_loop, in, out, n);
}

std::span<const CountScaling> count_scalings() noexcept {
    static constexpr CountScaling all[] = {
        {"scalar", [](const int16_t* in, float* out, size_t n) noexcept { scale_counts_tail(in, out, 0, n); }},
        {"sse2", [](const int16_t* in, float* out, size_t n) noexcept { scale_with(&no_loop, in, out, n); }},
        {"avx2", [](const int16_t* in, float* out, size_t n) noexcept { scale_with(&scale_counts_avx2_loop, in, out, n); }},
    };
    // The AVX2 path only where it runs; the SSE2 loop does nothing where it is not built.
    return std::span<const CountScaling>(all, avx2_usable ? 3 : 2);
}

} // namespace orv
