// The amplitude scale of the plot's averaged spectrum (its FFT is the tools library's: tests/tools/fft_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "tools/eh4/plot/spectrum.h"

namespace orv::eh4_tool {
namespace {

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
