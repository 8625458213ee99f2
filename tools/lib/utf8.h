// UTF-8 as every tool reads a name: the well-formed sequences, and the exact bytes of a name
// that is not UTF-8 (a file name from another code page) in hexadecimal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::tools {

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point;
// 0 when the first byte does not begin one (no overlong forms, surrogates or code points
// above U+10FFFF).
[[nodiscard]] inline size_t utf8_sequence(std::string_view text, char32_t& code_point) noexcept {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        code_point = b0;
        return 1;
    }
    size_t length = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        min = 0x80;
        code_point = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        min = 0x800;
        code_point = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        min = 0x10000;
        code_point = b0 & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    if (code_point < min || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
    return length;
}

// Whether all of `text` is well-formed UTF-8.
[[nodiscard]] inline bool is_utf8(std::string_view text) noexcept {
    while (!text.empty()) {
        char32_t cp = 0;
        const size_t n = utf8_sequence(text, cp);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

// Every byte as two lower-case hexadecimal digits: "59fffe" for "Y\xff\xfe".
[[nodiscard]] inline std::string hex_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out += digits[u >> 4];
        out += digits[u & 0xF];
    }
    return out;
}

} // namespace orv::tools
