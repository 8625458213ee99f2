// Counts to field units, by the MTH5 export's chain.
#include "tools/tf/calibration.h"

#include <numbers>

namespace orv::tf {

std::complex<double> coil_response(const mth5::CoilTable& table, double frequency_hz) noexcept {
    const auto& f = table.frequencies_hz;
    double amplitude = table.amplitudes.front(), phase = table.phases_deg.front();
    if (frequency_hz >= f.back()) {
        amplitude = table.amplitudes.back();
        phase = table.phases_deg.back();
    } else if (frequency_hz > f.front()) {
        size_t i = 1;
        while (f[i] < frequency_hz) ++i;
        const double share = (frequency_hz - f[i - 1]) / (f[i] - f[i - 1]);
        amplitude = table.amplitudes[i - 1] + share * (table.amplitudes[i] - table.amplitudes[i - 1]);
        phase = table.phases_deg[i - 1] + share * (table.phases_deg[i] - table.phases_deg[i - 1]);
    }
    return std::polar(amplitude, phase * std::numbers::pi / 180.0);
}

BlockChain block_chain(const BlockEntry& block, const mth5::Calibration& calibration) {
    BlockChain chain;
    mth5::Calibration constant_stages = calibration;
    constant_stages.coil_hx = constant_stages.coil_hy = nullptr;
    for (const mth5::ChannelPlan& plan : mth5::describe_channels(block, constant_stages)) {
        double gain = 1.0;
        for (const mth5::FilterStage& stage : plan.filters) gain *= stage.gain;
        const int32_t position = plan.number - 1;
        const auto set = [&](int32_t& at, double& counts_per_unit) {
            at = position;
            counts_per_unit = gain;
        };
        if (plan.component == "ex") set(chain.ex, chain.ex_counts_per_unit);
        else if (plan.component == "ey") set(chain.ey, chain.ey_counts_per_unit);
        else if (plan.component == "hx") set(chain.hx, chain.hx_counts_per_unit);
        else if (plan.component == "hy") set(chain.hy, chain.hy_counts_per_unit);
    }
    return chain;
}

} // namespace orv::tf
