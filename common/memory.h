// Arrays whose allocation may fail without an exception: the block table and the work
// arrays. Tests make the k-th allocation fail through `allocation_faults`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace orv {

namespace detail {
// Counts down with every allocation; the allocation that finds it at 1 fails. 0: never.
inline int64_t allocation_fault_countdown = 0;
inline bool allocation_should_fail() noexcept {
    if (allocation_fault_countdown <= 0) return false;
    return --allocation_fault_countdown == 0;
}
} // namespace detail

// Makes the `k`-th allocation from now fail (k >= 1); 0 turns failures off.
inline void fail_allocation_after(int64_t k) noexcept { detail::allocation_fault_countdown = k; }

// `count` default-initialised elements, or null when the memory cannot be had.
template <class T>
[[nodiscard]] std::unique_ptr<T[]> try_allocate(size_t count) noexcept {
    if (detail::allocation_should_fail()) return nullptr;
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[count == 0 ? 1 : count]);
}

// Moves the elements of `p` (from std::malloc or this function; null for none) into a block of
// `count` elements, in place where the allocator can, for trivially copyable T. -> the block,
// or null when it cannot be had (`p` is then unchanged). Release with std::free.
template <class T>
[[nodiscard]] T* try_reallocate(T* p, size_t count) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    if (detail::allocation_should_fail()) return nullptr;
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(std::realloc(p, (count == 0 ? 1 : count) * sizeof(T)));
}

} // namespace orv
