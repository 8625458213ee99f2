// The discrete Fourier transform the tools share: a radix-2 transform in place, and a plan for
// one length that keeps its twiddle factors, for the many short transforms of an estimate.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace orv::tools {

// The discrete Fourier transform of `x` in place: X[k] = sum x[n] exp(-2 pi i k n / N).
// x.size() must be a power of two (1 included).
void fft_in_place(std::span<std::complex<double>> x) noexcept;

// The same transform for one length, its twiddle factors computed once.
class FftPlan {
public:
    // `length` a power of two, at least 2.
    explicit FftPlan(size_t length);
    [[nodiscard]] size_t length() const noexcept { return length_; }
    // X[k] = sum x[n] exp(-2 pi i k n / N) in place; x.size() == length().
    void forward(std::span<std::complex<double>> x) const noexcept;

private:
    size_t length_;
    std::vector<std::complex<double>> twiddles_; // exp(-2 pi i k / N), k < N/2
    std::vector<size_t> reversed_;               // bit-reversed index of each position
};

} // namespace orv::tools
