// An EH4 file opened and scanned the way the import does it: last-write time, block table,
// rate groups. What every tool that looks at a recording starts from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "eh4/convert.h"
#include "eh4/rate_groups.h"
#include "eh4/scan.h"
#include "tools/lib/file_access.h"

namespace orv::tools {

struct Recording {
    SourceFile source;      // open after a successful load
    int32_t file_time = 0;  // Unix seconds, start of block 1
    FileScan scan;
    RateGroups groups;
    // How the conversion of the file would end at the load: converted once it is loaded, else
    // the status of the step that failed (cannot_open, bad_path, no_file_time, too_small, ...).
    ConvertStatus status = ConvertStatus::bad_path;
};

// Opens and scans `path` (the tools' text, at any length: see plugin_path.h for what the
// plug-in itself can open). -> nothing when the import would use the file; otherwise why not,
// as one line ("too small: ...", "no valid first record: ...", "no usable last-write time ..."),
// with `out.status` the matching conversion status and the file closed.
[[nodiscard]] std::optional<std::string> load_recording(const std::string& path, Recording& out);

// A name for machines of each record rule ("past_end", "bad_rate_code", ...), as the JSON
// outputs give it.
[[nodiscard]] std::string_view check_key(RecordCheck check) noexcept;

} // namespace orv::tools
