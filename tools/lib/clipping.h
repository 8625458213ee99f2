// Clipping: samples that sit at the int16 limits (-32768 or 32767), where a saturated input
// leaves them, counted per channel over the blocks the import sends.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orv::tools {

struct ChannelClipping {
    int64_t at_min = 0; // samples of -32768
    int64_t at_max = 0; // samples of 32767
    [[nodiscard]] int64_t at_limits() const noexcept { return at_min + at_max; }
};

struct Clipping {
    Clipping() = default;
    // Counts for `channels` channels (1 .. 16), the first record's.
    explicit Clipping(int32_t channel_count) : channels(static_cast<size_t>(channel_count > 0 ? channel_count : 0)) {}

    int64_t samples_per_channel = 0;       // frames counted
    std::vector<ChannelClipping> channels; // one per channel, record order

    // Adds the frames of one block: channels.size() samples per frame, channel 1 first.
    // Samples after the last whole frame are not counted.
    void add(std::span<const int16_t> samples) noexcept;
    // Adds the counts of `other`, a count of the same channels (of another block).
    void add(const Clipping& other) noexcept;

    [[nodiscard]] bool any() const noexcept;
    // Clipped samples of `c` as a share of its samples, 0 .. 1.
    [[nodiscard]] double share(size_t c) const noexcept;
};

} // namespace orv::tools
