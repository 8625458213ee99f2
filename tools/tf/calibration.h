// From counts to field units for an estimate, by the chain the MTH5 export writes for the block
// (tools/mth5/channels.h): E in mV/km = counts / (dipole in km x E gain pair x counts per mV),
// H in nT = counts / (coil response x H gain pair x counts per mV), or H in mV at the coil's
// output when no coil table is given.
#pragma once

#include <array>
#include <complex>
#include <cstdint>

#include "eh4/scan.h"
#include "tools/mth5/channels.h"
#include "tools/mth5/coil_table.h"

namespace orv::tf {

// A coil table's response at `frequency_hz` in mV/nT: amplitude and phase each interpolated
// linearly in frequency between rows and held at the first and last rows beyond them, as
// amplitude x exp(+i phase) (a positive phase: the coil's output leads the field).
[[nodiscard]] std::complex<double> coil_response(const mth5::CoilTable& table, double frequency_hz) noexcept;

// The four EH4 channels of a block, each as its position in the record's frame and the counts
// per field unit of its frequency-independent stages.
struct BlockChain {
    // Positions (0-based) of ex, ey, hx, hy in a frame; -1 when the block lacks one.
    int32_t ex = -1, ey = -1, hx = -1, hy = -1;
    double ex_counts_per_unit = 1.0; // counts per mV/km
    double ey_counts_per_unit = 1.0;
    double hx_counts_per_unit = 1.0; // counts per mV at the coil's output
    double hy_counts_per_unit = 1.0;
    [[nodiscard]] bool complete() const noexcept { return ex >= 0 && ey >= 0 && hx >= 0 && hy >= 0; }
};

// The chain of `block` as the MTH5 export describes its channels with `calibration`'s
// converter scale (the coil tables are applied per frequency by the caller).
[[nodiscard]] BlockChain block_chain(const BlockEntry& block, const mth5::Calibration& calibration);

} // namespace orv::tf
