// Typed field accessors: byte order, sign extension, text fill.
#include <array>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "header/fields.h"

namespace orv {
namespace {

std::vector<int> bytes_of(std::span<const std::byte> b) {
    std::vector<int> v;
    for (auto x : b) v.push_back(std::to_integer<int>(x));
    return v;
}

TEST(fields, numeric_puts_write_little_endian_bytes) {
    std::array<std::byte, 40> buf{};
    put_int32(buf, 30, static_cast<int32_t>(0x80010001u));
    EXPECT_EQ(bytes_of(std::span(buf).subspan(30, 4)), (std::vector<int>{0x01, 0x00, 0x01, 0x80}));
    put_real32(buf, 1, 90.0f);
    EXPECT_EQ(bytes_of(std::span(buf).subspan(1, 4)), (std::vector<int>{0x00, 0x00, 0xB4, 0x42}));
    put_real64(buf, 9, 1.0);
    EXPECT_EQ(bytes_of(std::span(buf).subspan(9, 8)), (std::vector<int>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    put_int16(buf, 20, -1);
    EXPECT_EQ(get_int16(buf, 20), -1);
    EXPECT_EQ(get_uint16(buf, 20), 65535);
}

TEST(fields, put_text_cuts_and_fills) {
    std::array<std::byte, 12> buf{};
    buf.fill(std::byte{0x55});
    put_text(buf, 1, 8, "0123456789");
    EXPECT_EQ(std::to_integer<char>(buf[8]), '7');
    EXPECT_EQ(buf[9], std::byte{0x55});
    put_text(buf, 0, 4, "Hy");
    EXPECT_EQ(bytes_of(std::span(buf).first(4)), (std::vector<int>{'H', 'y', ' ', ' '}));
    put_text(buf, 0, 0, "X");
    EXPECT_EQ(std::to_integer<char>(buf[0]), 'H');
}

} // namespace
} // namespace orv
