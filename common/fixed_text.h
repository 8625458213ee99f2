// Fixed text (blank-filled character fields) and its conversions to and from host strings:
// zero-terminated 8-bit strings owned by the caller, copied byte for byte (no code-page work).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orv {

inline constexpr size_t text_chars = 512;        // paths, file names, result texts
inline constexpr size_t host_string_limit = 4096; // a host string is never read past this
using Text512 = std::array<char, text_chars>;

// Position of the last non-blank byte (0 when all blank). A zero byte counts as non-blank.
[[nodiscard]] size_t significant_length(std::span<const char> text) noexcept;
// The text without its trailing blanks.
[[nodiscard]] std::string_view trimmed(std::span<const char> text) noexcept;
void fill_blanks(std::span<char> text) noexcept;

// `dest` := the host string, cut to min(dest.size(), 4096) bytes, stopping before its first
// zero byte; a null `host` gives a blank text.
void host_string_to_text(const char* host, std::span<char> dest) noexcept;
// The same with the host string at the 1-based `index` of the host's array of `count` string
// addresses; an index outside 1 .. `count` (or a null array) gives a blank text.
void host_string_item_to_text(const char* const* items, int32_t count, int32_t index,
                              std::span<char> dest) noexcept;
// Copies the trimmed `source`, cut to capacity - 1 bytes, and a zero byte into the caller's
// buffer; bytes after the zero are left alone. A null buffer or a capacity below 1: nothing.
void text_to_host_buffer(char* buffer, int32_t capacity, std::span<const char> source) noexcept;

} // namespace orv
