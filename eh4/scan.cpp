// The file scan: one pass over the record headers, through a read-ahead window for files
// of many small records, keeping what it reads so that no header is read twice.
#include "eh4/scan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "common/memory.h"
#include "eh4/read_ahead.h"
#include "eh4/read_plan.h"

namespace orv {

namespace {

// Headers come through a window of this many bytes while records lie at most
// window_stride_limit apart; further apart, a call per header costs less than copying the
// data parts between them.
constexpr size_t read_ahead_bytes = long_read_bytes;
// A first reservation of the block table above this many entries is a guess that may be
// refused without failing the scan.
constexpr size_t speculative_reserve_limit = size_t{1} << 16;

// The window of every scan that brings none of its own.
std::array<std::byte, read_ahead_bytes> default_window{};

// A block table that grows while the headers are read, in place where the allocator can. A
// complete table is never copied to its exact size: only one of which more than half is unused
// (a first guess from a short first record) is shrunk, in place, and kept as it is when even
// that cannot be had.
class GrowingTable {
public:
    // The next entry, to be filled in place; null when the table cannot grow.
    [[nodiscard]] BlockEntry* append() noexcept {
        if (count_ == capacity_ && !resize(capacity_ == 0 ? 64 : capacity_ * 2)) return nullptr;
        return &entries_[count_++];
    }
    // Room for `count` entries at once. -> false when it cannot be had (the table is unchanged).
    [[nodiscard]] bool reserve(size_t count) noexcept { return count <= capacity_ || resize(count); }
    [[nodiscard]] size_t size() const noexcept { return count_; }
    BlockEntry& operator[](size_t i) noexcept { return entries_[i]; }
    // The entries, in a block of at least size() elements.
    [[nodiscard]] BlockTable release() noexcept {
        if (capacity_ - count_ > count_) {
            // Shrinking gives memory back and does not go through the allocation faults.
            if (void* smaller = std::realloc(entries_.get(), count_ * sizeof(BlockEntry))) {
                (void)entries_.release();
                entries_.reset(static_cast<BlockEntry*>(smaller));
            }
        }
        capacity_ = count_ = 0;
        return std::move(entries_);
    }

private:
    // -> false, the table unchanged, when `capacity` (>= count_) entries cannot be had.
    [[nodiscard]] bool resize(size_t capacity) noexcept {
        BlockEntry* moved = try_reallocate(entries_.get(), capacity);
        if (moved == nullptr) return false;
        (void)entries_.release();
        entries_.reset(moved);
        capacity_ = capacity;
        return true;
    }

