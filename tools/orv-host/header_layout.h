// The 2048-byte dataset header a plug-in hands over with every item, as this host reads it:
// its own table of every field, kept apart from the plug-in's, so that a field the plug-in puts
// at the wrong offset shows up here instead of being read back the same wrong way. The header
// is decoded for the item files and checked against the values an EH4 item must carry.
//
// DatasetHeader (2048 bytes, little-endian; texts blank-filled, no terminator):
//   offset  width  type          field
//        0      8  text          magic          "<ATTITM>"
//        8      2  int16         channel_count  the first record's, 1 .. 16
//       10      2  int16         word_a         32
//       12      4  int32         long_a         0
//       16      8  real64        item_rate      2 / span (s), as the first rate group
//       24      4  int32         start_time     the file's last-write time, Unix seconds
//       28      4  int32         long_b         0
//       32     26  -             zero
//       58      2  int16         word_b         37
//       60      2  int16         word_c         0
//       62     16  text          header_text    "UNKNOWN"
//       78     10  -             zero
//       88    864  16 x record   channels       record k at 88 + 54 (k - 1)
//      952     28  -             zero
//      980      4  real32        real_a         1.0
//      984   1062  -             zero
//     2046      2  text          end_mark       "$$"
//
// ChannelRecord (54 bytes, offsets within the record):
//        0      2  int16         present_flag   -1 for channels 1 .. channel_count, else 0
//        2      2  int16         kind_code      1 electric, 2 magnetic
//        4      2  int16         axis_code      1 x, 2 y
//        6      4  real32        dipole_length  metres
//       10      4  text          name           "Hy" "Ex" "Hx" "Ey"; unnamed: zero bytes or the number
//       14     16  text          channel_text   "UNKNOWN"
//       30      4  int32         gain_ratio     bits 0..15 first, 16..30 second, bit 31 set
//       34      4  -             zero
//       38      4  real32        azimuth        degrees
//       42      8  -             zero
//       50      2  int16         channel_word   0
//       52      2  -             zero
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lib/item_files.h"

namespace orv::host {

namespace layout {

enum class Type { text, int16, int32, real32, real64, zero, records };
struct Field {
    std::string_view name;
    size_t offset;
    size_t width;
    Type type;
};

inline constexpr size_t header_bytes = 2048;
inline constexpr size_t record_bytes = 54;
inline constexpr int32_t records = 16;

inline constexpr Field header[] = {
    {"magic", 0, 8, Type::text},          {"channel_count", 8, 2, Type::int16}, {"word_a", 10, 2, Type::int16},
    {"long_a", 12, 4, Type::int32},       {"item_rate", 16, 8, Type::real64},   {"start_time", 24, 4, Type::int32},
    {"long_b", 28, 4, Type::int32},       {"zero", 32, 26, Type::zero},         {"word_b", 58, 2, Type::int16},
    {"word_c", 60, 2, Type::int16},       {"header_text", 62, 16, Type::text},  {"zero", 78, 10, Type::zero},
    {"channels", 88, 864, Type::records}, {"zero", 952, 28, Type::zero},        {"real_a", 980, 4, Type::real32},
    {"zero", 984, 1062, Type::zero},      {"end_mark", 2046, 2, Type::text},
};
inline constexpr Field record[] = {
    {"present_flag", 0, 2, Type::int16}, {"kind_code", 2, 2, Type::int16},      {"axis_code", 4, 2, Type::int16},
    {"dipole_length", 6, 4, Type::real32}, {"name", 10, 4, Type::text},         {"channel_text", 14, 16, Type::text},
    {"gain_ratio", 30, 4, Type::int32},  {"zero", 34, 4, Type::zero},           {"azimuth", 38, 4, Type::real32},
    {"zero", 42, 8, Type::zero},         {"channel_word", 50, 2, Type::int16},  {"zero", 52, 2, Type::zero},
};

// Whether `fields` lie end to end from offset 0 and fill exactly `size` bytes, each as wide as
// its type.
[[nodiscard]] constexpr bool tiles(std::span<const Field> fields, size_t size) {
    size_t at = 0;
    for (const Field& f : fields) {
        const size_t width = f.type == Type::int16 ? 2 : f.type == Type::int32 || f.type == Type::real32 ? 4
                           : f.type == Type::real64 ? 8 : f.width;
        if (f.offset != at || f.width != width) return false;
        at += f.width;
    }
    return at == size;
}
static_assert(tiles(header, header_bytes));
static_assert(tiles(record, record_bytes));
static_assert(records * record_bytes == 864);

// The field named `name` of `fields` (a name the table does not hold does not compile).
[[nodiscard]] consteval Field field(std::span<const Field> fields, std::string_view name) {
    for (const Field& f : fields)
        if (f.name == name) return f;
    throw "no such field";
}

// Offset of channel record k (1 .. 16) in the header.
[[nodiscard]] constexpr size_t record_offset(int32_t k) noexcept {
    return field(header, "channels").offset + record_bytes * static_cast<size_t>(k - 1);
}

} // namespace layout

// The header's fields by this host's table.
[[nodiscard]] tools::HeaderInfo decode_header(std::span<const std::byte, layout::header_bytes> header);

// What an EH4 item's header must hold, from the file as this host's tools library scans it and
// from the rate groups the plug-in handed over beside the header.
struct ExpectedItem {
    bool from_file = false;     // the file could be scanned: the fields below are known
    int32_t channel_count = 0;
    double item_rate = 0.0;
    int32_t start_time = 0;     // Unix seconds
    int32_t gain_flags = 0;     // of the first record
    int32_t ex_dipole = 0;      // hundredths
    int32_t ey_dipole = 0;
    double first_group_rate = 0.0;
};

// Every field of `header` that holds something other than an EH4 item must, one line each
// ("start_time (offset 24) holds 0, 1714564800 expected").
[[nodiscard]] std::vector<std::string> check_item_header(std::span<const std::byte, layout::header_bytes> header,
                                                         const ExpectedItem& expected);

} // namespace orv::host
