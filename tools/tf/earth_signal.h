// The four channels of a recording over a known earth, for eh4 gen --earth: H coloured random
// noise in nT (amplitude falling as 1 / sqrt(f), as natural fields do), E = Z(f) H in mV/km
// with Zxy = Z and Zyx = -Z of the layered earth, both taken to counts through the MTH5 export's
// chain inverted: E x dipole (km) x E gain pair, H x coil response (mV/nT; 1 without a table) x
// H gain pair, then / mV per count. Each record is made in the frequency domain over the next
// power of two of its length, so that E follows H exactly across the record.
#pragma once

#include <cstdint>
#include <span>

#include "tools/mth5/channels.h"
#include "tools/mth5/coil_table.h"
#include "tools/tf/earth_model.h"

namespace orv::tf {

struct EarthSignal {
    EarthModel model;
    const mth5::CoilTable* coil = nullptr;  // for hx and hy; null: 1 mV/nT at every frequency
    double noise_share = 0.0;               // uncorrelated noise on every channel, N x its signal's spectrum
    double mv_per_count = mth5::default_mv_per_count;
    double level_counts = 2000.0;           // RMS of the record's strongest channel, before scale
};

struct EarthRecord {
    double rate_hz = 0.0;
    int32_t frames = 0;
    int32_t channels = 4;       // channels 1 .. 4 (Hy, Ex, Hx, Ey) are written, the rest left alone
    int32_t gain_flags = 0;
    int32_t ex_dipole = 5000;   // hundredths of a metre, as the record stores them
    int32_t ey_dipole = 5000;
    uint64_t key = 0;           // the record's own random stream
    double scale = 1.0;         // every channel multiplied by it
};

// Writes channels 1 .. 4 of `out` (frames x channels counts, channel 1 first in each frame),
// rounded and held within -32768 .. 32767.
void synthesize_earth(std::span<int16_t> out, const EarthRecord& record, const EarthSignal& signal);

} // namespace orv::tf
