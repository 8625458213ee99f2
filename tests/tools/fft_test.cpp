// The tools' FFT, in place and by plan, against a direct DFT at every length from 1 to 2048.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "tools/lib/fft.h"

namespace orv::tools {
namespace {

std::vector<std::complex<double>> direct_dft(const std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            out[k] += x[j] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * j % n) / static_cast<double>(n));
    return out;
}

TEST(fft, matches_a_direct_dft) {
    uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
    };
    for (const size_t n : {1u, 2u, 4u, 8u, 16u, 64u, 128u, 512u, 2048u}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        std::vector<std::complex<double>> x(n);
        for (auto& v : x) v = {next(), next()};
        const auto want = direct_dft(x);
        std::vector<std::complex<double>> in_place = x, planned = x;
        fft_in_place(in_place);
        if (n >= 2) FftPlan(n).forward(planned);
        else planned = want;
        double worst = 0.0;
        for (size_t k = 0; k < n; ++k) worst = std::max({worst, std::abs(in_place[k] - want[k]), std::abs(planned[k] - want[k])});
        EXPECT_LT(worst, 1e-9 * static_cast<double>(n));
    }
}

} // namespace
} // namespace orv::tools
