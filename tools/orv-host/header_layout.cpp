// The dataset header by this host's own table: decoding and the check of an EH4 item's fields.
#include "tools/orv-host/header_layout.h"

#include <numeric>

#include "header/fields.h"
#include "tools/lib/text_forms.h"

namespace orv::host {
namespace {

using layout::field;
using layout::Type;

constexpr layout::Field magic = field(layout::header, "magic");
constexpr layout::Field channel_count = field(layout::header, "channel_count");
constexpr layout::Field word_a = field(layout::header, "word_a");
constexpr layout::Field long_a = field(layout::header, "long_a");
constexpr layout::Field item_rate = field(layout::header, "item_rate");
constexpr layout::Field start_time = field(layout::header, "start_time");
constexpr layout::Field long_b = field(layout::header, "long_b");
constexpr layout::Field word_b = field(layout::header, "word_b");
constexpr layout::Field word_c = field(layout::header, "word_c");
constexpr layout::Field header_text = field(layout::header, "header_text");
constexpr layout::Field real_a = field(layout::header, "real_a");
constexpr layout::Field end_mark = field(layout::header, "end_mark");
constexpr layout::Field present_flag = field(layout::record, "present_flag");
constexpr layout::Field kind_code = field(layout::record, "kind_code");
constexpr layout::Field axis_code = field(layout::record, "axis_code");
constexpr layout::Field dipole_length = field(layout::record, "dipole_length");
constexpr layout::Field name = field(layout::record, "name");
constexpr layout::Field channel_text = field(layout::record, "channel_text");
constexpr layout::Field gain_ratio = field(layout::record, "gain_ratio");
constexpr layout::Field azimuth = field(layout::record, "azimuth");
constexpr layout::Field channel_word = field(layout::record, "channel_word");

// One field's value as text, for messages.
std::string value_text(std::span<const std::byte> bytes, const layout::Field& f, size_t base) {
    const size_t at = base + f.offset;
    switch (f.type) {
    case Type::int16: return std::to_string(get_int16(bytes, at));
    case Type::int32:
        return f.name == "gain_ratio" ? tools::formatted("0x%08X", static_cast<unsigned>(get_int32(bytes, at)))
                                      : std::to_string(get_int32(bytes, at));
    case Type::real32: return tools::json_number(get_real32(bytes, at));
    case Type::real64: return tools::json_number(get_real64(bytes, at));
    case Type::text:
    case Type::zero:
    case Type::records: {
        std::string text(f.width, ' ');
        for (size_t i = 0; i < f.width; ++i) text[i] = static_cast<char>(bytes[at + i]);
        return "\"" + tools::printable(text) + "\"";
    }
    }
    return "";
}

// Collects the fields that differ from what they must hold.
class HeaderCheck {
public:
    explicit HeaderCheck(std::span<const std::byte> header) : h_(header) {}

    void integer(const layout::Field& f, int64_t want, size_t base = 0, const std::string& where = "") {
        const size_t at = base + f.offset;
        const int64_t got = f.type == Type::int16 ? int64_t{get_int16(h_, at)}
                                                  : int64_t{static_cast<uint32_t>(get_int32(h_, at))};
        if (got != want) differs(f, base, where, f.name == "gain_ratio" ? tools::formatted("0x%08X", static_cast<unsigned>(want))
                                                                         : std::to_string(want));
    }
    void real(const layout::Field& f, double want, size_t base = 0, const std::string& where = "") {
        const size_t at = base + f.offset;
        const double got = f.type == Type::real32 ? static_cast<double>(get_real32(h_, at)) : get_real64(h_, at);
        if (got != want) differs(f, base, where, tools::json_number(want));
    }
    // `want` blank-filled to the field's width, or all zero bytes when `zeros`.
    void text(const layout::Field& f, std::string_view want, size_t base = 0, const std::string& where = "",
              bool zeros = false) {
        std::string expected(f.width, zeros ? '\0' : ' ');
        expected.replace(0, std::min(want.size(), f.width), want.substr(0, f.width));
        for (size_t i = 0; i < f.width; ++i) {
            if (h_[base + f.offset + i] != static_cast<std::byte>(expected[i])) {
                differs(f, base, where, "\"" + tools::printable(expected) + "\"");
                return;
            }
        }
    }
    void zeros(std::span<const layout::Field> fields, size_t base = 0, const std::string& where = "") {
        for (const layout::Field& f : fields) {
            if (f.type != Type::zero) continue;
            for (size_t i = 0; i < f.width; ++i) {
                if (h_[base + f.offset + i] != std::byte{0}) {
                    problems.push_back(where + tools::formatted("bytes %zu .. %zu are not all zero (byte %zu holds %u)",
                                                                base + f.offset, base + f.offset + f.width - 1,
                                                                base + f.offset + i,
                                                                std::to_integer<unsigned>(h_[base + f.offset + i])));
                    break;
                }
            }
        }
    }

    std::vector<std::string> problems;

private:
    void differs(const layout::Field& f, size_t base, const std::string& where, const std::string& want) {
        problems.push_back(where + std::string(f.name) + " (offset " + std::to_string(base + f.offset) + ") holds " +
                           value_text(h_, f, base) + ", " + want + " expected");
    }

