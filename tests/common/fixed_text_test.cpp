// Host strings to fixed text and back: blank fill, the zero byte, the 4096-byte read bound,
// the capacity of the caller's buffer.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fixed_text.h"

namespace orv {
namespace {

std::string text_of(std::span<const char> t) { return {t.data(), t.size()}; }
std::string blanks(size_t n) { return std::string(n, ' '); }

TEST(host_string_to_text, copies_up_to_the_zero_byte_and_fills_blanks) {
    const std::string long_string = [] {
        std::string s;
        for (int i = 0; i < 600; ++i) s += static_cast<char>('A' + i % 26);
        return s;
    }();
    const char zero_at_10[] = "123456789\0abcdef";
    const char high_bytes[] = "\xE9\xFF\x80z";
    struct Case {
        const char* name;
        const char* host;
        std::string expected;
    };
    const Case cases[] = {
        {"null address", nullptr, blanks(512)},
        {"empty string", "", blanks(512)},
        {"600 bytes are cut to 512", long_string.c_str(), long_string.substr(0, 512)},
        {"zero byte at position 10", zero_at_10, "123456789" + blanks(503)},
        {"bytes above 0x7F are copied unchanged", high_bytes, "\xE9\xFF\x80z" + blanks(508)},
        {"leading and trailing blanks are kept", "  a b  ", "  a b  " + blanks(505)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Text512 dest;
        dest.fill('#');
        host_string_to_text(c.host, dest);
        EXPECT_EQ(text_of(dest), c.expected);
    }
}

// A string without a terminator that fills an allocation of exactly 4096 bytes: reading a
// 4097th byte would leave the allocation (the address sanitizer reports it).
TEST(host_string_to_text, never_reads_past_4096_bytes) {
    const auto host = std::make_unique<char[]>(4096);
    for (size_t i = 0; i < 4096; ++i) host[i] = static_cast<char>('a' + i % 7);
    std::vector<char> dest(5000, '#');
    host_string_to_text(host.get(), dest);
    EXPECT_EQ(std::string(dest.data(), 4096), std::string(host.get(), 4096));
    EXPECT_EQ(std::string(dest.data() + 4096, 904), blanks(904));
}

TEST(host_string_item_to_text, takes_the_one_based_entry) {
    const char* const items[] = {"Y0001.001", nullptr, "Y0003.003"};
    struct Case {
        const char* name;
        int32_t index;
        std::string expected;
    };
    const Case cases[] = {
        {"first entry", 1, "Y0001.001"},
        {"null entry gives blanks", 2, ""},
        {"last entry", 3, "Y0003.003"},
        // Outside the array: no address is read, as a count of 3 says there are no more.
        {"index 0 gives blanks", 0, ""},
        {"index past the count gives blanks", 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Text512 dest;
        dest.fill('#');
        host_string_item_to_text(items, 3, c.index, dest);
        EXPECT_EQ(text_of(dest), c.expected + blanks(512 - c.expected.size()));
    }
}

TEST(text_to_host_buffer, writes_trimmed_zero_terminated_text_within_capacity) {
    std::array<char, 16> unknown;
    unknown.fill(' ');
    std::memcpy(unknown.data(), "UNKNOWN", 7);
    std::array<char, 8> leading;
    leading.fill(' ');
    std::memcpy(leading.data(), " A", 2);
    const std::array<char, 4> all_blank{' ', ' ', ' ', ' '};
    constexpr char fill = 0x5A;
    struct Case {
        const char* name;
        bool null_buffer;
        int32_t capacity;
        std::span<const char> source;
        std::string written; // bytes expected at the start; every other byte keeps `fill`
    };
    const Case cases[] = {
        {"capacity 100", false, 100, unknown, std::string("UNKNOWN\0", 8)},
        {"capacity 8 fits exactly", false, 8, unknown, std::string("UNKNOWN\0", 8)},
        {"capacity 4 cuts", false, 4, unknown, std::string("UNK\0", 4)},
        {"capacity 1 writes only the zero", false, 1, unknown, std::string(1, '\0')},
        {"capacity 0 writes nothing", false, 0, unknown, ""},
        {"negative capacity writes nothing", false, -5, unknown, ""},
        {"null buffer", true, 100, unknown, ""},
        {"leading blank kept", false, 100, leading, std::string(" A\0", 3)},
        {"all blank gives an empty string", false, 100, all_blank, std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<char, 100> buffer;
        buffer.fill(fill);
        text_to_host_buffer(c.null_buffer ? nullptr : buffer.data(), c.capacity, c.source);
        std::string expected = c.written;
        expected.resize(buffer.size(), fill);
        EXPECT_EQ(std::string(buffer.data(), buffer.size()), expected);
    }
}

} // namespace
} // namespace orv
