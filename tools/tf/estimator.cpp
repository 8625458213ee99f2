// The transfer-function estimate: windows, decimation, band sums and the robust regression.
#include "tools/tf/estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "eh4/record.h"
#include "tools/lib/block_samples.h"
#include "tools/lib/fft.h"
#include "tools/tf/calibration.h"
#include "tools/tf/earth_model.h"

namespace orv::tf {

using cd = std::complex<double>;

namespace {

// Bin b of a level stands for b / 128 of that level's rate. The mirror bin 128 - b is read as well
// when two channels are separated.
constexpr size_t window_length = 128;
constexpr size_t window_step = 64;            // half overlapping
// The level frequencies in Band use a literal 4.0 and the low-pass cut-off is set for this step,
// so all three have to change together.
constexpr size_t decimation = 4;
// Odd, so that there is a centre tap (24) with 24 taps on either side of it.
constexpr size_t filter_taps = 49;
// 32 / 8 equals the decimation, so bin 8 of one level is bin 32 of the next and the target ranges
// join without a gap.
constexpr int32_t first_level_bin = 8;        // a level's targets lie in bins 8 .. 32 ...
constexpr int32_t last_level_bin = 32;        // ... up to a quarter of its rate
constexpr int32_t lowest_bin = 5;             // a target's bins may reach down to bin 5
constexpr int32_t max_levels = 12;

// The Blackman-windowed sinc low-pass before each decimation: cut-off at an eighth of the rate,
// unit gain at 0 Hz.
std::array<double, filter_taps> decimation_filter() {
    // The sinc is zero wherever the distance from the centre is a non-zero multiple of 4.
    // add_block relies on this to skip those taps.
    std::array<double, filter_taps> h{};
    double sum = 0.0;
    const double centre = static_cast<double>(filter_taps - 1) / 2.0;
    for (size_t t = 0; t < filter_taps; ++t) {
        const double x = static_cast<double>(t) - centre;
        const double sinc = x == 0.0 ? 1.0 : std::sin(2.0 * std::numbers::pi * 0.125 * x) / (std::numbers::pi * 0.25 * x);
        const double a = 2.0 * std::numbers::pi * static_cast<double>(t) / static_cast<double>(filter_taps - 1);
        h[t] = sinc * (0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a));
        sum += h[t];
    }
    // Dividing by the sum gives a constant input the same value at every level.
    for (double& v : h) v /= sum;
    return h;
}

// The cross-power sums of a set of windows at one period.
struct Sums {
    double hxhx = 0.0, hyhy = 0.0, exex = 0.0, eyey = 0.0;
    // The order of the names matters: hxhy is the sum of Hx conj(Hy), and its conjugate stands for
    // Hy conj(Hx).
    cd hxhy, exhx, exhy, eyhx, eyhy; // sum of a conj(b)
    int64_t bins = 0;
    int64_t windows = 0;

