// The plot's FFT against a direct DFT, and the amplitude scale of the averaged spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "tools/eh4/spectrum.h"

namespace orv::eh4_tool {
namespace {

std::vector<std::complex<double>> direct_dft(const std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            out[k] += x[j] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * j % n) / static_cast<double>(n));
    return out;
}

TEST(plot_fft, matches_a_direct_dft) {
    uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
    };
    for (const size_t n : {1u, 2u, 4u, 8u, 64u, 512u, 2048u}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        std::vector<std::complex<double>> x(n);
        for (auto& v : x) v = {next(), next()};
        const auto want = direct_dft(x);
        fft_in_place(x);
        double worst = 0.0;
        for (size_t k = 0; k < n; ++k) worst = std::max(worst, std::abs(x[k] - want[k]));
        EXPECT_LT(worst, 1e-9 * static_cast<double>(n));
    }
}

TEST(plot_spectrum, reads_a_sine_at_its_amplitude) {
    struct Case {
        const char* name;
        size_t length;
        double bin;       // the sine's frequency in bins
        double amplitude;
        double offset;    // removed before the transform
    };
    const Case cases[] = {
        {"bin 10 of 256, amplitude 1000", 256, 10.0, 1000.0, 0.0},
        {"bin 68 of 4096, amplitude 400, offset 5000", 4096, 68.0, 400.0, 5000.0},
        {"bin 3 of 16, amplitude 3, offset -7", 16, 3.0, 3.0, -7.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpectrumAverage average(c.length);
        std::vector<float> segment(c.length);
        for (int s = 0; s < 3; ++s) {
            for (size_t i = 0; i < c.length; ++i)
                segment[i] = static_cast<float>(c.offset + c.amplitude * std::sin(2.0 * std::numbers::pi * c.bin *
                                                                                      static_cast<double>(i) / static_cast<double>(c.length) + s));
            average.add(segment);
        }
        const std::vector<double> a = average.amplitudes();
        ASSERT_EQ(a.size(), c.length / 2 + 1);
        const auto k = static_cast<size_t>(c.bin);
        EXPECT_NEAR(a[k], c.amplitude, 1e-4 * c.amplitude);
        // The Hann window spreads a centred sine over its bin and the two beside it, no further.
        EXPECT_NEAR(a[k - 1], c.amplitude / 2, 1e-4 * c.amplitude);
        EXPECT_LT(a[0], 1e-3 * c.amplitude) << "the offset is not removed";
        if (k + 3 < a.size()) {
            EXPECT_LT(a[k + 3], 1e-4 * c.amplitude);
        }
        EXPECT_EQ(average.segments(), 3u);
    }
}

} // namespace
} // namespace orv::eh4_tool