    BlockTable entries_;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

} // namespace

std::string_view scan_status_name(ScanStatus status) noexcept {
    switch (status) {
    case ScanStatus::ok: return "ok";
    case ScanStatus::too_small: return "file shorter than one record header";
    case ScanStatus::no_records: return "no valid record at the start of the file";
    case ScanStatus::out_of_memory: return "not enough memory for the block table";
    }
    return "unknown";
}

ScanStatus scan_blocks(ByteSource& source, int32_t file_time, FileScan& scan) noexcept {
    return scan_blocks(source, file_time, scan, default_window);
}

ScanStatus scan_blocks(ByteSource& source, int32_t file_time, FileScan& scan, std::span<std::byte> window) noexcept {
    scan = FileScan{};
    if (window.size() < record_header_bytes) return ScanStatus::out_of_memory;
    const int64_t size = source.size();
    scan.file_size = size;
    const int64_t header = static_cast<int64_t>(record_header_bytes);
    if (size < header) return ScanStatus::too_small;

    ReadAhead reader(source, size, window);
    GrowingTable table;
    std::array<std::byte, record_header_bytes> bytes{};
    int64_t p = 0;
    int64_t stride = 0;
    // The block before: its start and duration place the next one.
    int32_t last_start = file_time;
    double last_duration = 0.0;
    int64_t last_step = 0; // start of the block before minus the start of the one before it
    int32_t last_code = -1;
    int32_t last_samples = -1;
    bool cut = false; // the list ends where start times would pass 2147483647
    uint32_t codes_seen = 0; // bit c: rate code c has appeared
    for (;;) {
        const auto miss = stride > window_stride_limit ? ReadAhead::Miss::read_alone : ReadAhead::Miss::refill;
        if (!reader.read(p, bytes, miss)) {
            scan.end.reason = RecordCheck::unreadable;
            break;
        }
        const Eh4RecordHeader h = parse_record_header(bytes);
        const RecordCheck check = check_record(h, p, size);
        if (check != RecordCheck::valid) {
            scan.end.reason = check;
            break;
        }
        // Records of one file mostly repeat their code and count: the same bits again.
        const double duration = h.rate_code == last_code && h.sample_count == last_samples
                                    ? last_duration
                                    : duration_of(h.rate_code, h.sample_count);
        if (table.size() >= static_cast<size_t>(INT32_MAX)) break; // the block count is a 32-bit value
        // Each block starts one second after the end of the one before it, rounded up to
        // whole seconds.
        int32_t start_time = file_time;
        if (table.size() == 0) {
            // Room for as many records of this size as the file can hold, so that a file of
            // equal records fills its table in place; a large guess that cannot be had
            // leaves the table to grow.
            const size_t guess = static_cast<size_t>(size / (header + data_size_of(h)));
            if (!table.reserve(guess) && guess <= speculative_reserve_limit) return ScanStatus::out_of_memory;
        } else {
            // ceil(last_start + last_duration) + 1. Equal records mostly repeat the step of the
            // block before: it is checked against the sum instead of rounded from it, which
            // keeps the rounding off the chain that links one block's start to the next.
            const double end = static_cast<double>(last_start) + last_duration;
            int64_t next = int64_t{last_start} + last_step;
            if (!(end <= static_cast<double>(next - 1) && end > static_cast<double>(next - 2)))
                next = static_cast<int64_t>(std::ceil(end)) + 1;
            if (next > INT32_MAX) {
                cut = true;
                break;
            }
            start_time = static_cast<int32_t>(next);
            last_step = next - last_start;
        }
        BlockEntry* e = table.append();
        if (e == nullptr) return ScanStatus::out_of_memory;
        // The rules above bound every header word to its field.
        e->data_offset = p + header;
        e->start_time = start_time;
        e->sample_count = static_cast<uint16_t>(h.sample_count);
        e->gain_flags = static_cast<uint16_t>(h.gain_flags);
        e->ex_dipole = static_cast<uint16_t>(h.ex_dipole);
        e->ey_dipole = static_cast<uint16_t>(h.ey_dipole);
        e->rate_code = static_cast<uint8_t>(h.rate_code);
        e->channel_count = static_cast<uint8_t>(h.channel_count);
        if ((codes_seen >> h.rate_code & 1u) == 0) {
            codes_seen |= 1u << h.rate_code;
            scan.codes_in_order[static_cast<size_t>(scan.distinct_codes++)] = h.rate_code;
        }
        scan.max_samples = std::max(scan.max_samples, h.sample_count);
        last_start = start_time;
        last_duration = duration;
        last_code = h.rate_code;
        last_samples = h.sample_count;
        stride = header + data_size_of(h);
        p += stride;
        if (p + header > size) break;
    }
    if (table.size() == 0) return ScanStatus::no_records;
    scan.end.offset = p;
    if (cut) {
        scan.end.record_number = static_cast<int64_t>(table.size()) + 1;
        scan.end.reason = RecordCheck::valid;
        scan.end.start_time_overflow = true;
    } else {
        scan.end.record_number = scan.end.reason == RecordCheck::valid ? 0 : static_cast<int64_t>(table.size()) + 1;
    }
    scan.end.ignored_bytes = size - scan.end.offset;

    scan.block_count = static_cast<int32_t>(table.size());
    scan.dataset_channels = table[0].channel_count;
    const BlockEntry& first = table[0];
    const BlockEntry& last = table[table.size() - 1];
    scan.time_span = static_cast<double>(int64_t{last.start_time} - first.start_time) + last_duration;
    scan.item_rate = scan.time_span < 0.001 ? 2.0 : 2.0 / scan.time_span;

    scan.block_table = table.release();
    return ScanStatus::ok;
}

} // namespace orv
