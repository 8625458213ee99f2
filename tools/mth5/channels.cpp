// The channels of an EH4 block for MTH5, from the plug-in's channel description.
#include "tools/mth5/channels.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "header/dataset_header.h"
#include "eh4/item_description.h"
#include "header/fields.h"

namespace orv::mth5 {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trimmed_name(std::span<const std::byte> header, size_t offset) {
    std::string name;
    for (size_t i = 0; i < channel::name_width; ++i) {
        const char c = static_cast<char>(std::to_integer<unsigned char>(header[offset + i]));
        if (c == ' ' || c == '\0') break;
        name += c;
    }
    return name;
}

FilterStage amplifier(char kind, int32_t first, int32_t second) {
    FilterStage f;
    f.name = std::string("eh4_") + kind + "_gain_" + std::to_string(first) + "_" + std::to_string(second);
    f.units_in = unit_millivolts;
    f.units_out = unit_millivolts;
    f.gain = static_cast<double>(first) / static_cast<double>(second);
    f.comments = std::string(kind == 'e' ? "E" : "H") + " amplifier gain " + std::to_string(first) + ":" +
                 std::to_string(second) + " (the channel's gain pair, from the record's gain flag word)";
    return f;
}

FilterStage converter(double mv_per_count) {
    FilterStage f;
    char value[64];
    std::snprintf(value, sizeof value, "%.17g", mv_per_count);
    f.name = mv_per_count == default_mv_per_count ? "eh4_converter" : std::string("eh4_converter_") + value + "mv";
    f.units_in = unit_millivolts;
    f.units_out = unit_counts;
    f.gain = 1.0 / mv_per_count;
    f.comments = std::string("analog-to-digital converter: ") + value + " mV at its input per count";
    return f;
}

FilterStage dipole(double metres) {
    FilterStage f;
    char value[32];
    std::snprintf(value, sizeof value, "%.2f", metres);
    f.name = std::string("dipole_") + value + "m";
    f.units_in = unit_mv_per_km;
    f.units_out = unit_millivolts;
    f.gain = metres / 1000.0;
    f.comments = std::string("electric dipole of ") + value + " m";
    return f;
}

FilterStage coil(const CoilTable* table, std::string_view component) {
    FilterStage f;
    f.name = "coil_" + std::string(component);
    f.frequency_table = true;
    f.units_in = unit_nanotesla;
    f.units_out = unit_millivolts;
    f.gain = 1.0;
    f.comments = "coil response of " + std::string(component) + " as given with the export (amplitude in mV/nT, phase)";
    f.table = table;
    return f;
}

} // namespace

const char* kind_name(ChannelKind kind) noexcept {
    switch (kind) {
    case ChannelKind::electric: return "electric";
    case ChannelKind::magnetic: return "magnetic";
    case ChannelKind::auxiliary: return "auxiliary";
    }
    return "auxiliary";
}

std::vector<ChannelPlan> describe_channels(const BlockEntry& block, const Calibration& calibration,
                                          double layout_azimuth_deg) {
    // The item header the plug-in would build with this record first.
    std::array<std::byte, dataset_header_bytes> header{};
    describe_eh4_item(header, block.channel_count, 1.0, block.start_time, block);

    std::vector<ChannelPlan> channels;
    for (int32_t k = 1; k <= block.channel_count; ++k) {
        const size_t r = channel_record_offset(k);
        ChannelPlan c;
        c.number = k;
        const std::string name = k <= 4 ? trimmed_name(header, r + channel::name_offset) : "";
        const int32_t kind_code = get_int16(header, r + channel::kind_code_offset);
        if (name.empty()) {
            c.component = "ch" + std::to_string(k);
            c.kind = ChannelKind::auxiliary;
            channels.push_back(std::move(c));
            continue;
        }
        c.component = lower(name);
        c.kind = kind_code == 1 ? ChannelKind::electric : ChannelKind::magnetic;
        // The record's own azimuth (0 for ex and hx, 90 for ey and hy) turned with the layout.
        c.azimuth_deg = std::fmod(get_real32(header, r + channel::azimuth_offset) + layout_azimuth_deg, 360.0);
        if (c.azimuth_deg < 0.0) c.azimuth_deg += 360.0;
        c.azimuth_deg += 0.0; // -0 as 0
        // The gain pair as the channel record carries it, reduced: first in bits 0..15, second in 16..30.
        const auto ratio = static_cast<uint32_t>(get_int32(header, r + channel::gain_ratio_offset));
        const auto first = static_cast<int32_t>(ratio & 0xFFFFu);
        const auto second = static_cast<int32_t>((ratio >> 16) & 0x7FFFu);
        if (c.kind == ChannelKind::electric) {
            // The hundredths as stored: the header's single-precision metres would turn 48.01 into 48.0099983.
            c.dipole_m = static_cast<double>(c.component == "ex" ? block.ex_dipole : block.ey_dipole) / 100.0;
            c.filters.push_back(dipole(c.dipole_m));
            c.filters.push_back(amplifier('e', first, second));
        } else {
            const CoilTable* table = c.component == "hx" ? calibration.coil_hx : calibration.coil_hy;
            if (table != nullptr) c.filters.push_back(coil(table, c.component));
            c.filters.push_back(amplifier('h', first, second));
        }
        c.filters.push_back(converter(calibration.mv_per_count));
        channels.push_back(std::move(c));
    }
    return channels;
}

} // namespace orv::mth5
