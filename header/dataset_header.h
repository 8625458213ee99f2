// The 2048-byte dataset header handed to the host with every item, its 16 channel records
// and their defaults.
//
// DatasetHeader (little-endian, blank-filled texts without terminator):
//   offset  width  type     field           default
//        0      8  text     magic           "<ATTXHD>"   ("<ATTITM>" for an EH4 item)
//        8      2  int16    channel_count   0
//       10      2  int16    word_a          32
//       12      4  int32    long_a          0
//       16      8  real64   item_rate       1.0
//       24      4  int32    start_time      0            (Unix seconds)
//       28      4  int32    long_b          0
//       32     26  -        zero
//       58      2  int16    word_b          0            (37 for an EH4 item)
//       60      2  int16    word_c          0
//       62     16  text     header_text     "UNKNOWN"
//       78     10  -        zero
//       88    864  16 x ChannelRecord       channel k at 54*k + 34
//      952     28  -        zero
//      980      4  real32   real_a          1.0
//      984   1062  -        zero
//     2046      2  text     end_mark        "$$"
//
// ChannelRecord (54 bytes, offsets within the record):
//        0      2  int16    present_flag    0            (-1 for channels 1 .. channel_count)
//        2      2  int16    kind_code       1            (1 electric, 2 magnetic)
//        4      2  int16    axis_code       1            (1 x, 2 y)
//        6      4  real32   dipole_length   100.0
//       10      4  text     name            record number ("1" .. "16")
//       14     16  text     channel_text    "UNKNOWN"
//       30      4  int32    gain_ratio      0x80010001   (the pair 1 : 1)
//       34      4  -        zero
//       38      4  real32   azimuth         0.0
//       42      8  -        zero
//       50      2  int16    channel_word    0
//       52      2  -        zero
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orv {

inline constexpr size_t dataset_header_bytes = 2048;
inline constexpr size_t channel_record_bytes = 54;
inline constexpr int32_t header_channel_records = 16;

namespace dataset {
inline constexpr size_t magic_offset = 0, magic_width = 8;
inline constexpr size_t channel_count_offset = 8;
inline constexpr size_t word_a_offset = 10;
inline constexpr size_t long_a_offset = 12;
inline constexpr size_t item_rate_offset = 16;
inline constexpr size_t start_time_offset = 24;
inline constexpr size_t long_b_offset = 28;
inline constexpr size_t word_b_offset = 58;
inline constexpr size_t word_c_offset = 60;
inline constexpr size_t header_text_offset = 62, header_text_width = 16;
inline constexpr size_t channels_offset = 88;
inline constexpr size_t real_a_offset = 980;
inline constexpr size_t end_mark_offset = 2046, end_mark_width = 2;

inline constexpr int32_t default_word_a = 32;
inline constexpr int32_t eh4_word_b = 37;
inline constexpr int32_t default_gain_ratio = static_cast<int32_t>(0x80010001u);

static_assert(channels_offset + header_channel_records * channel_record_bytes <= 952);
static_assert(real_a_offset + 4 <= end_mark_offset);
static_assert(end_mark_offset + end_mark_width == dataset_header_bytes);
} // namespace dataset

namespace channel {
inline constexpr size_t present_flag_offset = 0;
inline constexpr size_t kind_code_offset = 2;
inline constexpr size_t axis_code_offset = 4;
inline constexpr size_t dipole_length_offset = 6;
inline constexpr size_t name_offset = 10, name_width = 4;
inline constexpr size_t channel_text_offset = 14, channel_text_width = 16;
inline constexpr size_t gain_ratio_offset = 30;
inline constexpr size_t azimuth_offset = 38;
inline constexpr size_t channel_word_offset = 50;
static_assert(channel_word_offset + 2 + 2 == channel_record_bytes);
} // namespace channel

// Offset of channel record k (1 .. 16) within the dataset header: 54*k + 34.
[[nodiscard]] constexpr size_t channel_record_offset(int32_t k) noexcept {
    return channel_record_bytes * static_cast<size_t>(k) + 34;
}

// The plug-in's one dataset header, rebuilt for every item (zero at load).
extern std::array<std::byte, dataset_header_bytes> header_buffer;

// Writes the defaults into a dataset header (the buffer must hold at least 2048 bytes).
void init_dataset_header(std::span<std::byte> buffer) noexcept;
// Writes the defaults of one 54-byte channel record; `name` is left as four zero bytes.
void init_channel_record(std::span<std::byte> record) noexcept;
// init_channel_record on record k (1 .. 16) of a dataset header.
void init_channel(std::span<std::byte> buffer, int32_t k) noexcept;
// `value` in decimal, left-adjusted and blank-filled to 12 characters.
[[nodiscard]] std::array<char, 12> int_to_text(int32_t value) noexcept;

} // namespace orv
