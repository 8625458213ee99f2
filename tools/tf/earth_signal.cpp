// Recordings of a known earth.
#include "tools/tf/earth_signal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "eh4/item_description.h"
#include "tools/lib/fft.h"
#include "tools/tf/calibration.h"

namespace orv::tf {
namespace {

using cd = std::complex<double>;

uint64_t mix(uint64_t x) noexcept {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A normal deviate from one hash of (key, index): Box-Muller on two 26-bit uniforms.
double normal_at(uint64_t key, uint64_t index) noexcept {
    const uint64_t h = mix(key ^ mix(index));
    const double u1 = (static_cast<double>(h >> 38) + 0.5) * 0x1p-26;
    const double u2 = static_cast<double>((h >> 12) & 0x3FFFFFF) * 0x1p-26;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
}

// The real series of a one-sided spectrum `half` (bins 0 .. n/2), by the inverse transform.
std::vector<double> real_series(const std::vector<cd>& half, size_t n) {
    std::vector<cd> x(n);
    for (size_t k = 1; k < n / 2; ++k) {
        x[k] = std::conj(half[k]); // the inverse as the conjugate of a forward transform
        x[n - k] = half[k];
    }
    tools::fft_in_place(x);
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = x[i].real();
    return out;
}

double rms(const std::vector<double>& v, size_t frames) {
    double sum = 0.0;
    for (size_t i = 0; i < frames; ++i) sum += v[i] * v[i];
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(frames, 1)));
}

} // namespace

void synthesize_earth(std::span<int16_t> out, const EarthRecord& record, const EarthSignal& signal) {
    const auto frames = static_cast<size_t>(record.frames);
    const auto channels = static_cast<size_t>(record.channels);
    if (frames == 0 || channels < 4) return;
    size_t n = 2;
    while (n < frames) n <<= 1;
    // Counts per field unit of each channel: the export's stages multiplied.
    const GainFactors g = decode_gains(record.gain_flags);
    const double e_gain = static_cast<double>(g.e_gain) / g.e_factor;
    const double h_gain = static_cast<double>(g.h_gain) / g.h_factor;
    const double ex_counts = record.ex_dipole / 100.0 / 1000.0 * e_gain / signal.mv_per_count;
    const double ey_counts = record.ey_dipole / 100.0 / 1000.0 * e_gain / signal.mv_per_count;
    const double h_counts = h_gain / signal.mv_per_count;

    std::vector<cd> hx(n / 2 + 1), hy(n / 2 + 1), ex(n / 2 + 1), ey(n / 2 + 1);
    // Noise of each channel with its signal's expected spectrum, N times as strong, so that the
    // share holds at every frequency; record order Hy, Ex, Hx, Ey.
    std::vector<cd> noise[4];
    for (auto& v : noise) v.assign(n / 2 + 1, cd());
    const auto noise_at = [&](size_t c, size_t k) {
        return cd(normal_at(record.key ^ (0x4E4F495345ull + c), 2 * k), normal_at(record.key ^ (0x4E4F495345ull + c), 2 * k + 1));
    };
    const double df = record.rate_hz / static_cast<double>(n);
    for (size_t k = 1; k < n / 2; ++k) {
        const double f = df * static_cast<double>(k);
        const double shape = 1.0 / std::sqrt(f);
        const cd bx = shape * cd(normal_at(record.key, 4 * k), normal_at(record.key, 4 * k + 1));
        const cd by = shape * cd(normal_at(record.key, 4 * k + 2), normal_at(record.key, 4 * k + 3));
        const cd z = earth_impedance(signal.model, f);
        const cd coil = signal.coil != nullptr ? coil_response(*signal.coil, f) : cd(1.0);
        ex[k] = z * by * ex_counts;   // Ex = Zxy Hy
        ey[k] = -z * bx * ey_counts;  // Ey = Zyx Hx, Zyx = -Z
        hx[k] = coil * bx * h_counts;
        hy[k] = coil * by * h_counts;
        if (signal.noise_share > 0.0) {
            const double e_level = signal.noise_share * shape * std::abs(z), h_level = signal.noise_share * shape * std::abs(coil) * h_counts;
            noise[0][k] = h_level * noise_at(0, k);
            noise[1][k] = e_level * ex_counts * noise_at(1, k);
            noise[2][k] = h_level * noise_at(2, k);
            noise[3][k] = e_level * ey_counts * noise_at(3, k);
        }
    }
    // Record order Hy, Ex, Hx, Ey.
    std::vector<double> series[4] = {real_series(hy, n), real_series(ex, n), real_series(hx, n), real_series(ey, n)};
    if (signal.noise_share > 0.0)
        for (size_t c = 0; c < 4; ++c) {
            const std::vector<double> extra = real_series(noise[c], n);
            for (size_t f = 0; f < n; ++f) series[c][f] += extra[f];
        }
    double strongest = 0.0;
    for (size_t c = 0; c < 4; ++c) strongest = std::max(strongest, rms(series[c], frames));
    const double to_level = strongest > 0.0 ? signal.level_counts / strongest : 0.0;
    for (size_t c = 0; c < 4; ++c) {
        for (size_t f = 0; f < frames; ++f) {
            const double v = record.scale * series[c][f] * to_level;
            out[f * channels + c] = static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0, 32767.0)));
        }
    }
}

} // namespace orv::tf
