// Dataset header defaults: the whole 2048-byte image, one channel record on its own, the
// record numbers.
#include <array>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "header/dataset_header.h"
#include "tests/header/header_image.h"

namespace orv {
namespace {

using test::diff;

std::array<std::byte, dataset_header_bytes> filled(uint8_t value) {
    std::array<std::byte, dataset_header_bytes> b;
    b.fill(std::byte{value});
    return b;
}

TEST(init_dataset_header, writes_the_whole_default_image) {
    auto header = filled(0xA5);
    init_dataset_header(header);
    EXPECT_EQ(diff(header, test::default_image()), "");
}

// The image builder itself, checked against bytes written out by hand.
TEST(init_dataset_header, record_bytes_read_as_laid_out) {
    auto header = filled(0xA5);
    init_dataset_header(header);
    const uint8_t record_1[54] = {
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0xC8, 0x42,       // flag, kind, axis, 100.0f
        '1', ' ', ' ', ' ',                                               // name
        'U', 'N', 'K', 'N', 'O', 'W', 'N', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        0x01, 0x00, 0x01, 0x80,                                           // gain_ratio
    };
    for (size_t i = 0; i < 54; ++i) {
        SCOPED_TRACE("record 1 byte " + std::to_string(i));
        EXPECT_EQ(std::to_integer<int>(header[88 + i]), record_1[i]);
    }
    struct Name {
        const char* name;
        size_t offset;
        std::string bytes;
    };
    const Name names[] = {
        {"record 9", 530, "9   "},
        {"record 10", 584, "10  "},
        {"record 16", 908, "16  "},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.data()) + n.offset, 4), n.bytes);
    }
}

TEST(init_channel, resets_one_record_and_leaves_its_name_zero) {
    for (const int k : {1, 5, 16}) {
        SCOPED_TRACE("record " + std::to_string(k));
        auto header = filled(0xA5);
        init_channel(header, k);
        test::Image expected;
        expected.fill(0xA5);
        const size_t base = test::record_start(k);
        test::put(expected, base, test::Bytes(54, 0));
        test::put_default_record(expected, base);
        EXPECT_EQ(diff(header, expected), "");
    }
}

TEST(int_to_text, left_adjusts_and_fills_blanks) {
    struct Case {
        const char* name;
        int32_t value;
        std::string expected;
    };
    const Case cases[] = {
        {"one digit", 7, "7           "},
        {"two digits", 16, "16          "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = int_to_text(c.value);
        EXPECT_EQ(std::string(t.data(), t.size()), c.expected);
    }
}

} // namespace
} // namespace orv