    std::span<const std::byte> h_;
};

// Channels 1 .. 4 of an EH4 item, by name: the letter is the field (E electric: kind 1 and a
// dipole; H magnetic: kind 2), the axis x (1, azimuth 0) or y (2, azimuth 90 degrees).
constexpr std::string_view eh4_names[4] = {"Hy", "Ex", "Hx", "Ey"};

// The gain_ratio word of a pair: both parts divided by their greatest common divisor, first in
// bits 0 .. 15, second in bits 16 .. 30, bit 31 set (the parts of an EH4 file's pairs stay below
// 32767, so nothing is halved).
uint32_t ratio_word(int32_t first, int32_t second) {
    const int32_t d = std::gcd(first, second);
    return 0x80000000u | static_cast<uint32_t>(first / d) | (static_cast<uint32_t>(second / d) << 16);
}

// The gain pairs (gain, factor) of the E and H channels that the gain flag word of the first
// record sets, written here from the word's definition rather than taken from the plug-in:
// E gain x2 (bit 0), x4 (bit 1), x10 (bit 2), x4 (bit 4), E factor 10 (bit 3); H gain x2
// (bit 9), x4 (bit 10), x10 (bit 11), H factor 10 (bit 12).
struct GainPairs {
    int32_t e_gain = 1, e_factor = 1, h_gain = 1, h_factor = 1;
};
GainPairs gain_pairs(int32_t flags) {
    const auto set = [flags](int b) { return (flags >> b & 1) != 0; };
    GainPairs g;
    g.e_gain = (set(0) ? 2 : 1) * (set(1) ? 4 : 1) * (set(2) ? 10 : 1) * (set(4) ? 4 : 1);
    g.e_factor = set(3) ? 10 : 1;
    g.h_gain = (set(9) ? 2 : 1) * (set(10) ? 4 : 1) * (set(11) ? 10 : 1);
    g.h_factor = set(12) ? 10 : 1;
    return g;
}

} // namespace

tools::HeaderInfo decode_header(std::span<const std::byte, layout::header_bytes> header) {
    // Every offset from this host's own table.
    constexpr tools::HeaderOffsets own = {
        magic.offset, magic.width, channel_count.offset, word_a.offset, long_a.offset, item_rate.offset,
        start_time.offset, long_b.offset, word_b.offset, word_c.offset, header_text.offset, header_text.width,
        real_a.offset, end_mark.offset, end_mark.width, layout::record_offset(1), layout::record_bytes, layout::records,
        present_flag.offset, kind_code.offset, axis_code.offset, dipole_length.offset, name.offset, name.width,
        channel_text.offset, channel_text.width, gain_ratio.offset, azimuth.offset, channel_word.offset};
    return tools::decode_header(header, own);
}

std::vector<std::string> check_item_header(std::span<const std::byte, layout::header_bytes> header,
                                           const ExpectedItem& expected) {
    HeaderCheck check{std::span<const std::byte>(header)};
    // Field by field in the table's order; the fields the file decides first.
    check.text(magic, "<ATTITM>");
    if (expected.from_file) {
        check.integer(channel_count, expected.channel_count);
        check.real(item_rate, expected.item_rate);
        check.integer(start_time, expected.start_time);
    }
    check.real(item_rate, expected.first_group_rate);
    check.integer(word_a, 32);
    check.integer(long_a, 0);
    check.integer(long_b, 0);
    check.integer(word_b, 37);
    check.integer(word_c, 0);
    check.text(header_text, "UNKNOWN");
    check.real(real_a, 1.0);
    check.text(end_mark, "$$");
    check.zeros(layout::header);
    const int32_t count = get_int16(header, channel_count.offset);
    const GainPairs gains = gain_pairs(expected.gain_flags);
    for (int32_t k = 1; k <= layout::records; ++k) {
        const size_t base = layout::record_offset(k);
        const std::string where = "channel " + std::to_string(k) + " ";
        check.zeros(layout::record, base, where);
        check.text(channel_text, "UNKNOWN", base, where);
        check.integer(channel_word, 0, base, where);
        check.integer(present_flag, k <= count ? -1 : 0, base, where);
        if (k > count || k > 4) {
            // A record past the channel count keeps its numbered default; one of channels 5 .. 16
            // is a default record again, its name four zero bytes.
            check.text(name, k > count ? std::to_string(k) : "", base, where, k <= count);
            check.integer(kind_code, 1, base, where);
            check.integer(axis_code, 1, base, where);
            check.real(dipole_length, 100.0, base, where);
            check.integer(gain_ratio, 0x80010001, base, where);
            check.real(azimuth, 0.0, base, where);
            continue;
        }
        const std::string_view channel = eh4_names[k - 1];
        const bool electric = channel[0] == 'E';
        const bool y_axis = channel[1] == 'y';
        check.text(name, channel, base, where);
        check.integer(kind_code, electric ? 1 : 2, base, where);
        check.integer(axis_code, y_axis ? 2 : 1, base, where);
        check.real(azimuth, y_axis ? 90.0 : 0.0, base, where);
        if (!expected.from_file) continue;
        // Dipole lengths are stored in hundredths and handed over in metres, in single precision.
        const int32_t dipole = y_axis ? expected.ey_dipole : expected.ex_dipole;
        check.real(dipole_length, electric ? static_cast<double>(static_cast<float>(dipole) / 100.0f) : 0.0, base,
                   where);
        check.integer(gain_ratio, electric ? ratio_word(gains.e_gain, gains.e_factor)
                                           : ratio_word(gains.h_gain, gains.h_factor),
                      base, where);
    }
    return check.problems;
}

} // namespace orv::host
