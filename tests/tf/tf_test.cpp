// The layered earth's impedance against analytic truths, the coil response, the model text and
// the estimator on records over a known earth.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "eh4/record.h"
#include "tools/tf/calibration.h"
#include "tools/tf/earth_model.h"
#include "tools/tf/earth_signal.h"
#include "tools/tf/estimator.h"

namespace orv::tf {
namespace {

EarthModel model_of(const char* text) {
    std::string problem;
    auto m = parse_earth_model(text, problem);
    EXPECT_TRUE(m.has_value()) << text << ": " << problem;
    return m.value_or(EarthModel{});
}

TEST(earth_model, meets_analytic_truths) {
    struct Case {
        const char* name;
        const char* model;
        double frequency_hz;
        double rho;   // expected apparent resistivity
        double phase; // expected phase, degrees
        double rho_tolerance; // relative
        double phase_tolerance;
    };
    const double h = 1000.0, omega = 2.0 * std::numbers::pi * 1e-4;
    const Case cases[] = {
        {"half-space 100 at 1 kHz", "100", 1000.0, 100.0, 45.0, 1e-12, 1e-9},
        {"half-space 10 at 0.01 Hz", "10", 0.01, 10.0, 45.0, 1e-12, 1e-9},
        // Skin depth 503 sqrt(rho / f): 0.5 m at 40 kHz, far inside the top layer.
        {"two layers, high frequency: the top", "100:1000,10", 40000.0, 100.0, 45.0, 1e-9, 1e-6},
        // 5 km in the 10 ohm-m at 1e-4 Hz... and 50 km in the top: the layer is thin, the bottom rules.
        {"two layers, low frequency: the bottom", "100:1000,10", 1e-5, 10.0, 45.0, 0.02, 0.6},
        // Over a near-perfect conductor a thin layer gives Z = i omega mu0 h: 90 degrees,
        // rho_a = omega mu0 h^2.
        {"layer over a conductor", "100:1000,1e-9", 1e-4, omega * mu0 * h * h, 90.0, 0.01, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto z = earth_impedance(model_of(c.model), c.frequency_hz);
        EXPECT_NEAR(apparent_resistivity(z, c.frequency_hz) / c.rho, 1.0, c.rho_tolerance);
        EXPECT_NEAR(phase_deg(z), c.phase, c.phase_tolerance);
    }
    // The field units: |Z| = sqrt(omega mu0 rho) ohm = 0.0281 ohm, x 1e-3 / mu0 = sqrt(500) (mV/km)/nT.
    EXPECT_NEAR(std::abs(earth_impedance(model_of("100"), 1.0)), std::sqrt(500.0), 1e-9);
    // A resistive layer over a conductor: the phase rises above 45 degrees as the conductor shows.
    EXPECT_GT(phase_deg(earth_impedance(model_of("100:1000,10"), 10.0)), 50.0);
}

TEST(earth_model, reads_its_texts) {
    struct Case { const char* text; size_t layers; const char* back; };
    const Case good[] = {{"100", 1, "100"}, {"100:500,10:1000,1000", 3, "100:500,10:1000,1000"}, {"1e3:2.5,5", 2, "1000:2.5,5"}};
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        const EarthModel m = model_of(c.text);
        EXPECT_EQ(m.layers.size(), c.layers);
        EXPECT_EQ(earth_model_text(m), c.back);
    }
    for (const char* bad : {"", "0", "-5", "100:50", "100,10", "100:0,10", "100:50,", "abc", "100:50,10:20"}) {
        SCOPED_TRACE(bad);
        std::string problem;
        EXPECT_FALSE(parse_earth_model(bad, problem).has_value());
        EXPECT_FALSE(problem.empty());
    }
}

TEST(coil_response, interpolates_rows_and_keeps_the_phase_sign) {
    mth5::CoilTable t;
    t.frequencies_hz = {1.0, 10.0, 100.0};
    t.amplitudes = {0.1, 1.0, 2.0};
    t.phases_deg = {80.0, 40.0, -10.0};
    struct Case { double f, amplitude, phase; };
    const Case cases[] = {{10.0, 1.0, 40.0}, {55.0, 1.5, 15.0}, {0.1, 0.1, 80.0}, {1000.0, 2.0, -10.0}, {1.0, 0.1, 80.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        const auto r = coil_response(t, c.f);
        EXPECT_NEAR(std::abs(r), c.amplitude, 1e-12);
        EXPECT_NEAR(std::arg(r) * 180.0 / std::numbers::pi, c.phase, 1e-9); // a positive phase: the output leads
    }
}

// Records over `model` at rate code `code`, fed to an estimator.
TfEstimate estimate_of(const char* model, int32_t code, int records, const EarthSignal& base, TfOptions options,
                       int32_t gain_flags, int32_t ex_dipole, int32_t ey_dipole, int clip_record = -1) {
    EarthSignal signal = base;
    signal.model = model_of(model);
    TfEstimator estimator(options);
    std::vector<int16_t> samples;
    for (int i = 0; i < records; ++i) {
        EarthRecord r;
        r.rate_hz = rate_of_code(code);
        r.frames = 4096;
        r.gain_flags = gain_flags;
        r.ex_dipole = ex_dipole;
        r.ey_dipole = ey_dipole;
        r.key = 1000 + static_cast<uint64_t>(i);
        samples.assign(4096 * 4, 0);
        synthesize_earth(samples, r, signal);
        if (i == clip_record) samples[100 * 4 + 1] = INT16_MAX; // Ex of frame 100
        BlockEntry b{};
        b.rate_code = static_cast<uint8_t>(code);
        b.sample_count = 4096;
        b.channel_count = 4;
        b.gain_flags = static_cast<uint16_t>(gain_flags);
        b.ex_dipole = static_cast<uint16_t>(ex_dipole);
        b.ey_dipole = static_cast<uint16_t>(ey_dipole);
        estimator.add_block(b, samples);
    }
    return estimator.estimate();
}

TEST(estimator, recovers_a_known_earth_through_the_chain) {
    // The E gain pair 40:10 (bits 1, 2 and 3), H 8 (bits 9, 10), unequal dipoles and a coil with
    // a phase: a factor or a sign lost anywhere shows in rho or phi.
    mth5::CoilTable coil;
    coil.frequencies_hz = {1.0, 100.0, 10000.0, 100000.0};
    coil.amplitudes = {0.2, 5.0, 300.0, 100.0};
    coil.phases_deg = {85.0, 60.0, -30.0, -80.0};
    EarthSignal signal;
    signal.coil = &coil;
    TfOptions options;
    options.calibration.coil_hx = options.calibration.coil_hy = &coil;
    struct Case { const char* name; const char* model; int32_t code; };
    const Case cases[] = {{"half-space 100, 12 kHz", "100", 4}, {"three layers, 3 kHz", "100:200,10:800,1000", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TfEstimate e = estimate_of(c.model, c.code, 20, signal, options, 0x060E, 4800, 5200);
        ASSERT_EQ(e.bands.size(), 1u);
        EXPECT_TRUE(e.physical);
        ASSERT_GE(e.bands[0].periods.size(), 6u);
        int checked = 0;
        for (const TfPeriod& p : e.bands[0].periods) {
            SCOPED_TRACE(p.period_s);
            const auto z = earth_impedance(model_of(c.model), 1.0 / p.period_s);
            if (p.quality != PeriodQuality::ok) continue;
            ++checked;
            EXPECT_NEAR(p.rho_xy / apparent_resistivity(z, 1.0 / p.period_s), 1.0, 0.05);
            EXPECT_NEAR(p.rho_yx / apparent_resistivity(z, 1.0 / p.period_s), 1.0, 0.05);
            EXPECT_NEAR(p.phi_xy, phase_deg(z), 2.0);
            EXPECT_NEAR(p.phi_yx, phase_deg(z), 2.0);
            EXPECT_LT(std::abs(p.zxx), 0.05 * std::abs(p.zxy)); // off-diagonal terms dominant
            EXPECT_LT(std::abs(p.zyy), 0.05 * std::abs(p.zyx));
        }
        EXPECT_GE(checked, 6);
    }
}

TEST(estimator, leaves_out_clipped_windows_and_says_when_windows_are_few) {
    EarthSignal signal;
    const TfEstimate e = estimate_of("100", 4, 3, signal, TfOptions{}, 0, 5000, 5000, 1);
    ASSERT_EQ(e.bands.size(), 1u);
    EXPECT_FALSE(e.physical);
    const TfBand& b = e.bands[0];
    EXPECT_EQ(b.blocks, 3);
    EXPECT_EQ(b.clipped_samples, 1);
    EXPECT_GT(b.windows_clipped, 0);
    // Three blocks give the longest periods a window or two: too few, and said.
    EXPECT_EQ(b.periods.back().quality, PeriodQuality::too_few_windows);
    EXPECT_EQ(b.periods.front().quality, PeriodQuality::ok);
}

} // namespace
} // namespace orv::tf
