// An EH4 file opened and scanned the way the import does it.
#include "tools/lib/recording.h"

#include <span>

#include "common/file_time.h"
#include "tools/lib/utc_time.h"

namespace orv::tools {

std::optional<std::string> load_recording(const std::string& path, Recording& out) {
    const auto fail = [&out](ConvertStatus status, std::string why) {
        out.status = status;
        out.source.close();
        return std::optional<std::string>(std::move(why));
    };
    const PathInfo info = path_info(path);
    switch (info.kind) {
    case PathKind::missing: return fail(ConvertStatus::cannot_open, "no such file");
    case PathKind::unknown: return fail(ConvertStatus::cannot_open, "cannot be looked at: " + info.problem);
    case PathKind::folder: return fail(ConvertStatus::cannot_open, "is a folder, not a file");
    // A pipe or a device could block the open or the reads for ever.
    case PathKind::other: return fail(ConvertStatus::cannot_open, "not a regular file (a device, pipe or socket)");
    case PathKind::file: break;
    }
    if (!out.source.open(path))
        return fail(ConvertStatus::cannot_open, "cannot be opened for reading: " + out.source.problem());

    // The time of exactly this path: the plug-in's query trims trailing blanks from a name,
    // which here would read the time of another file than the bytes.
    int64_t ticks = 0;
    out.file_time = last_write_ticks(path, ticks) ? unix_time_from_ticks(ticks) : 0;
    if (out.file_time <= 0)
        return fail(ConvertStatus::no_file_time, "no usable last-write time: the import needs one from " + iso_utc(1) +
                                                     " to " + iso_utc(latest_file_time));

    const ScanStatus result = scan_blocks(out.source, out.file_time, out.scan);
    switch (result) {
    case ScanStatus::ok: break;
    case ScanStatus::too_small:
        return fail(ConvertStatus::too_small, "too small: " + std::to_string(out.scan.file_size) +
                                                  " bytes, fewer than one " + std::to_string(record_header_bytes) +
                                                  "-byte record header");
    case ScanStatus::no_records:
        return fail(ConvertStatus::no_records,
                    "no valid first record: " + std::string(record_check_name(out.scan.end.reason)));
    case ScanStatus::out_of_memory: return fail(ConvertStatus::out_of_memory, std::string(scan_status_name(result)));
    }
    form_rate_groups(out.scan.rate_codes(), out.scan.item_rate, out.groups);
    out.status = ConvertStatus::converted;
    return std::nullopt;
}

std::string_view check_key(RecordCheck check) noexcept {
    switch (check) {
    case RecordCheck::valid: return "valid";
    case RecordCheck::no_samples: return "no_samples";
    case RecordCheck::no_channels: return "no_channels";
    case RecordCheck::too_many_channels: return "too_many_channels";
    case RecordCheck::bad_rate_code: return "bad_rate_code";
    case RecordCheck::past_end: return "past_end";
    case RecordCheck::unreadable: return "unreadable";
    }
    return "unknown";
}

} // namespace orv::tools
