// Samples at the int16 limits, per channel: each block is first looked over whole, eight
// samples at a time where the target has SSE2, and counted channel by channel only when it
// holds such a sample (most blocks of a recording hold none).
#include "tools/lib/clipping.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace orv::tools {
namespace {

bool is_at_limit(int16_t v) noexcept { return v == INT16_MIN || v == INT16_MAX; }

// Whether any of the n samples at `p` sits at a limit.
bool any_at_limits(const int16_t* p, size_t n) noexcept {
    size_t i = 0;
    bool any = false;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(INT16_MIN), high = _mm_set1_epi16(INT16_MAX);
    __m128i seen = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        seen = _mm_or_si128(seen, _mm_or_si128(_mm_cmpeq_epi16(v, low), _mm_cmpeq_epi16(v, high)));
    }
    any = _mm_movemask_epi8(seen) != 0;
#endif
    for (; i < n; ++i) any |= is_at_limit(p[i]);
    return any;
}

} // namespace

void Clipping::add(std::span<const int16_t> samples) noexcept {
    const size_t n = channels.size();
    if (n == 0) return;
    const size_t frames = samples.size() / n;
    samples_per_channel += static_cast<int64_t>(frames);
    if (!any_at_limits(samples.data(), frames * n)) return;
    for (size_t f = 0; f < frames; ++f) {
        const int16_t* frame = samples.data() + f * n;
        for (size_t c = 0; c < n; ++c) {
            channels[c].at_min += frame[c] == INT16_MIN ? 1 : 0;
            channels[c].at_max += frame[c] == INT16_MAX ? 1 : 0;
        }
    }
}

void Clipping::add(const Clipping& other) noexcept {
    samples_per_channel += other.samples_per_channel;
    for (size_t c = 0; c < channels.size() && c < other.channels.size(); ++c) {
        channels[c].at_min += other.channels[c].at_min;
        channels[c].at_max += other.channels[c].at_max;
    }
}

bool Clipping::any() const noexcept {
    return std::any_of(channels.begin(), channels.end(), [](const ChannelClipping& c) { return c.at_limits() > 0; });
}

double Clipping::share(size_t c) const noexcept {
    if (c >= channels.size() || samples_per_channel == 0) return 0.0;
    return static_cast<double>(channels[c].at_limits()) / static_cast<double>(samples_per_channel);
}

} // namespace orv::tools
