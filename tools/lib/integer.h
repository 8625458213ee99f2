// Whole numbers as the tools' command lines take them.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace orv::tools {

// A whole decimal integer (optionally signed; a leading zero is still decimal, "010" is ten)
// or a 0x-prefixed hexadecimal one, within [min, max].
[[nodiscard]] inline std::optional<int64_t> parse_integer(std::string_view text, int64_t min, int64_t max) {
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (v < min || v > max) return std::nullopt;
    return v;
}

} // namespace orv::tools
