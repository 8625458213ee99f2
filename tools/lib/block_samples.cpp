// The blocks sent, sample by sample, through one read-ahead window.
#include "tools/lib/block_samples.h"

#include <algorithm>
#include <bit>

#include "eh4/read_ahead.h"
#include "tools/lib/text_forms.h"

namespace orv::tools {

std::optional<std::string> read_blocks_sent(
    Recording& r, std::vector<std::byte>& window,
    const std::function<void(const BlockEntry& block, std::span<const int16_t> samples)>& visit) {
    if (window.empty()) window.resize(block_samples_window_bytes);
    const FileScan& scan = r.scan;
    ReadAhead reader(r.source, scan.file_size, window);
    std::vector<int16_t> counts;
    const std::span<const BlockEntry> blocks = scan.blocks();
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockEntry& b = blocks[i];
        if (b.channel_count != scan.dataset_channels) continue;
        const size_t n = static_cast<size_t>(b.sample_count) * static_cast<size_t>(b.channel_count);
        if (counts.size() < n) counts.resize(n);
        // Little-endian int16 counts, read straight into their array.
        const std::span<int16_t> block(counts.data(), n);
        if (!reader.read(b.data_offset, std::as_writable_bytes(block)))
            return formatted("block %zu at offset %lld cannot be read", i + 1,
                             static_cast<long long>(b.data_offset - static_cast<int64_t>(record_header_bytes)));
        if constexpr (std::endian::native == std::endian::big)
            for (int16_t& v : block) {
                const auto u = static_cast<uint16_t>(v);
                v = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
            }
        visit(b, block);
    }
    return std::nullopt;
}

} // namespace orv::tools
