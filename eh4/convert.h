// The per-file conversion: scan an EH4 file, describe it as one item, create the item at the
// host and stream its samples group by group, block by block.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/byte_source.h"
#include "common/fixed_text.h"
#include "common/host_services.h"
#include "eh4/scan.h"

namespace orv {

// Written only by the host during create_item; 512 zero bytes at load, never cleared.
extern std::array<char, text_chars> item_text;

// How a conversion ended. Everything but `converted` is a skipped file at the host.
enum class ConvertStatus {
    converted,         // item created, every block of the usable part with the first record's channel count sent
    bad_path,          // blank, or longer than the file-time query takes (1022 bytes)
    no_file_time,      // no last-write time in 1 .. 2147483646 Unix seconds
    cannot_open,       // the file cannot be opened for reading
    too_small,         // fewer bytes than one record header
    no_records,        // the first record cannot be read or breaks a rule
    out_of_memory,     // the block table or the work arrays cannot be had
    item_refused,      // create_item answered other than 0
    item_text_blank,   // create_item left the item text all blanks
    segment_refused,   // begin_segment answered other than 0
    samples_refused,   // write_samples answered other than 0 (whole-file frames or a block)
    read_failed,       // a block's data part could not be read
};
// One line for people: "the host refused the item", ...
[[nodiscard]] std::string_view convert_status_name(ConvertStatus status) noexcept;
// One word for machines: "converted", "item_refused", ...
[[nodiscard]] std::string_view convert_status_key(ConvertStatus status) noexcept;

// What the conversion made of one file. The scan's part (file_size on) is set once the scan has
// run, that is for every status from too_small on; blocks_sent counts what the host accepted.
struct [[nodiscard]] ConvertResult {
    ConvertStatus status = ConvertStatus::bad_path;
    int32_t file_time = 0;          // Unix seconds, start of block 1; 0 when not had
    int64_t file_size = -1;         // bytes; -1 before the scan
    ScanEnd end;                    // where and why the usable part ends, the bytes ignored
    int32_t block_count = 0;        // blocks of the usable part
    int32_t dataset_channels = 0;   // the first record's channel count
    int32_t blocks_passed_over = 0; // blocks of another channel count: indexed, never sent
    int32_t blocks_sent = 0;        // blocks whose samples the host accepted

    [[nodiscard]] bool ok() const noexcept { return status == ConvertStatus::converted; }
};

// What a conversion of the scanned file gives with a host that accepts every call: the
// scan's part of the result and status `converted` (blocks_sent as it would be). For tools
// that judge a file without streaming it.
[[nodiscard]] ConvertResult expected_result(const FileScan& scan, int32_t file_time) noexcept;

// Converts the file at the trimmed `path`. When the result is ok(), `result_text` holds the
// 512 bytes of item_text; otherwise it is blank. A path longer than the file-time query takes
// (1022 bytes) fails, so that the time and the data always come from the same file. The file
// is closed at every exit.
ConvertResult convert_eh4_file(HostServices& host, std::span<const char> path,
                               std::span<char, text_chars> result_text) noexcept;

// The same from bytes already at hand, with the file's time given (>= 1).
ConvertResult convert_eh4_source(HostServices& host, ByteSource& source, int32_t file_time,
                                 std::span<char, text_chars> result_text) noexcept;

// Releases the work arrays (scaled_block, raw_block); unallocated ones are left alone.
void release_work_arrays() noexcept;
[[nodiscard]] bool work_arrays_allocated() noexcept;

} // namespace orv
