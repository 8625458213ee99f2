// Radix-2 discrete Fourier transforms.
#include "tools/lib/fft.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

namespace orv::tools {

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

FftPlan::FftPlan(size_t length) : length_(length), twiddles_(length / 2), reversed_(length) {
    assert(length >= 2 && (length & (length - 1)) == 0);
    for (size_t k = 0; k < length / 2; ++k) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length);
        twiddles_[k] = {std::cos(angle), std::sin(angle)};
    }
    for (size_t i = 1, j = 0; i < length; ++i) {
        size_t bit = length >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        reversed_[i] = j;
    }
}

void FftPlan::forward(std::span<std::complex<double>> x) const noexcept {
    assert(x.size() == length_);
    const size_t n = length_;
    for (size_t i = 1; i < n; ++i)
        if (i < reversed_[i]) std::swap(x[i], x[reversed_[i]]);
    for (size_t span = 2, stride = n / 2; span <= n; span <<= 1, stride >>= 1) {
        const size_t half = span / 2;
        for (size_t start = 0; start < n; start += span)
            for (size_t k = 0; k < half; ++k) {
                const std::complex<double> a = x[start + k], b = x[start + k + half] * twiddles_[k * stride];
                x[start + k] = a + b;
                x[start + k + half] = a - b;
            }
    }
}

} // namespace orv::tools
