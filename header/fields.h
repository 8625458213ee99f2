// Typed access to fixed-layout byte records (the dataset header, EH4 record headers): values
// are built from and stored as little-endian bytes at any alignment; no struct casts.
// Precondition of every call: offset + width <= rec.size() (asserted).
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orv {

namespace detail {
template <class U>
inline void store_le(std::span<std::byte> rec, size_t offset, U v) noexcept {
    assert(offset + sizeof(U) <= rec.size());
    for (size_t i = 0; i < sizeof(U); ++i) rec[offset + i] = static_cast<std::byte>(v >> (8 * i));
}
template <class U>
inline U load_le(std::span<const std::byte> rec, size_t offset) noexcept {
    assert(offset + sizeof(U) <= rec.size());
    U v = 0;
    for (size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(std::to_integer<U>(rec[offset + i]) << (8 * i));
    return v;
}
} // namespace detail

// The field of `n` bytes receives `text`, cut to n characters or blank-filled; n <= 0 writes nothing.
inline void put_text(std::span<std::byte> rec, size_t offset, int32_t n, std::string_view text) noexcept {
    if (n <= 0) return;
    const auto width = static_cast<size_t>(n);
    assert(offset + width <= rec.size());
    for (size_t i = 0; i < width; ++i) rec[offset + i] = static_cast<std::byte>(i < text.size() ? text[i] : ' ');
}
inline void put_int16(std::span<std::byte> rec, size_t offset, int32_t v) noexcept {
    detail::store_le<uint16_t>(rec, offset, static_cast<uint16_t>(v));
}
inline void put_int32(std::span<std::byte> rec, size_t offset, int32_t v) noexcept {
    detail::store_le<uint32_t>(rec, offset, static_cast<uint32_t>(v));
}
inline void put_int64(std::span<std::byte> rec, size_t offset, int64_t v) noexcept {
    detail::store_le<uint64_t>(rec, offset, static_cast<uint64_t>(v));
}
inline void put_real32(std::span<std::byte> rec, size_t offset, float v) noexcept {
    detail::store_le<uint32_t>(rec, offset, std::bit_cast<uint32_t>(v));
}
inline void put_real64(std::span<std::byte> rec, size_t offset, double v) noexcept {
    detail::store_le<uint64_t>(rec, offset, std::bit_cast<uint64_t>(v));
}
// Sign-extended: bytes FF FF give -1.
inline int32_t get_int16(std::span<const std::byte> rec, size_t offset) noexcept {
    return static_cast<int16_t>(detail::load_le<uint16_t>(rec, offset));
}
// Unsigned: bytes FF FF give 65535.
inline int32_t get_uint16(std::span<const std::byte> rec, size_t offset) noexcept {
    return detail::load_le<uint16_t>(rec, offset);
}
inline int32_t get_int32(std::span<const std::byte> rec, size_t offset) noexcept {
    return static_cast<int32_t>(detail::load_le<uint32_t>(rec, offset));
}
inline int64_t get_int64(std::span<const std::byte> rec, size_t offset) noexcept {
    return static_cast<int64_t>(detail::load_le<uint64_t>(rec, offset));
}
inline float get_real32(std::span<const std::byte> rec, size_t offset) noexcept {
    return std::bit_cast<float>(detail::load_le<uint32_t>(rec, offset));
}
inline double get_real64(std::span<const std::byte> rec, size_t offset) noexcept {
    return std::bit_cast<double>(detail::load_le<uint64_t>(rec, offset));
}

} // namespace orv
