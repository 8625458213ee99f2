// The streaming's reads: a group's blocks with the holes between them, where a hole costs less
// to copy than the call it saves.
#include "eh4/read_plan.h"

#include <algorithm>

namespace orv {

namespace {
int64_t data_start(const BlockEntry& b) noexcept { return b.data_offset; }
int64_t data_end(const BlockEntry& b) noexcept { return data_start(b) + int64_t{2} * b.channel_count * b.sample_count; }
} // namespace

PlannedRead plan_read(std::span<const BlockEntry> blocks, size_t first, GroupFilter group,
                      int64_t capacity_bytes) noexcept {
    PlannedRead read{data_start(blocks[first]), data_end(blocks[first]), first, first};
    const int64_t limit = std::max(capacity_bytes, read.end - read.start);
    // Blocks lie in file order, so the first one too far away ends the search, taken or not.
    for (size_t j = first + 1; j < blocks.size(); ++j) {
        const BlockEntry& b = blocks[j];
        if (data_start(b) - read.end >= call_cost_bytes || data_end(b) - read.start > limit) break;
        if (!group.takes(b)) continue;
        read.end = data_end(b);
        read.last = j;
    }
    return read;
}

} // namespace orv
