// The channels of one EH4 block as MTH5 describes them: component, kind, azimuth and dipole
// from the plug-in's own channel description of that record, and the chain of filters from
// the physical quantity to the stored counts (MTH5's direction: sensor first, converter last;
// dividing the counts by every stage's gain gives the physical value).
//
//   E: dipole (mV/km -> mV, gain = length in km), amplifier (mV -> mV, gain = first / second of the
//      E gain pair), converter (mV -> counts, gain = 1 / mV per count)
//   H: coil response table (nT -> mV, frequency response; only when one is given), amplifier
//      (mV -> mV, the H gain pair), converter (mV -> counts)
//   channels 5 .. 16: stored as counts without filters (no EH4 meaning)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eh4/scan.h"
#include "tools/mth5/coil_table.h"

namespace orv::mth5 {

// Millivolts at the converter input per count: the plug-in's own scale, 10000 / 32768.
inline constexpr double default_mv_per_count = 0.30517578125;

enum class ChannelKind { electric, magnetic, auxiliary };

struct FilterStage {
    std::string name;      // unique within the survey for one set of values
    bool frequency_table = false; // a coil response table ("fap"), else a constant ("coefficient")
    std::string units_in;
    std::string units_out;
    double gain = 1.0;     // output per input; 1 for a table
    std::string comments;
    const CoilTable* table = nullptr; // with frequency_table
};

struct ChannelPlan {
    std::string component;    // "hy", "ex", "hx", "ey"; "ch5" .. "ch16" for the rest
    int32_t number = 0;       // 1-based position in the record (Hy 1, Ex 2, Hx 3, Ey 4)
    ChannelKind kind = ChannelKind::auxiliary;
    double azimuth_deg = 0.0; // clockwise from geographic north, 0 .. 360
    double dipole_m = 0.0;    // E only: the record's hundredths / 100
    std::vector<FilterStage> filters;
};

struct Calibration {
    double mv_per_count = default_mv_per_count;
    const CoilTable* coil_hx = nullptr;
    const CoilTable* coil_hy = nullptr;
};

// The channels of `block` (its own channel count), in record order. `layout_azimuth_deg` turns
// the layout: ex and hx point there, ey and hy 90 degrees further (0 .. 360).
[[nodiscard]] std::vector<ChannelPlan> describe_channels(const BlockEntry& block, const Calibration& calibration,
                                                         double layout_azimuth_deg = 0.0);

// The unit names the filters and channels use (mt_metadata's long forms).
inline constexpr const char* unit_counts = "counts";
inline constexpr const char* unit_millivolts = "millivolts";
inline constexpr const char* unit_mv_per_km = "millivolts per kilometer";
inline constexpr const char* unit_nanotesla = "nanotesla";

// "electric", "magnetic" or "auxiliary", as MTH5's channel type.
[[nodiscard]] const char* kind_name(ChannelKind kind) noexcept;

} // namespace orv::mth5
