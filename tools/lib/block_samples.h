// The samples of the blocks a recording sends to the host, read once in file order through the
// one read-ahead reader: what the tools count and draw (clipping, the survey's sketches).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eh4/scan.h"
#include "tools/lib/recording.h"

namespace orv::tools {

// Bytes of the read-ahead window read_blocks_sent gives itself when the caller's is empty.
inline constexpr size_t block_samples_window_bytes = size_t{1} << 20;

// Calls `visit` for every block of `r` (loaded by load_recording) whose channel count is the
// first record's, in file order, with its sample_count x channel_count counts (channel 1 first
// in each frame), valid during the call. Small data parts are read through `window` (sized to
// block_samples_window_bytes when empty, and kept for the next file); a data part larger than
// the window is read by itself.
//   -> nothing when every block was read; otherwise why not, as one line ("block 7 at offset
//      123456 cannot be read"), after the blocks before it were visited
[[nodiscard]] std::optional<std::string> read_blocks_sent(
    Recording& r, std::vector<std::byte>& window,
    const std::function<void(const BlockEntry& block, std::span<const int16_t> samples)>& visit);

} // namespace orv::tools