    // The weight applies to the power sums and not to the counts, so a negative weight takes a
    // group's powers out again while bins and windows still grow. Don't read the counts after such
    // a call.
    void add(const Sums& o, double w = 1.0) {
        hxhx += w * o.hxhx, hyhy += w * o.hyhy, exex += w * o.exex, eyey += w * o.eyey;
        hxhy += w * o.hxhy, exhx += w * o.exhx, exhy += w * o.exhy, eyhx += w * o.eyhx, eyhy += w * o.eyhy;
        bins += o.bins, windows += o.windows;
    }
};

// One output E = zx Hx + zy Hy as the sums see it.
struct Output {
    double ee;
    cd ehx, ehy;
};
Output output_of(const Sums& s, bool ex) { return ex ? Output{s.exex, s.exhx, s.exhy} : Output{s.eyey, s.eyhx, s.eyhy}; }

// One row of the impedance, for Ex or Ey. While solved is false, zx and zy are just zeros and no
// estimate.
struct Row {
    cd zx, zy;
    bool solved = false;
};

// Least squares of E on Hx, Hy from the sums: zx a + zy conj(c) = p, zx c + zy d = q.
Row solve(const Sums& s, bool ex) {
    const Output o = output_of(s, ex);
    // The determinant is hxhx hyhy times one minus the squared coherence of Hx and Hy. It vanishes
    // when the two are proportional, as they are in a single window with a single bin, and then zx
    // and zy can't be told apart.
    const double det = s.hxhx * s.hyhy - std::norm(s.hxhy);
    Row r;
    // The limit is relative, so it doesn't depend on the units of H. The negated comparisons also
    // turn away NaN sums.
    if (!(det > 1e-9 * s.hxhx * s.hyhy) || !(s.hxhx > 0.0)) return r;
    r.zx = (o.ehx * s.hyhy - o.ehy * std::conj(s.hxhy)) / det;
    r.zy = (o.ehy * s.hxhx - o.ehx * s.hxhy) / det;
    r.solved = true;
    return r;
}

// Sum of |E - zx Hx - zy Hy|^2 and of |zx Hx + zy Hy|^2 and Re sum E conj(prediction).
struct Fit {
    double residual, predicted;
    cd cross;
};
Fit fit_of(const Sums& s, bool ex, const Row& z) {
    const Output o = output_of(s, ex);
    // The sum of E conj(zx Hx + zy Hy), multiplied out so that the stored sums are enough and no
    // spectra need to be kept.
    const cd cross = std::conj(z.zx) * o.ehx + std::conj(z.zy) * o.ehy;
    const double predicted = std::norm(z.zx) * s.hxhx + std::norm(z.zy) * s.hyhy + 2.0 * (z.zx * std::conj(z.zy) * s.hxhy).real();
    // Rounding can push the residual of a near-perfect fit slightly below zero, and robust_row
    // takes its square root.
    return {std::max(0.0, o.ee - 2.0 * cross.real() + predicted), predicted, cross};
}

// Squared coherence of E with the prediction of z. It tests shape and not size: a group whose E is
// exactly twice the prediction still scores 1. Without power in E or in the prediction it is 0,
// which counts as not following.
double coherence_of(const Sums& s, bool ex, const Row& z) {
    const Fit f = fit_of(s, ex, z);
    const double ee = output_of(s, ex).ee;
    if (!(ee > 0.0) || !(f.predicted > 0.0)) return 0.0;
    return std::min(1.0, std::norm(f.cross) / (ee * f.predicted));
}

// Takes a copy because nth_element reorders it. For an even count it returns the upper of the two
// middle values: 3 for 1, 2, 3, 4.
double median_of(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    return v[mid];
}

// The errors stay infinite unless the jackknife runs to its end, so an estimate without error bars
// can't pass for an exact one.
struct RowEstimate {
    Row z;
    double zx_error = std::numeric_limits<double>::infinity();
    double zy_error = std::numeric_limits<double>::infinity();
    double coherence = 0.0;
};

// The Huber M-estimate of one output over `groups` (those not rejected), then its jackknife.
RowEstimate robust_row(const std::vector<const Sums*>& groups, bool ex, double k) {
    // Starts from plain least squares with every weight at 1, then alternates between residuals
    // and a weighted solution until z settles or 30 rounds have passed.
    RowEstimate out;
    std::vector<double> weights(groups.size(), 1.0);
    Sums total;
    for (const Sums* g : groups) total.add(*g);
    Row z = solve(total, ex);
    if (!z.solved) return out;
    std::vector<double> residuals(groups.size());
    for (int iteration = 0; iteration < 30; ++iteration) {
        // The residual is taken per bin and as a root, so groups holding different numbers of
        // windows can be compared on one scale.
        for (size_t i = 0; i < groups.size(); ++i)
            residuals[i] = std::sqrt(fit_of(*groups[i], ex, z).residual / static_cast<double>(std::max<int64_t>(1, groups[i]->bins)));
        const double scale = median_of(residuals);
        // A zero median means that at least half of the groups fit exactly, which leaves no scale
        // to judge the others by.
        if (!(scale > 0.0)) break;
        Sums weighted;
        for (size_t i = 0; i < groups.size(); ++i) {
            // With k = 1.5 and a scale of 2 the limit is 3: a residual of 3 keeps weight 1, a
            // residual of 6 gets 0.5. No group is dropped entirely.
            weights[i] = residuals[i] <= k * scale ? 1.0 : k * scale / residuals[i];
            weighted.add(*groups[i], weights[i]);
        }
        const Row next = solve(weighted, ex);
        // The last solution that could be solved stays in z, with its sums in total.
        if (!next.solved) break;
        const double change = std::abs(next.zx - z.zx) + std::abs(next.zy - z.zy);
        const double size = std::abs(next.zx) + std::abs(next.zy);
        z = next;
        total = weighted;
        // The change is measured against the size of z, so the test is the same in any units;
        // written negated, it also stops on NaN.
        if (!(change > 1e-7 * size)) break;
    }
    out.z = z;
    out.coherence = coherence_of(total, ex, z);
    // Jackknife: each group left out in turn, with the weights held.
    const size_t n = groups.size();
    // A single group can't be left out, so the errors stay infinite.
    if (n < 2) return out;
    std::vector<Row> partial(n);
    cd mean_x, mean_y;
    for (size_t i = 0; i < n; ++i) {
        // Taking one group off the total saves summing the other n - 1 again for each i. solve
        // does not look at the counts, which add raises here.
        Sums rest = total;
        rest.add(*groups[i], -weights[i]);
        partial[i] = solve(rest, ex);
        // If the rest can't be solved without some group, z and the coherence are still returned,
        // but with infinite errors.
        if (!partial[i].solved) return out;
        mean_x += partial[i].zx;
        mean_y += partial[i].zy;
    }
    mean_x /= static_cast<double>(n);
    mean_y /= static_cast<double>(n);
    double var_x = 0.0, var_y = 0.0;
    for (const Row& p : partial) {
        var_x += std::norm(p.zx - mean_x);
        var_y += std::norm(p.zy - mean_y);
    }
    // The jackknife variance is (n - 1) / n times the summed squared deviations. Two partial
    // estimates of 1 and 3 have mean 2 and sum 2, so the error is sqrt(0.5 x 2) = 1. The norm
    // covers real and imaginary parts together.
    const double factor = static_cast<double>(n - 1) / static_cast<double>(n);
    out.zx_error = std::sqrt(factor * var_x);
    out.zy_error = std::sqrt(factor * var_y);
    return out;
}

} // namespace

