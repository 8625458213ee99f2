// What the scan shows of a file's blocks, and the walk over the headers past its usable part.
#include "tools/lib/scan_facts.h"

#include <algorithm>
#include <array>
#include <vector>

#include "eh4/read_ahead.h"

namespace orv::tools {
namespace {

// Headers past the usable end are read through a window of this many bytes, so that a tail of
// many small or empty records costs reads of this size, not a read per header.
constexpr size_t tail_window_bytes = size_t{1} << 16;

} // namespace

ScanFacts scan_facts(const FileScan& scan) {
    ScanFacts f;
    f.file_size = scan.file_size;
    for (const BlockEntry& b : scan.blocks()) {
        BandFacts& band = f.bands[b.rate_code];
        const double seconds = b.duration();
        if (b.channel_count == scan.dataset_channels) {
            ++band.blocks_sent;
            band.seconds_sent += seconds;
            ++f.blocks_sent;
            f.seconds_sent += seconds;
            f.bytes_sent += block_file_bytes(b.channel_count, b.sample_count);
        } else {
            ++band.blocks_passed_over;
            band.seconds_passed_over += seconds;
            ++f.blocks_passed_over;
            f.seconds_passed_over += seconds;
            if (std::find(f.passed_over_channels.begin(), f.passed_over_channels.end(), b.channel_count) ==
                f.passed_over_channels.end())
                f.passed_over_channels.push_back(b.channel_count);
        }
    }
    std::sort(f.passed_over_channels.begin(), f.passed_over_channels.end());
    return f;
}

TailWalk walk_tail(ByteSource& source, const ScanEnd& end, int64_t file_size) {
    TailWalk walk;
    const auto header = static_cast<int64_t>(record_header_bytes);
    std::vector<std::byte> window(tail_window_bytes);
    ReadAhead reader(source, file_size, window);
    for (int64_t p = end.offset; p >= 0 && p + header <= file_size;) {
        std::array<std::byte, record_header_bytes> bytes;
        if (!reader.read(p, bytes)) break;
        const Eh4RecordHeader h = parse_record_header(bytes);
        ++walk.records;
        // Without samples or channels a header gives no size: what follows cannot be told apart.
        if (h.sample_count == 0 || h.channel_count == 0) {
            ++walk.records_untimed;
            break;
        }
        const int64_t data = data_size_of(h);
        if (h.rate_code <= max_rate_code) {
            if (walk.records == 1) walk.first_code = h.rate_code;
            ++walk.records_of_code[static_cast<size_t>(h.rate_code)];
            const int64_t present = std::min(data, file_size - p - header);
            const double share = data > 0 ? static_cast<double>(present) / static_cast<double>(data) : 0.0;
            walk.seconds += duration_of(h.rate_code, h.sample_count) * share;
        } else {
            ++walk.records_untimed;
        }
        p += header + data;
    }
    return walk;
}

} // namespace orv::tools
