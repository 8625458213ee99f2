// The file scan: indexes an EH4 file into blocks (one per valid record) and places them in
// time. Reads record headers only, never a data part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "common/byte_source.h"
#include "eh4/record.h"

namespace orv {

// What the scan keeps of one accepted record: 24 bytes, each field as narrow as its values
// (header words are their unsigned values; the rules bound the code and the channel count).
// The duration follows from the code and the count. No member initialisers: a table of
// millions of entries is allocated without being written twice (BlockEntry{} still gives zeros).
struct BlockEntry {
    int64_t data_offset;     // 0-based offset of the first sample byte: header offset + 14
    int32_t start_time;      // Unix seconds
    uint16_t sample_count;   // 1 .. 65535
    uint16_t gain_flags;
    uint16_t ex_dipole;      // hundredths
    uint16_t ey_dipole;      // hundredths
    uint8_t rate_code;       // 0 .. 20
    uint8_t channel_count;   // 1 .. 16

    // Seconds: sample_count / (192000 / 2^rate_code).
    [[nodiscard]] double duration() const noexcept { return duration_of(rate_code, sample_count); }
};
static_assert(sizeof(BlockEntry) == 24);
static_assert(max_rate_code <= UINT8_MAX && max_channels <= UINT8_MAX);

enum class ScanStatus {
    ok,
    too_small,      // fewer than 14 bytes
    no_records,     // the first record cannot be read or breaks a rule
    out_of_memory,  // the block table cannot be had
};
[[nodiscard]] std::string_view scan_status_name(ScanStatus status) noexcept;

// Where and why the usable part of the file ends.
struct ScanEnd {
    int64_t offset = 0;             // 0-based offset of the first byte not used
    int64_t record_number = 0;      // 1-based number of the record that ended it; 0 at a clean end
    RecordCheck reason = RecordCheck::valid; // valid: end of file or fewer than 14 bytes left
    bool start_time_overflow = false; // the list was cut where start times would pass 2147483647
    int64_t ignored_bytes = 0;      // bytes from `offset` to the end of the file
};

// The block table's memory comes from std::malloc, so that it can grow and shrink in place.
struct BlockTableDeleter {
    void operator()(BlockEntry* table) const noexcept { std::free(table); }
};
using BlockTable = std::unique_ptr<BlockEntry[], BlockTableDeleter>;

struct FileScan {
    BlockTable block_table; // block_count entries in file order
    int32_t block_count = 0;
    int32_t dataset_channels = 0; // channel count of the first record
    int32_t max_samples = 0;      // largest sample count of all blocks
    double time_span = 0.0;       // seconds from the start of block 1 to the end of the last
    double item_rate = 0.0;       // 2 / time_span, or 2.0 for spans below 1 ms
    int64_t file_size = 0;
    ScanEnd end;
    // The distinct rate codes of the blocks, in order of first appearance.
    std::array<int32_t, rate_code_values> codes_in_order{};
    int32_t distinct_codes = 0;

    [[nodiscard]] std::span<const BlockEntry> blocks() const noexcept {
        return {block_table.get(), static_cast<size_t>(block_count)};
    }
    [[nodiscard]] std::span<const int32_t> rate_codes() const noexcept {
        return {codes_in_order.data(), static_cast<size_t>(distinct_codes)};
    }
};

// Scans `source`; block 1 starts at `file_time` (Unix seconds, >= 1). Headers of records that
// lie close together come through one module-level read-ahead window of 256 KiB.
[[nodiscard]] ScanStatus scan_blocks(ByteSource& source, int32_t file_time, FileScan& scan) noexcept;
// The same through the caller's `window` (at least one 14-byte header; a smaller one gives
// out_of_memory), so that tests and fuzzers reach the window's edges with small files.
[[nodiscard]] ScanStatus scan_blocks(ByteSource& source, int32_t file_time, FileScan& scan,
                                     std::span<std::byte> window) noexcept;

} // namespace orv