std::string_view quality_key(PeriodQuality q) noexcept {
    switch (q) {
    case PeriodQuality::ok: return "ok";
    case PeriodQuality::too_few_windows: return "too_few_windows";
    case PeriodQuality::low_coherence: return "low_coherence";
    case PeriodQuality::singular: return "singular";
    }
    return "ok";
}

// Everything gathered for one rate code. The constructor lays out the targets of all levels and
// tabulates the coil corrections once; add_window then fills the targets' groups, which estimate
// reads without changing them.
struct TfEstimator::Band {
    struct Target {
        double frequency_hz = 0.0;
        int32_t first_bin = 0, last_bin = 0;
        std::vector<Sums> groups; // each of group_windows windows
        // Doubles whenever the groups are merged, so that later groups match the merged ones in
        // size.
        int64_t group_windows = 1;
        Sums pending;             // windows of the group being filled
        // These grow with every window added and can't be split by group, so windows that estimate
        // rejects later still count towards the period's frequency.
        double power = 0.0, power_root_f = 0.0; // sum of |H|^2 and of |H|^2 sqrt(f) over its bins
    };

    int32_t rate_code = 0;
    double rate_hz = 0.0;
    TfBand facts;
    std::vector<Target> targets;
    // Indices, because targets grows while the constructor runs and pointers into it would dangle.
    std::array<std::vector<size_t>, max_levels> level_targets; // indices into targets
    // Per level and bin: 1 / coil response of hx and hy (1 without a table).
    std::array<std::vector<cd>, max_levels> inverse_hx, inverse_hy;
    std::array<std::vector<double>, max_levels> root_f; // sqrt of each bin's frequency

