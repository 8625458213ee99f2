// Expected dataset-header images for the tests, written byte by byte from the layout of the
// header and its channel records: runs of bytes at fixed offsets over a zero buffer.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::test {

using Image = std::array<uint8_t, 2048>;
using Bytes = std::vector<uint8_t>;

// `width` bytes of `v`, least significant first.
inline Bytes le(uint64_t v, size_t width) {
    Bytes b;
    for (size_t i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}
inline Bytes f64(double v) { return le(std::bit_cast<uint64_t>(v), 8); }
inline Bytes f32(float v) { return le(std::bit_cast<uint32_t>(v), 4); }
// `s` blank-filled to `width` bytes.
inline Bytes text(std::string_view s, size_t width) {
    Bytes b(s.begin(), s.end());
    b.resize(width, ' ');
    return b;
}
inline void put(Image& img, size_t offset, const Bytes& b) {
    for (size_t i = 0; i < b.size(); ++i) img.at(offset + i) = b[i];
}

// Start of channel record k (1 .. 16): record 1 at 88, 54 bytes each.
inline size_t record_start(int k) { return 88 + 54 * static_cast<size_t>(k - 1); }

// Defaults of one channel record at `base`, name left as it is.
inline void put_default_record(Image& img, size_t base) {
    put(img, base + 2, {0x01, 0x00});                 // kind_code 1
    put(img, base + 4, {0x01, 0x00});                 // axis_code 1
    put(img, base + 6, {0x00, 0x00, 0xC8, 0x42});     // dipole_length 100.0f
    put(img, base + 14, text("UNKNOWN", 16));         // channel_text
    put(img, base + 30, {0x01, 0x00, 0x01, 0x80});    // gain_ratio 0x80010001
}

// The header after initialisation: magic, defaults, 16 numbered records, end mark.
inline Image default_image() {
    Image img{};
    put(img, 0, text("<ATTXHD>", 8));
    put(img, 10, {0x20, 0x00});                                    // word_a 32
    put(img, 16, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}); // item_rate 1.0
    put(img, 62, text("UNKNOWN", 16));
    put(img, 980, {0x00, 0x00, 0x80, 0x3F});                        // real_a 1.0f
    put(img, 2046, text("$$", 2));
    for (int k = 1; k <= 16; ++k) {
        put_default_record(img, record_start(k));
        put(img, record_start(k) + 10, text(std::to_string(k), 4));
    }
    return img;
}

// What the item description of an EH4 file must leave in the header.
struct Eh4Item {
    int channel_count;
    double item_rate;
    int32_t start_time;
    uint32_t e_ratio;   // gain_ratio word of Ex and Ey
    uint32_t h_ratio;   // gain_ratio word of Hy and Hx
    float ex_length;    // dipole_length of Ex
    float ey_length;    // dipole_length of Ey
};

inline Image eh4_image(const Eh4Item& item) {
    Image img = default_image();
    put(img, 0, text("<ATTITM>", 8));
    put(img, 8, le(static_cast<uint64_t>(item.channel_count), 2));
    put(img, 16, f64(item.item_rate));
    put(img, 24, le(static_cast<uint32_t>(item.start_time), 4));
    put(img, 58, {0x25, 0x00}); // word_b 37
    struct Row {
        const char* name;
        uint8_t kind, axis;
        float azimuth, dipole;
        uint32_t ratio;
    };
    const Row rows[4] = {
        {"Hy", 2, 2, 90.0f, 0.0f, item.h_ratio},
        {"Ex", 1, 1, 0.0f, item.ex_length, item.e_ratio},
        {"Hx", 2, 1, 0.0f, 0.0f, item.h_ratio},
        {"Ey", 1, 2, 90.0f, item.ey_length, item.e_ratio},
    };
    for (int k = 1; k <= item.channel_count; ++k) {
        const size_t base = record_start(k);
        put(img, base + 0, {0xFF, 0xFF});             // present_flag -1
        put(img, base + 50, {0x00, 0x00});            // channel_word 0
        if (k > 4) {
            put(img, base + 10, {0, 0, 0, 0});        // reinitialised, not renumbered
            continue;
        }
        const Row& r = rows[k - 1];
        put(img, base + 2, {r.kind, 0x00});
        put(img, base + 4, {r.axis, 0x00});
        put(img, base + 6, f32(r.dipole));
        put(img, base + 10, text(r.name, 4));
        put(img, base + 30, le(r.ratio, 4));
        put(img, base + 38, f32(r.azimuth));
    }
    return img;
}

// "" when equal; otherwise the first differing offsets with both values.
inline std::string diff(std::span<const std::byte> actual, const Image& expected) {
    if (actual.size() != expected.size()) return "size " + std::to_string(actual.size());
    std::string out;
    int shown = 0;
    for (size_t i = 0; i < expected.size() && shown < 12; ++i) {
        const int a = std::to_integer<int>(actual[i]);
        if (a != expected[i]) {
            out += "@" + std::to_string(i) + ": " + std::to_string(a) + " want " + std::to_string(expected[i]) + "; ";
            ++shown;
        }
    }
    return out;
}

} // namespace orv::test
