// Dataset header defaults.
#include "header/dataset_header.h"

#include <algorithm>
#include <charconv>

#include "header/fields.h"

namespace orv {

std::array<std::byte, dataset_header_bytes> header_buffer{};

void init_channel_record(std::span<std::byte> record) noexcept {
    std::fill(record.begin(), record.begin() + channel_record_bytes, std::byte{0});
    put_int32(record, channel::gain_ratio_offset, dataset::default_gain_ratio);
    put_int16(record, channel::present_flag_offset, 0);
    put_int16(record, channel::kind_code_offset, 1);
    put_int16(record, channel::axis_code_offset, 1);
    put_real32(record, channel::dipole_length_offset, 100.0f);
    put_text(record, channel::channel_text_offset, channel::channel_text_width, "UNKNOWN");
}

void init_channel(std::span<std::byte> buffer, int32_t k) noexcept {
    init_channel_record(buffer.subspan(channel_record_offset(k), channel_record_bytes));
}

std::array<char, 12> int_to_text(int32_t value) noexcept {
    std::array<char, 12> text{};
    text.fill(' ');
    std::to_chars(text.data(), text.data() + text.size(), value);
    return text;
}

void init_dataset_header(std::span<std::byte> buffer) noexcept {
    using namespace dataset;
    std::fill(buffer.begin(), buffer.end(), std::byte{0});
    put_text(buffer, magic_offset, magic_width, "<ATTXHD>");
    put_text(buffer, end_mark_offset, end_mark_width, "$$");
    put_int16(buffer, word_a_offset, default_word_a);
    put_real64(buffer, item_rate_offset, 1.0);
    put_int32(buffer, long_a_offset, 0);
    put_int16(buffer, word_b_offset, 0);
    put_int16(buffer, word_c_offset, 0);
    put_text(buffer, header_text_offset, header_text_width, "UNKNOWN");
    put_real32(buffer, real_a_offset, 1.0f);
    for (int32_t k = 1; k <= header_channel_records; ++k) {
        init_channel(buffer, k);
        const auto number = int_to_text(k);
        const std::string_view digits(number.data(), std::find(number.begin(), number.end(), ' ') - number.begin());
        put_text(buffer, channel_record_offset(k) + channel::name_offset, channel::name_width, digits);
    }
}

} // namespace orv
