// What the import does with one file, said in one place for the MTH5 export: whether the name
// rule turns it away, whether it converts, and, for a file that converts only in part, what is
// left out and why. A block is sent to the host only when it has the first record's channel
// count; everything after the usable end of the file is never a block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "eh4/scan.h"

namespace orv::mth5 {

enum class FileVerdict {
    whole,          // every byte used, every block sent
    damaged,        // converts, but the usable part ends early or blocks are passed over
    not_converted,  // the import skips the file
    name_refused,   // the name rule turns the file away before it is opened
};

struct ImportVerdict {
    FileVerdict verdict = FileVerdict::not_converted;
    // not_converted, name_refused: why; damaged: what is left out and why, one part per cause
    // joined with "; "; whole: empty.
    std::string reason;
    int32_t blocks_sent = 0;
    int32_t blocks_passed_over = 0;
};

// Judges the file at `path`: the name first; then `load`, which opens and scans it the way the
// import does and points `scan` at the result (-> nothing, or why the import cannot use it);
// then the scan.
using ScanLoader = std::function<std::optional<std::string>(const FileScan*& scan)>;
[[nodiscard]] ImportVerdict judge_import(std::string_view path, const ScanLoader& load);

// Whether the import sends `block` of a file it converts.
[[nodiscard]] inline bool is_sent(const FileScan& scan, const BlockEntry& block) noexcept {
    return block.channel_count == scan.dataset_channels;
}

} // namespace orv::mth5
