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
    // Real arithmetic on the interleaved parts (std::complex's layout is double[2]): the
    // product of std::complex checks for infinities on every multiplication.
    double* v = reinterpret_cast<double*>(x.data());
    // Spans 2 and 4 together: their twiddles are 1 and -i, no products.
    if (n >= 4) {
        for (size_t s = 0; s < 2 * n; s += 8) {
            const double a0r = v[s] + v[s + 2], a0i = v[s + 1] + v[s + 3];
            const double a1r = v[s] - v[s + 2], a1i = v[s + 1] - v[s + 3];
            const double b0r = v[s + 4] + v[s + 6], b0i = v[s + 5] + v[s + 7];
            const double b1r = v[s + 4] - v[s + 6], b1i = v[s + 5] - v[s + 7];
            v[s] = a0r + b0r, v[s + 1] = a0i + b0i;
            v[s + 4] = a0r - b0r, v[s + 5] = a0i - b0i;
            // b1 x -i = (b1i, -b1r)
            v[s + 2] = a1r + b1i, v[s + 3] = a1i - b1r;
            v[s + 6] = a1r - b1i, v[s + 7] = a1i + b1r;
        }
    } else {
        const double ar = v[0], ai = v[1];
        v[0] = ar + v[2], v[1] = ai + v[3];
        v[2] = ar - v[2], v[3] = ai - v[3];
        return;
    }
    const double* w = reinterpret_cast<const double*>(twiddles_.data());
    for (size_t span = 8, stride = n / 8; span <= n; span <<= 1, stride >>= 1) {
        const size_t half = span / 2;
        for (size_t start = 0; start < n; start += span)
            for (size_t k = 0; k < half; ++k) {
                const double wr = w[2 * k * stride], wi = w[2 * k * stride + 1];
                double* a = v + 2 * (start + k);
                double* b = v + 2 * (start + k + half);
                const double br = b[0] * wr - b[1] * wi, bi = b[0] * wi + b[1] * wr;
                b[0] = a[0] - br, b[1] = a[1] - bi;
                a[0] += br, a[1] += bi;
            }
    }
}

} // namespace orv::tools
