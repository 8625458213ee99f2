// Amplitude spectra for eh4 plot.
#include "tools/eh4/plot/spectrum.h"

#include <cassert>
#include <cmath>
#include <numbers>

namespace orv::eh4_tool {

SpectrumAverage::SpectrumAverage(size_t length)
    : length_(length), window_(length), power_(length / 2 + 1, 0.0), plan_(length), work_(length) {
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
    plan_.forward(work_);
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
