// A single-station transfer function from EH4 blocks, each sample rate (band) on its own: the
// impedance Z (E = Z H, E in mV/km, H in nT) band-averaged at a few periods per decade.
//
// Each block is cut into Hann windows of 128 samples (half overlapping) at its own rate and at
// rates decimated by 4 again and again (a 49-tap Blackman low-pass before each step, the same
// for every channel, so that it cancels in E / H), as long as a window fits in the block. A
// window's bins 5 .. 32 (up to a quarter of its rate) feed the target periods on a grid of
// `periods_per_decade`, each from the bins within half a grid step of it. Per window and period
// only the cross-power sums are kept (bounded: past max_groups, neighbouring windows are summed
// in pairs), so memory does not grow with the recording.
//
// The estimate per period and output (Ex, Ey): least squares on Hx and Hy; windows whose
// coherence with that prediction is below min_coherence are rejected; then a Huber M-estimate
// (iteratively reweighted, scale from the median residual) down-weights the windows that fit
// worst, robust to bursts without throwing good data away. Error bars are jackknife deviations
// over the windows, which hold whatever the noise and the correlation of neighbouring bins.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eh4/scan.h"
#include "tools/lib/recording.h"
#include "tools/mth5/channels.h"

namespace orv::tf {

struct TfOptions {
    // The converter scale and coil tables, as for the MTH5 export; without both coil tables H
    // stays in mV at the coil's output and rho_a is not physical.
    mth5::Calibration calibration;
    int32_t periods_per_decade = 5;
    int64_t min_windows = 10;     // fewer windows at a period: too_few_windows
    double min_coherence = 0.5;   // windows below are rejected; a period below: low_coherence
    double huber_k = 1.5;         // residuals beyond k x scale are down-weighted
    size_t max_groups = 1024;     // window sums kept per period before pairs are summed
};

enum class PeriodQuality { ok, too_few_windows, low_coherence, singular };
// "ok", "too_few_windows", "low_coherence", "singular"
[[nodiscard]] std::string_view quality_key(PeriodQuality q) noexcept;

struct TfPeriod {
    double period_s = 0.0;
    std::complex<double> zxx, zxy, zyx, zyy; // (mV/km)/nT, exp(+i omega t)
    double zxy_error = 0.0, zyx_error = 0.0; // jackknife deviation of |Z|, same units
    double rho_xy = 0.0, rho_yx = 0.0;       // ohm-m
    double rho_xy_error = 0.0, rho_yx_error = 0.0; // ohm-m, one deviation: 2 dZ / |Z| x rho
    double phi_xy = 0.0, phi_yx = 0.0;       // degrees; phi_yx of -Zyx, so that both lie near 45
    double phi_xy_error = 0.0, phi_yx_error = 0.0; // degrees
    double coherence_xy = 0.0, coherence_yx = 0.0; // squared multiple coherence of Ex, Ey with H
    int64_t windows = 0;              // windows used
    int64_t windows_rejected = 0;     // left out for low coherence
    PeriodQuality quality = PeriodQuality::ok;
};

struct TfBand {
    int32_t rate_code = 0;
    double rate_hz = 0.0;
    int64_t blocks = 0;            // blocks used
    int64_t blocks_skipped = 0;    // blocks without the four channels Ex, Ey, Hx, Hy
    int64_t frames = 0;            // frames of the blocks used
    int64_t clipped_samples = 0;   // samples of Ex, Ey, Hx, Hy at the int16 limits
    int64_t windows_clipped = 0;   // windows left out because they hold one (every level)
    std::vector<TfPeriod> periods; // shortest period first
};

struct TfEstimate {
    std::vector<TfBand> bands; // highest rate first
    bool physical = false;     // both coil tables given: H in nT, rho_a in ohm-m
};

class TfEstimator {
public:
    explicit TfEstimator(TfOptions options);
    ~TfEstimator();
    TfEstimator(const TfEstimator&) = delete;
    TfEstimator& operator=(const TfEstimator&) = delete;

    // Adds one block: sample_count x channel_count counts, channel 1 first in each frame.
    void add_block(const BlockEntry& block, std::span<const int16_t> samples);
    // The estimate of every band seen so far.
    [[nodiscard]] TfEstimate estimate() const;

private:
    struct Band;
    TfOptions options_;
    std::vector<std::unique_ptr<Band>> bands_; // one per rate code seen
};

// Adds the blocks `r` sends to the host (loaded by load_recording) through `window` (see
// read_blocks_sent). -> nothing, or why a block could not be read
[[nodiscard]] std::optional<std::string> add_recording(tools::Recording& r, std::vector<std::byte>& window, TfEstimator& estimator);

} // namespace orv::tf
