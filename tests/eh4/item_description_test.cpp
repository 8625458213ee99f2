// EH4 item headers: item fields, the four channels, gain pairs from the flag word, dipoles,
// and a second file described over the first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "header/dataset_header.h"
#include "eh4/item_description.h"
#include "tests/header/header_image.h"

namespace orv {
namespace {

using test::diff;

BlockEntry first_block(int32_t gain_flags, int32_t ex_dipole, int32_t ey_dipole) {
    BlockEntry b;
    b.rate_code = 4;
    b.sample_count = 16;
    b.channel_count = 4;
    b.gain_flags = static_cast<uint16_t>(gain_flags);
    b.ex_dipole = static_cast<uint16_t>(ex_dipole);
    b.ey_dipole = static_cast<uint16_t>(ey_dipole);
    b.start_time = 1234567890;
    b.data_offset = 14;
    return b;
}

TEST(describe_eh4_item, writes_the_whole_item_image) {
    struct Case {
        const char* name;
        int32_t channel_count;
        int32_t gain_flags;
        int32_t ex_dipole, ey_dipole;
        uint32_t e_ratio, h_ratio;
        float ex_length, ey_length;
    };
    const Case cases[] = {
        {"1 channel, flags 0", 1, 0x0000, 5000, 0, 0x80010001, 0x80010001, 50.0f, 0.0f},
        {"2 channels, flags 0x0005", 2, 0x0005, 5000, 0, 0x80010014, 0x80010001, 50.0f, 0.0f},
        {"4 channels, flags 0", 4, 0x0000, 5000, 0, 0x80010001, 0x80010001, 50.0f, 0.0f},
        {"4 channels, flags 0x000D", 4, 0x000D, 5000, 0, 0x80010002, 0x80010001, 50.0f, 0.0f},
        {"4 channels, flags 0x001F", 4, 0x001F, 0, 5000, 0x80010020, 0x80010001, 0.0f, 50.0f},
        {"4 channels, flags 0x1E00", 4, 0x1E00, 12345, 65535, 0x80010001, 0x80010008, 123.45f, 655.35f},
        {"4 channels, flags 0x1000", 4, 0x1000, 1, 99, 0x80010001, 0x800A0001, 0.01f, 0.99f},
        {"4 channels, flags 0x0008", 4, 0x0008, 5000, 0, 0x800A0001, 0x80010001, 50.0f, 0.0f},
        {"6 channels, flags 0x001F", 6, 0x001F, 5000, 0, 0x80010020, 0x80010001, 50.0f, 0.0f},
        {"16 channels, flags 0x1E0D", 16, 0x1E0D, 5000, 2500, 0x80010002, 0x80010008, 50.0f, 25.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double rate = 2.0 / 3601.5;
        std::array<std::byte, dataset_header_bytes> header;
        header.fill(std::byte{0xA5});
        describe_eh4_item(header, c.channel_count, rate, 1234567890, first_block(c.gain_flags, c.ex_dipole, c.ey_dipole));
        const test::Image expected = test::eh4_image(
            {c.channel_count, rate, 1234567890, c.e_ratio, c.h_ratio, c.ex_length, c.ey_length});
        EXPECT_EQ(diff(header, expected), "");
    }
}

// Record 1 of a 4-channel item with flags 0, written out by hand.
TEST(describe_eh4_item, hy_record_reads_as_laid_out) {
    describe_eh4_item(header_buffer, 4, 2.0, 1, first_block(0, 5000, 0));
    const uint8_t hy[54] = {
        0xFF, 0xFF, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 'H', 'y', ' ', ' ',
        'U', 'N', 'K', 'N', 'O', 'W', 'N', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        0x01, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB4, 0x42,
    };
    for (size_t i = 0; i < 54; ++i) {
        SCOPED_TRACE("byte " + std::to_string(88 + i));
        EXPECT_EQ(std::to_integer<int>(header_buffer[88 + i]), hy[i]);
    }
    // Ex dipole 5000 -> 50.0f at 148; item_rate 2.0 at 16.
    EXPECT_EQ(std::to_integer<int>(header_buffer[148]), 0x00);
    EXPECT_EQ(std::to_integer<int>(header_buffer[150]), 0x48);
    EXPECT_EQ(std::to_integer<int>(header_buffer[151]), 0x42);
    EXPECT_EQ(std::to_integer<int>(header_buffer[23]), 0x40);
}

TEST(describe_eh4_item, second_file_leaves_nothing_of_the_first) {
    describe_eh4_item(header_buffer, 6, 0.25, 2000000000, first_block(0x1E1F, 9000, 7000));
    describe_eh4_item(header_buffer, 2, 2.0, 1000, first_block(0x0000, 100, 0));
    EXPECT_EQ(diff(header_buffer, test::eh4_image({2, 2.0, 1000, 0x80010001, 0x80010001, 1.0f, 0.0f})), "");
}

TEST(decode_gains, reads_the_factor_bits) {
    struct Case {
        const char* name;
        int32_t flags;
        GainFactors expected;
    };
    const Case cases[] = {
        {"no bits", 0x0000, {1, 1, 1, 1}},
        {"bit 0", 0x0001, {2, 1, 1, 1}},
        {"bit 1", 0x0002, {4, 1, 1, 1}},
        {"bits 0 and 1", 0x0003, {8, 1, 1, 1}},
        {"bit 2", 0x0004, {10, 1, 1, 1}},
        {"bit 3", 0x0008, {1, 10, 1, 1}},
        {"bit 4", 0x0010, {4, 1, 1, 1}},
        {"bits 0 .. 4", 0x001F, {320, 10, 1, 1}},
        {"bit 9", 0x0200, {1, 1, 2, 1}},
        {"bit 10", 0x0400, {1, 1, 4, 1}},
        {"bit 11", 0x0800, {1, 1, 10, 1}},
        {"bit 12", 0x1000, {1, 1, 1, 10}},
        {"bits 9 .. 12", 0x1E00, {1, 1, 80, 10}},
        {"ignored bits 5 .. 8 and 13 .. 15", 0xE1E0, {1, 1, 1, 1}},
        {"all 16 bits", 0xFFFF, {320, 10, 80, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GainFactors g = decode_gains(c.flags);
        EXPECT_EQ(g.e_gain, c.expected.e_gain);
        EXPECT_EQ(g.e_factor, c.expected.e_factor);
        EXPECT_EQ(g.h_gain, c.expected.h_gain);
        EXPECT_EQ(g.h_factor, c.expected.h_factor);
    }
}

TEST(pack_ratio, reduces_halves_and_packs) {
    struct Case {
        const char* name;
        int32_t first, second;
        uint32_t expected;
    };
    const Case cases[] = {
        {"1 : 1", 1, 1, 0x80010001},
        {"common divisor 10", 20, 10, 0x80010002},
        {"320 : 10", 320, 10, 0x80010020},
        {"1 : 10 stays", 1, 10, 0x800A0001},
        {"40000 : 3 reduced then halved", 40000, 3, 0x80014E20},
        {"65535 : 65534 halved twice", 65535, 65534, 0xBFFF3FFF},
        {"32766 survives", 32766, 1, 0x80017FFE},
        {"32767 is halved, 0 raised to 1", 32767, 1, 0x80013FFF},
        {"second part large", 1, 40001, 0xCE200001},
        {"0 counts as 1", 0, 5, 0x80050001},
        {"negative counts as 1", -7, -3, 0x80010001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<uint32_t>(pack_ratio(c.first, c.second)), c.expected);
    }
}

} // namespace
} // namespace orv
