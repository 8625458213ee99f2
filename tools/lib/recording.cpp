// An EH4 file opened and scanned the way the import does it.
#include "tools/lib/recording.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <span>

#include "common/file_time.h"
#include "platform/file_system.h"
#include "tools/lib/native_path.h"
#include "tools/lib/system_reason.h"
#include "tools/lib/utc_time.h"

namespace orv::tools {

std::optional<std::string> load_recording(const std::string& path, Recording& out) {
    const auto fail = [&out](ConvertStatus status, std::string why) {
        out.status = status;
        out.source.close();
        return std::optional<std::string>(std::move(why));
    };
    std::error_code ec;
    const auto status = std::filesystem::status(path_from_text(path), ec);
    if (!std::filesystem::exists(status)) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            return fail(ConvertStatus::cannot_open, "cannot be looked at: " + ec.message());
        return fail(ConvertStatus::cannot_open, "no such file");
    }
    if (std::filesystem::is_directory(status)) return fail(ConvertStatus::cannot_open, "is a directory, not a file");
    // A pipe or a device could block the open or the reads for ever.
    if (!std::filesystem::is_regular_file(status))
        return fail(ConvertStatus::cannot_open, "not a regular file (a device, pipe or socket)");
    // The import takes no path its time query would cut: time and data must come from one file.
    if (path.size() > file_time_path_limit)
        return fail(ConvertStatus::bad_path, "path longer than " + std::to_string(file_time_path_limit) + " bytes");
    if (!out.source.open(path.c_str())) {
        // The platform layer gives no reason; the C library's open of the same path does.
        errno = 0;
        if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
            std::fclose(probe);
            return fail(ConvertStatus::cannot_open, "cannot be opened for reading");
        }
        return fail(ConvertStatus::cannot_open,
                    "cannot be opened for reading: " + system_reason(errno != 0 ? errno : EIO));
    }

    // The time of exactly this path: the plug-in's query trims trailing blanks from a name,
    // which here would read the time of another file than the bytes.
    int64_t ticks = 0;
    out.file_time = platform::query_last_write_ticks(path.c_str(), ticks) ? unix_time_from_ticks(ticks) : 0;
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