    Band(int32_t code, const TfOptions& o) : rate_code(code), rate_hz(rate_of_code(code)) {
        facts.rate_code = code;
        facts.rate_hz = rate_hz;
        // Half a grid step in log10 of frequency: 0.1 at 5 periods per decade, so a target reaches
        // from 0.794 to 1.259 times its frequency.
        const double half_step = 0.5 / static_cast<double>(o.periods_per_decade);
        for (int32_t level = 0; level < max_levels; ++level) {
            const double df = rate_hz / std::pow(4.0, level) / static_cast<double>(window_length);
            auto& ix = inverse_hx[static_cast<size_t>(level)];
            auto& iy = inverse_hy[static_cast<size_t>(level)];
            for (int32_t b = 0; b <= last_level_bin; ++b) {
                const double f = df * b;
                root_f[static_cast<size_t>(level)].push_back(std::sqrt(f));
                // No response is asked for at 0 Hz. Bin 0 holds 1 just to keep the index equal to
                // the bin number; the sums start at bin 5 or above.
                ix.push_back(o.calibration.coil_hx != nullptr && b > 0 ? 1.0 / coil_response(*o.calibration.coil_hx, f) : cd(1.0));
                iy.push_back(o.calibration.coil_hy != nullptr && b > 0 ? 1.0 / coil_response(*o.calibration.coil_hy, f) : cd(1.0));
            }
            // Grid frequencies 10^(j / periods_per_decade) within bins 8 .. 32 of this level.
            const double lo = df * first_level_bin, hi = df * last_level_bin;
            // The small allowance keeps a grid frequency that lies on the lower edge but comes out
            // a hair above it in the logarithm.
            const auto j_first = static_cast<int64_t>(std::ceil(std::log10(lo) * o.periods_per_decade - 1e-9));
            for (int64_t j = j_first;; ++j) {
                const double f = std::pow(10.0, static_cast<double>(j) / o.periods_per_decade);
                // The upper edge is excluded because it is the lower edge of the level before. A
                // frequency on the border is thus taken once, at the higher rate.
                if (f >= hi * (1.0 - 1e-12)) break;
                Target t;
                t.frequency_hz = f;
                // The bins form a half-open range, so neighbouring targets of a level share none.
                // For f = 10 df at 5 per decade, 7.94 rounds up to 8 and 12.59 to 13, less one:
                // bins 8 .. 12. The next target, at 15.85 df, starts at 13.
                t.first_bin = std::max(lowest_bin, static_cast<int32_t>(std::ceil(f * std::pow(10.0, -half_step) / df)));
                t.last_bin = std::min(last_level_bin, static_cast<int32_t>(std::ceil(f * std::pow(10.0, half_step) / df)) - 1);
                // On a fine grid a target may fall between two bins. At 50 per decade, f = 8.5 df
                // gives first bin 9 and last bin 8, and the target is left out.
                if (t.last_bin < t.first_bin) continue;
                level_targets[static_cast<size_t>(level)].push_back(targets.size());
                targets.push_back(std::move(t));
            }
        }
    }

    // Windows collect in pending until it holds group_windows of them, then move to groups as one
    // entry. At max_groups = 1024 the list shrinks to 512 entries of twice the windows, which
    // bounds the memory.
    void add_window(Target& t, const Sums& s, size_t max_groups) {
        t.pending.add(s);
        if (t.pending.windows < t.group_windows) return;
        t.groups.push_back(t.pending);
        t.pending = Sums{};
        if (t.groups.size() < max_groups) return;
        // Full: neighbouring groups summed in pairs.
        for (size_t i = 0; i < t.groups.size() / 2; ++i) {
            // Merging in place works because entry i is written after entries 2i and 2i + 1 are
            // read, and later steps read further on.
            Sums merged = t.groups[2 * i];
            merged.add(t.groups[2 * i + 1]);
            t.groups[i] = merged;
        }
        t.groups.resize(t.groups.size() / 2);
        t.group_windows *= 2;
    }
};

