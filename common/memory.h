// Arrays whose allocation may fail without an exception: the block table and the work
// arrays. Builds for tests and fuzzers that define ORV_ALLOCATION_FAULTS (the library
// orv_core_faults) can make the k-th allocation fail through `fail_allocation_after`; the
// plug-in and the tools are built without that hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace orv {

#if defined(ORV_ALLOCATION_FAULTS)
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
#endif

// `count` default-initialised elements, or null when the memory cannot be had.
template <class T>
[[nodiscard]] std::unique_ptr<T[]> try_allocate(size_t count) noexcept {
#if defined(ORV_ALLOCATION_FAULTS)
    if (detail::allocation_should_fail()) return nullptr;
#endif
    const size_t n = count == 0 ? 1 : count;
    // new[] throws bad_array_new_length, even in its nothrow form, for an array of more than
    // PTRDIFF_MAX bytes (2 GiB on i686): such a count is refused here, before it gets there.
    if (n > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T)) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// Moves the elements of `p` (from std::malloc or this function; null for none) into a block of
// `count` elements, in place where the allocator can, for trivially copyable T. -> the block,
// or null when it cannot be had (`p` is then unchanged). Release with std::free.
template <class T>
[[nodiscard]] T* try_reallocate(T* p, size_t count) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
#if defined(ORV_ALLOCATION_FAULTS)
    if (detail::allocation_should_fail()) return nullptr;
#endif
    const size_t n = count == 0 ? 1 : count;
    if (n > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T)) return nullptr;
    return static_cast<T*>(std::realloc(p, n * sizeof(T)));
}

} // namespace orv
