// What the scan of a file shows about what the import sends and what it leaves: the blocks of
// each band sent and passed over (count, recording time, bytes of the file), and an estimate of
// what lies past the end of the usable part, from the record headers found there.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/byte_source.h"
#include "eh4/record.h"
#include "eh4/scan.h"

namespace orv::tools {

// The bytes of the file one block stands for: its 14-byte record header and 2 bytes per
// sample of every channel.
[[nodiscard]] constexpr int64_t block_file_bytes(int64_t channels, int64_t frames) noexcept {
    return static_cast<int64_t>(record_header_bytes) + 2 * channels * frames;
}

// The blocks of one rate code in one file.
struct BandFacts {
    int32_t blocks_sent = 0;         // the first record's channel count: sent to the host
    int32_t blocks_passed_over = 0;  // another channel count: indexed, never sent
    double seconds_sent = 0.0;       // recording time of the blocks sent
    double seconds_passed_over = 0.0;
};

struct ScanFacts {
    int64_t file_size = 0;
    std::array<BandFacts, rate_code_values> bands{};
    int32_t blocks_sent = 0;
    int32_t blocks_passed_over = 0;
    std::vector<int32_t> passed_over_channels; // the distinct channel counts passed over, ascending
    int64_t bytes_sent = 0;                    // block_file_bytes of every block sent
    double seconds_sent = 0.0;
    double seconds_passed_over = 0.0;
};

// The facts of a scanned file (the block table of a successful scan).
[[nodiscard]] ScanFacts scan_facts(const FileScan& scan);

// The record headers past the usable end, walked leniently: a header that breaks a rule is
// stepped over by its own size all the same, a record cut by the end of the file counts in
// proportion to the bytes of it that are there, and only a header with a rate code of 0 .. 20
// gives recording time. The walk stops at a header without samples or channels (it gives no
// size to step by), where fewer than 14 bytes are left, or where a read fails.
struct TailWalk {
    int64_t records = 0;   // headers found
    double seconds = 0.0;  // estimated recording time in them
    int64_t records_untimed = 0; // headers whose rate code gives no recording time
    std::array<int32_t, rate_code_values> records_of_code{}; // headers with each valid rate code
    int32_t first_code = -1; // the rate code of the first header (the record that ended the usable part), when 0 .. 20
};
// Walks `source` from the end of the usable part `end` (a scan's end) to `file_size`.
[[nodiscard]] TailWalk walk_tail(ByteSource& source, const ScanEnd& end, int64_t file_size);

} // namespace orv::tools
