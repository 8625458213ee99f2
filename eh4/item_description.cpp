// The EH4 item header: what the default dataset header does not already hold.
#include "eh4/item_description.h"

#include <numeric>
#include <string_view>

#include "header/dataset_header.h"
#include "header/fields.h"

namespace orv {
namespace {

struct ChannelRow {
    std::string_view name;
    int32_t kind_code; // 1 electric, 2 magnetic
    int32_t axis_code; // 1 x, 2 y
    float azimuth;     // degrees
    bool electric;
};
// Channels 1 .. 4 of every EH4 record.
constexpr ChannelRow eh4_channels[4] = {
    {"Hy", 2, 2, 90.0f, false},
    {"Ex", 1, 1, 0.0f, true},
    {"Hx", 2, 1, 0.0f, false},
    {"Ey", 1, 2, 90.0f, true},
};

bool bit(int32_t flags, int n) { return ((flags >> n) & 1) != 0; }

} // namespace

GainFactors decode_gains(int32_t gain_flags) noexcept {
    GainFactors g;
    if (bit(gain_flags, 0)) g.e_gain *= 2;
    if (bit(gain_flags, 1)) g.e_gain *= 4;
    if (bit(gain_flags, 2)) g.e_gain *= 10;
    if (bit(gain_flags, 4)) g.e_gain *= 4;
    if (bit(gain_flags, 3)) g.e_factor = 10;
    if (bit(gain_flags, 9)) g.h_gain *= 2;
    if (bit(gain_flags, 10)) g.h_gain *= 4;
    if (bit(gain_flags, 11)) g.h_gain *= 10;
    if (bit(gain_flags, 12)) g.h_factor = 10;
    return g;
}

int32_t pack_ratio(int32_t first, int32_t second) noexcept {
    if (first <= 0) first = 1;
    if (second <= 0) second = 1;
    const int32_t divisor = std::gcd(first, second);
    first /= divisor;
    second /= divisor;
    while (first >= 32767 || second >= 32767) {
        first = std::max(first / 2, 1);
        second = std::max(second / 2, 1);
    }
    const uint32_t word = static_cast<uint32_t>(first) | (static_cast<uint32_t>(second) << 16) | 0x80000000u;
    return static_cast<int32_t>(word);
}

void describe_eh4_item(std::span<std::byte> header, int32_t channel_count, double item_rate,
                       int32_t start_time, const BlockEntry& first_block) noexcept {
    using namespace dataset;
    init_dataset_header(header);
    put_text(header, magic_offset, magic_width, "<ATTITM>");
    put_int16(header, channel_count_offset, channel_count);
    put_real64(header, item_rate_offset, item_rate);
    put_int32(header, start_time_offset, start_time);
    put_int16(header, word_b_offset, eh4_word_b);

    const GainFactors g = decode_gains(first_block.gain_flags);
    const float ex_length = static_cast<float>(first_block.ex_dipole) / 100.0f;
    const float ey_length = static_cast<float>(first_block.ey_dipole) / 100.0f;
    const int32_t e_ratio = pack_ratio(g.e_gain, g.e_factor);
    const int32_t h_ratio = pack_ratio(g.h_gain, g.h_factor);
    if (channel_count < 1) return;

    for (int32_t k = 1; k <= channel_count && k <= header_channel_records; ++k) {
        const size_t r = channel_record_offset(k);
        init_channel(header, k);
        put_int16(header, r + channel::present_flag_offset, -1);
        if (k > 4) continue;
        const ChannelRow& row = eh4_channels[k - 1];
        const float dipole = !row.electric ? 0.0f : (k == 2 ? ex_length : ey_length);
        put_text(header, r + channel::name_offset, channel::name_width, row.name);
        put_int16(header, r + channel::kind_code_offset, row.kind_code);
        put_int16(header, r + channel::axis_code_offset, row.axis_code);
        put_real32(header, r + channel::azimuth_offset, row.azimuth);
        put_real32(header, r + channel::dipole_length_offset, dipole);
        put_int32(header, r + channel::gain_ratio_offset, row.electric ? e_ratio : h_ratio);
    }
}

} // namespace orv
