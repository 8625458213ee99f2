// How the scan and the streaming cut a file into reads. A positioned read costs a fixed price
// per call and a price per byte copied out of the page cache; the plan takes the cheaper of
// one call more and the bytes that would save it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "eh4/scan.h"

namespace orv {

// What a read costs the plug-in under wine on a typical machine (`bench_limit costs` measures
// both): SetFilePointerEx + ReadFile about 2 us per call, a copied byte about 0.12 ns.
inline constexpr double read_call_cost_ns = 2000.0;
inline constexpr double copied_byte_cost_ns = 0.12;
// The bytes whose copy costs as much as one call: 16 KiB.
inline constexpr int64_t call_cost_bytes = 16 * 1024;
static_assert(call_cost_bytes > 0.9 * read_call_cost_ns / copied_byte_cost_ns &&
              call_cost_bytes < 1.1 * read_call_cost_ns / copied_byte_cost_ns);

// A read at least this long spends under 1/16 of its time on the call: the scan's window and
// the streaming's shortest read buffer.
inline constexpr size_t long_read_bytes = 16 * call_cost_bytes;

// The scan reads headers through a window of long_read_bytes when records lie at most this far
// apart (header to header): then one header's share of a window read, its stride copied plus
// stride/window of a call, costs less than a call of its own.
inline constexpr int64_t window_stride_limit =
    long_read_bytes * call_cost_bytes / (static_cast<int64_t>(long_read_bytes) + call_cost_bytes);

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
