// Amplitude spectra for eh4 plot.
#include "tools/eh4/spectrum.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

namespace orv::eh4_tool {

void fft_in_place(std::span<std::complex<double>> x) noexcept {
    const size_t n = x.size();
    assert((n & (n - 1)) == 0);
    // Bit-reversed order, then butterflies of growing span.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t span = 2; span <= n; span <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(span);
        const size_t half = span / 2;
        for (size_t k = 0; k < half; ++k) {
            // Each twiddle from its own angle: no error builds up along a long transform.
            const std::complex<double> w(std::cos(angle * static_cast<double>(k)), std::sin(angle * static_cast<double>(k)));
            for (size_t start = 0; start < n; start += span) {
                const std::complex<double> a = x[start + k], b = x[start + k + half] * w;
                x[start + k] = a + b;
                x[start + k + half] = a - b;
            }
        }
    }
}

SpectrumAverage::SpectrumAverage(size_t length)
    : length_(length), window_(length), power_(length / 2 + 1, 0.0), work_(length) {
    assert(length >= 2 && (length & (length - 1)) == 0);
    for (size_t i = 0; i < length; ++i) {
        window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(length));
        window_sum_ += window_[i];
    }
}

void SpectrumAverage::add(std::span<const float> segment) {
    assert(segment.size() == length_);
    double mean = 0.0;
    for (const float v : segment) mean += v;
    mean /= static_cast<double>(length_);
    for (size_t i = 0; i < length_; ++i) work_[i] = (static_cast<double>(segment[i]) - mean) * window_[i];
    fft_in_place(work_);
    for (size_t k = 0; k < power_.size(); ++k) power_[k] += std::norm(work_[k]);
    ++segments_;
}

std::vector<double> SpectrumAverage::amplitudes() const {
    std::vector<double> out;
    if (segments_ == 0) return out;
    out.resize(power_.size());
    for (size_t k = 0; k < power_.size(); ++k) {
        // One-sided: a sine's power is split between bins k and N-k, except at 0 and N/2.
        const double one_sided = k == 0 || k == length_ / 2 ? 1.0 : 2.0;
        out[k] = one_sided * std::sqrt(power_[k] / static_cast<double>(segments_)) / window_sum_;
    }
    return out;
}

} // namespace orv::eh4_tool
