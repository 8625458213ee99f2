// Amplitude spectra for eh4 plot: a Hann-windowed average over segments, on the tools' FFT.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "tools/lib/fft.h"

namespace orv::eh4_tool {

// The mean power of Hann-windowed segments of one fixed length, read as amplitudes.
class SpectrumAverage {
public:
    // Segments of `length` samples (a power of two, at least 2).
    explicit SpectrumAverage(size_t length);

    // Adds one segment of length() samples; its mean is removed first.
    void add(std::span<const float> segment);

    [[nodiscard]] size_t length() const noexcept { return length_; }
    [[nodiscard]] size_t segments() const noexcept { return segments_; }
    // Bins 0 .. length/2: the amplitude of a sine at the bin's frequency, in the units of the
    // samples (a sine of amplitude A centred on bin k reads A at bin k). Empty before any add.
    [[nodiscard]] std::vector<double> amplitudes() const;

private:
    size_t length_;
    size_t segments_ = 0;
    std::vector<double> window_;
    double window_sum_ = 0.0;
    std::vector<double> power_;
    tools::FftPlan plan_; // one length for every segment: its twiddles computed once
    std::vector<std::complex<double>> work_;
};

} // namespace orv::eh4_tool