TfEstimator::TfEstimator(TfOptions options) : options_(std::move(options)) {}
// Defined here, where Band is complete, since destroying a unique_ptr to it needs the full type.
TfEstimator::~TfEstimator() = default;

void TfEstimator::add_block(const BlockEntry& block, std::span<const int16_t> samples) {
    // A band is created before the block is checked, so a rate whose blocks were all skipped still
    // shows up in the estimate, with its count and no periods.
    auto found = std::find_if(bands_.begin(), bands_.end(), [&](const auto& b) { return b->rate_code == block.rate_code; });
    if (found == bands_.end()) {
        bands_.push_back(std::make_unique<Band>(block.rate_code, options_));
        found = bands_.end() - 1;
    }
    Band& band = **found;
    const BlockChain chain = block_chain(block, options_.calibration);
    const auto channels = static_cast<size_t>(block.channel_count);
    const auto frames = static_cast<size_t>(block.sample_count);
    // A block with fewer samples than its header promises is skipped too, before anything is
    // indexed by frame.
    if (!chain.complete() || channels == 0 || samples.size() < frames * channels) {
        ++band.facts.blocks_skipped;
        return;
    }
    ++band.facts.blocks;
    band.facts.frames += static_cast<int64_t>(frames);

    // The four channels as doubles, and the clipped frames counted so far at each frame.
    const std::array<int32_t, 4> position{chain.ex, chain.ey, chain.hx, chain.hy};
    std::array<std::vector<double>, 4> x;
    for (auto& v : x) v.resize(frames);
    // Running count: entry f holds the clipped frames before frame f, so the difference of two
    // entries tells whether a range has any, without scanning it for every window.
    std::vector<int32_t> clipped_before(frames + 1, 0);
    for (size_t f = 0; f < frames; ++f) {
        bool clipped = false;
        for (size_t c = 0; c < 4; ++c) {
            const int16_t v = samples[f * channels + static_cast<size_t>(position[c])];
            x[c][f] = v;
            if (v == INT16_MIN || v == INT16_MAX) {
                clipped = true;
                ++band.facts.clipped_samples;
            }
        }
        clipped_before[f + 1] = clipped_before[f] + (clipped ? 1 : 0);
    }

    // The low-pass's taps in symmetric pairs (t, taps - 1 - t), the zeros of the sinc left out.
    static const std::array<double, filter_taps> filter = decimation_filter();
    static const double filter_centre = filter[filter_taps / 2];
    // Of the 24 pairs, the 6 at distances 4, 8 .. 24 from the centre are zero. The 18 left are
    // padded with two zero taps to 20, because the filter loop reads four at a time without
    // checking.
    static const std::vector<std::pair<size_t, double>> filter_pairs = [] {
        std::vector<std::pair<size_t, double>> pairs;
        for (size_t t = 0; t < filter_taps / 2; ++t)
            if (std::abs(filter[t]) > 1e-15) pairs.emplace_back(t, filter[t]);
        while (pairs.size() % 4 != 0) pairs.emplace_back(0, 0.0); // whole groups of four
        return pairs;
    }();
    static const tools::FftPlan plan(window_length);
    static const std::vector<double> hann = [] {
        // Dividing by the length, and not by the length less one, makes the window periodic, so a
        // constant offset stays out of the bins used.
        std::vector<double> w(window_length);
        for (size_t i = 0; i < window_length; ++i)
            w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(window_length));
        return w;
    }();
    const double e_scale_x = 1.0 / chain.ex_counts_per_unit, e_scale_y = 1.0 / chain.ey_counts_per_unit;
    const double h_scale_x = 1.0 / chain.hx_counts_per_unit, h_scale_y = 1.0 / chain.hy_counts_per_unit;

    std::vector<cd> electric(window_length), magnetic(window_length);
    std::array<cd, last_level_bin + 1> ex, ey, hx, hy;
    size_t stride = 1, reach = 0; // raw frames per level sample; raw frames a sample reaches past its first
    // All four channels have the same length, so x[0] speaks for them. A block under 128 frames
    // counts as used but yields no window.
    for (size_t level = 0; level < static_cast<size_t>(max_levels) && x[0].size() >= window_length; ++level) {
        const size_t n = x[0].size();
        for (size_t m0 = 0; m0 + window_length <= n; m0 += window_step) {
            // The raw frames behind this window, including what the filters drew in. At the second
            // level stride is 4 and reach 48, so the first window covers raw frames 0 .. 4 x 127 +
            // 48 = 556.
            const size_t raw_first = stride * m0, raw_last = stride * (m0 + window_length - 1) + reach;
            if (clipped_before[std::min(raw_last + 1, frames)] != clipped_before[raw_first]) {
                ++band.facts.windows_clipped;
                continue;
            }
            // Two real channels in one complex transform each: E as ex + i ey, H as hx + i hy.
            // No mean is removed: under the Hann window a constant reaches bins 0 and 1 only.
            for (size_t i = 0; i < window_length; ++i) {
                electric[i] = cd(x[0][m0 + i] * hann[i], x[1][m0 + i] * hann[i]);
                magnetic[i] = cd(x[2][m0 + i] * hann[i], x[3][m0 + i] * hann[i]);
            }
            plan.forward(electric);
            plan.forward(magnetic);
            for (int32_t b = lowest_bin; b <= last_level_bin; ++b) {
                // For a packed series a + ib with a and b real, the spectrum of a is half the sum
                // of bin b and the conjugate of its mirror, and that of b is -i/2 times their
                // difference.
                const cd e = electric[static_cast<size_t>(b)], e_mirror = std::conj(electric[window_length - static_cast<size_t>(b)]);
                const cd h = magnetic[static_cast<size_t>(b)], h_mirror = std::conj(magnetic[window_length - static_cast<size_t>(b)]);
                const auto k = static_cast<size_t>(b);
                ex[k] = 0.5 * (e + e_mirror) * e_scale_x;
                ey[k] = cd(0.0, -0.5) * (e - e_mirror) * e_scale_y;
                // Division by counts per unit undoes the recording chain, and the inverse response
                // then takes out the coil's gain and phase at this bin.
                hx[k] = 0.5 * (h + h_mirror) * h_scale_x * band.inverse_hx[level][k];
                hy[k] = cd(0.0, -0.5) * (h - h_mirror) * h_scale_y * band.inverse_hy[level][k];
            }
            for (const size_t index : band.level_targets[level]) {
                Band::Target& t = band.targets[index];
                Sums s;
                // a conj(b) in real arithmetic (std::complex's product checks for infinities).
                double hxhy_r = 0, hxhy_i = 0, exhx_r = 0, exhx_i = 0, exhy_r = 0, exhy_i = 0;
                double eyhx_r = 0, eyhx_i = 0, eyhy_r = 0, eyhy_i = 0;
                for (int32_t b = t.first_bin; b <= t.last_bin; ++b) {
                    const auto k = static_cast<size_t>(b);
                    const double xr = hx[k].real(), xi = hx[k].imag(), yr = hy[k].real(), yi = hy[k].imag();
                    const double er = ex[k].real(), ei = ex[k].imag(), fr = ey[k].real(), fi = ey[k].imag();
                    s.hxhx += xr * xr + xi * xi;
                    s.hyhy += yr * yr + yi * yi;
                    s.exex += er * er + ei * ei;
                    s.eyey += fr * fr + fi * fi;
                    hxhy_r += xr * yr + xi * yi, hxhy_i += xi * yr - xr * yi;
                    exhx_r += er * xr + ei * xi, exhx_i += ei * xr - er * xi;
                    exhy_r += er * yr + ei * yi, exhy_i += ei * yr - er * yi;
                    eyhx_r += fr * xr + fi * xi, eyhx_i += fi * xr - fr * xi;
                    eyhy_r += fr * yr + fi * yi, eyhy_i += fi * yr - fr * yi;
                }
                s.hxhy = {hxhy_r, hxhy_i}, s.exhx = {exhx_r, exhx_i}, s.exhy = {exhy_r, exhy_i};
                s.eyhx = {eyhx_r, eyhx_i}, s.eyhy = {eyhy_r, eyhy_i};
                // Kept on the target and not in Sums, so these sums are untouched by merging and
                // weighting.
                for (int32_t b = t.first_bin; b <= t.last_bin; ++b) {
                    const double power = std::norm(hx[static_cast<size_t>(b)]) + std::norm(hy[static_cast<size_t>(b)]);
                    t.power += power;
                    t.power_root_f += power * band.root_f[level][static_cast<size_t>(b)];
                }
                s.bins = t.last_bin - t.first_bin + 1;
                s.windows = 1;
                band.add_window(t, s, options_.max_groups);
            }
        }
        // The next level: low-passed and every fourth sample kept, where the filter lies wholly
        // inside the block.
        if (n < filter_taps) break;
        // Output samples whose 49 inputs all lie in the block. 557 frames give 508 / 4 + 1 = 128,
        // just enough for one window at the second level; 556 give 127 and the loop ends.
        const size_t next = (n - filter_taps) / decimation + 1;
        if (next < window_length) break; // no window at the next level
        for (auto& channel : x) {
            std::vector<double> y(next);
            for (size_t m = 0; m < next; ++m) {
                // Output m is centred on input 4m + 24. The delay is the same for the four
                // channels and cancels in E / H.
                const double* in = channel.data() + m * decimation;
                // The filter is symmetric: each pair of taps once; four sums side by side.
                double a0 = filter_centre * in[filter_taps / 2], a1 = 0.0, a2 = 0.0, a3 = 0.0;
                for (size_t i = 0; i < filter_pairs.size(); i += 4) {
                    const auto* p = &filter_pairs[i];
                    a0 += p[0].second * (in[p[0].first] + in[filter_taps - 1 - p[0].first]);
                    a1 += p[1].second * (in[p[1].first] + in[filter_taps - 1 - p[1].first]);
                    a2 += p[2].second * (in[p[2].first] + in[filter_taps - 1 - p[2].first]);
                    a3 += p[3].second * (in[p[3].first] + in[filter_taps - 1 - p[3].first]);
                }
                y[m] = (a0 + a1) + (a2 + a3);
            }
            channel = std::move(y);
        }
        // reach has to grow before stride changes, as the filter's 48 steps are in samples of the
        // current level: 48 after the first step, then 48 + 4 x 48 = 240.
        reach += stride * (filter_taps - 1);
        stride *= decimation;
    }
}

