// How the scan and the streaming cut a file into reads. A positioned read costs a fixed price
// per call and a price per byte copied out of the page cache; the plan takes the cheaper of
// one call more and the bytes that would save it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "eh4/scan.h"

namespace orv {

// What a read costs the plug-in under wine on a typical machine, as `bench_limit costs`
// measures it: SetFilePointerEx + ReadFile about 2 us per call from the page cache, a copied
// byte about 0.085 ns (11.8 GB/s).
inline constexpr double read_call_cost_ns = 2000.0;
inline constexpr double copied_byte_cost_ns = 0.085;
// The bytes whose copy costs as much as one call: 23529 (23 KiB).
inline constexpr int64_t call_cost_bytes = static_cast<int64_t>(read_call_cost_ns / copied_byte_cost_ns);

// The scan's window and the streaming's shortest read buffer: long enough that a read spends
// under a tenth of its time on the call, short enough to stay in a core's cache.
inline constexpr size_t long_read_bytes = 256 * 1024;
static_assert(static_cast<int64_t>(long_read_bytes) >= 10 * call_cost_bytes);

// The scan reads headers through the window while records lie at most this far apart (header
// to header): then one header's share of a window read, its stride copied plus stride/window
// of a call, costs less than a call of its own. 21590 bytes.
inline constexpr int64_t window_stride_limit =
    static_cast<int64_t>(long_read_bytes) * call_cost_bytes / (static_cast<int64_t>(long_read_bytes) + call_cost_bytes);

// One read of the streaming: the file's bytes [start, end) (0-based), which hold the data parts
// of the taken blocks first .. last (indexes into the block table) and what lies between them.
struct PlannedRead {
    int64_t start = 0;
    int64_t end = 0;
    size_t first = 0;
    size_t last = 0;
    friend bool operator==(const PlannedRead&, const PlannedRead&) = default;
};

// The blocks one group streams: those of one rate code and the dataset's channel count.
struct GroupFilter {
    int32_t rate_code = 0;
    int32_t channels = 0;
    [[nodiscard]] bool takes(const BlockEntry& b) const noexcept {
        return b.rate_code == rate_code && b.channel_count == channels;
    }
};

// The read that starts at taken block `first`: it goes on over the next taken blocks in file
// order while the bytes between the end so far and the next block's data cost less to copy
// than a call (a hole below call_cost_bytes) and the whole stays within `capacity_bytes`
// (at least the block's own data part).
[[nodiscard]] PlannedRead plan_read(std::span<const BlockEntry> blocks, size_t first, GroupFilter group,
                                    int64_t capacity_bytes) noexcept;

} // namespace orv