// Leaves the gathered sums as they are, so it can be called between blocks and again after more
// have been added.
TfEstimate TfEstimator::estimate() const {
    TfEstimate out;
    out.physical = options_.calibration.coil_hx != nullptr && options_.calibration.coil_hy != nullptr;
    std::vector<const Band*> bands;
    for (const auto& b : bands_) bands.push_back(b.get());
    std::sort(bands.begin(), bands.end(), [](const Band* a, const Band* b) { return a->rate_code < b->rate_code; });
    for (const Band* band : bands) {
        TfBand result = band->facts;
        std::vector<const Band::Target*> targets;
        for (const Band::Target& t : band->targets) targets.push_back(&t);
        std::sort(targets.begin(), targets.end(), [](const auto* a, const auto* b) { return a->frequency_hz > b->frequency_hz; });
        for (const Band::Target* t : targets) {
            std::vector<const Sums*> groups;
            for (const Sums& g : t->groups) groups.push_back(&g);
            // The unfinished group takes part as a group of its own, so short recordings lose no
            // windows.
            if (t->pending.windows > 0) groups.push_back(&t->pending);
            if (groups.empty()) continue;
            TfPeriod p;
            // The frequency the band average stands for: |Z| goes as sqrt(f), so the one whose
            // root is the bins' root frequency weighted by their power in H.
            const double root = t->power > 0.0 ? t->power_root_f / t->power : std::sqrt(t->frequency_hz);
            const double f = root * root;
            p.period_s = 1.0 / f;
            int64_t windows = 0;
            for (const Sums* g : groups) windows += g->windows;
            // Least squares on everything, then the windows that do not follow it left out,
            // unless too few would remain.
            Sums all;
            for (const Sums* g : groups) all.add(*g);
            const Row first_x = solve(all, true), first_y = solve(all, false);
            // The period is still reported, so that the gap can be seen, but its impedance and
            // errors stay at their zero defaults.
            if (!first_x.solved || !first_y.solved) {
                p.windows = windows;
                p.quality = PeriodQuality::singular;
                result.periods.push_back(p);
                continue;
            }
            std::vector<const Sums*> kept;
            int64_t kept_windows = 0;
            // A group must follow both first fits, Ex and Ey, to stay, so the two rows are
            // estimated from the same groups.
            for (const Sums* g : groups)
                if (coherence_of(*g, true, first_x) >= options_.min_coherence &&
                    coherence_of(*g, false, first_y) >= options_.min_coherence) {
                    kept.push_back(g);
                    kept_windows += g->windows;
                }
            // The fallback takes everything back and reports no rejected windows. Poor data then
            // shows in the coherence tests at the end.
            if (kept_windows < options_.min_windows || kept.size() < 2) {
                kept = groups;
                kept_windows = windows;
            }
            p.windows = kept_windows;
            p.windows_rejected = windows - kept_windows;
            // The rows are independent from here: each finds its own weights, so a burst on Ex
            // doesn't cost Ey any data.
            const RowEstimate rx = robust_row(kept, true, options_.huber_k);
            const RowEstimate ry = robust_row(kept, false, options_.huber_k);
            p.zxx = rx.z.zx, p.zxy = rx.z.zy, p.zyx = ry.z.zx, p.zyy = ry.z.zy;
            p.zxy_error = rx.zy_error, p.zyx_error = ry.zx_error;
            p.coherence_xy = rx.coherence, p.coherence_yx = ry.coherence;
            p.rho_xy = apparent_resistivity(p.zxy, f);
            p.rho_yx = apparent_resistivity(p.zyx, f);
            p.phi_xy = phase_deg(p.zxy);
            // Over a layered earth Zyx is -Zxy; the sign change brings both phases into the same
            // quadrant.
            p.phi_yx = phase_deg(-p.zyx);
            const auto relative = [](double error, cd z) { return std::abs(z) > 0.0 ? error / std::abs(z) : std::numeric_limits<double>::infinity(); };
            const double rel_xy = relative(p.zxy_error, p.zxy), rel_yx = relative(p.zyx_error, p.zyx);
            // Resistivity goes as |Z| squared, so its relative error is twice that of Z: 5 % in Z
            // makes 10 % here.
            p.rho_xy_error = 2.0 * rel_xy * p.rho_xy;
            p.rho_yx_error = 2.0 * rel_yx * p.rho_yx;
            // For small errors the relative error of Z is the phase error in radians: 0.1 gives
            // 5.7 degrees. The cap also turns an infinite error into 180.
            p.phi_xy_error = std::min(180.0, rel_xy * 180.0 / std::numbers::pi);
            p.phi_yx_error = std::min(180.0, rel_yx * 180.0 / std::numbers::pi);
            // The first test that applies names the quality, so a singular row hides too few
            // windows, and too few windows hide a low coherence.
            if (!rx.z.solved || !ry.z.solved) p.quality = PeriodQuality::singular;
            else if (p.windows < options_.min_windows) p.quality = PeriodQuality::too_few_windows;
            else if (p.coherence_xy < options_.min_coherence || p.coherence_yx < options_.min_coherence)
                p.quality = PeriodQuality::low_coherence;
            result.periods.push_back(p);
        }
        out.bands.push_back(std::move(result));
    }
    return out;
}

std::optional<std::string> add_recording(tools::Recording& r, std::vector<std::byte>& window, TfEstimator& estimator) {
    // The reader's error goes back to the caller unchanged. Blocks already added are not taken out
    // of the estimator when a later one fails.
    return tools::read_blocks_sent(r, window, [&](const BlockEntry& block, std::span<const int16_t> samples) {
        estimator.add_block(block, samples);
    });
}

} // namespace orv::tf
