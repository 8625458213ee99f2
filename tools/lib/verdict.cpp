// The verdict on a file, in words and as JSON.
#include "tools/lib/verdict.h"

#include <span>

#include "common/file_name.h"
#include "tools/lib/file_access.h"
#include "tools/lib/plugin_path.h"
#include "tools/lib/text_forms.h"
#include "tools/lib/utc_time.h"

namespace orv::tools {
namespace {

// "2", "2 or 6", "2, 3 or 6"
std::string alternatives(const std::vector<int32_t>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
        text += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + std::to_string(values[i]);
    return text;
}

std::string rate_text(int32_t code) { return formatted("%g Hz", rate_of_code(code)); }

// "8.1 s", "0.0053 s"
std::string seconds_text(double seconds) {
    if (seconds > 0.0 && seconds < 0.05) return formatted("%.2g s", seconds);
    return formatted("%.1f s", seconds);
}

std::string end_text(const FileVerdict& v) {
    const ScanEnd& e = v.result.end;
    const auto ignored = static_cast<long long>(e.ignored_bytes);
    switch (v.end) {
    case EndKind::clean: return "";
    case EndKind::short_tail:
        return formatted("%lld stray byte%s after the last record (fewer than a record header), ignored", ignored,
                         ignored == 1 ? "" : "s");
    case EndKind::invalid_record:
        return formatted("ends at record %lld (offset %lld): %s; %lld bytes ignored",
                         static_cast<long long>(e.record_number), static_cast<long long>(e.offset),
                         std::string(record_check_name(e.reason)).c_str(), ignored);
    case EndKind::start_time_overflow:
        return formatted("ends at record %lld (offset %lld): it would start after %s; %lld bytes ignored",
                         static_cast<long long>(e.record_number), static_cast<long long>(e.offset),
                         iso_utc(INT32_MAX).c_str(), ignored);
    }
    return "";
}

std::string bands_emptied_text(const FileVerdict& v) {
    const auto& codes = v.bands_emptied;
    if (codes.empty()) return "";
    std::string text = "the ";
    for (size_t i = 0; i < codes.size(); ++i)
        text += (i == 0 ? "" : i + 1 == codes.size() ? " and " : ", ") + rate_text(codes[i]);
    return text + (codes.size() == 1 ? " band emptied" : " bands emptied");
}

std::string passed_over_text(const FileVerdict& v) {
    if (v.blocks_passed_over == 0) return "";
    return plural(v.blocks_passed_over, "block", "blocks") + " of " + alternatives(v.passed_over_channels) +
           " channels passed over (the first record has " + std::to_string(v.result.dataset_channels) + ")";
}

std::string json_int_or_null(bool present, int64_t value) { return present ? std::to_string(value) : "null"; }

// The verdict on a conversion's `result`, from what the scan saw of the file and the walk over
// its tail. A result that is not ok() gives not_converted with the conversion's reason.
FileVerdict judge_result(const ConvertResult& result, const ScanFacts& facts, const TailWalk& tail) {
    FileVerdict v;
    v.result = result;
    if (!result.ok()) {
        v.kind = VerdictKind::not_converted;
        v.reason = std::string(convert_status_name(result.status));
        return v;
    }
    v.end = end_kind(result.end);
    v.stray_bytes = v.end == EndKind::short_tail ? result.end.ignored_bytes : 0;
    v.bytes_sent = facts.bytes_sent;
    v.bytes_lost = result.file_size - facts.bytes_sent - v.stray_bytes;
    v.bytes_lost_share = result.file_size > 0 ? static_cast<double>(v.bytes_lost) / static_cast<double>(result.file_size) : 0.0;
    v.seconds_kept = facts.seconds_sent;
    v.seconds_lost = facts.seconds_passed_over + tail.seconds;
    v.seconds_lost_at_least = tail.records_untimed > 0;
    if (ends_early(v.end)) v.lost_code = tail.first_code;
    v.blocks_passed_over = result.blocks_passed_over;
    v.passed_over_channels = facts.passed_over_channels;
    for (int32_t code = 0; code < rate_code_values; ++code) {
        const BandFacts& band = facts.bands[static_cast<size_t>(code)];
        const bool left = band.blocks_passed_over > 0 || tail.records_of_code[static_cast<size_t>(code)] > 0;
        if (band.blocks_sent == 0 && left) v.bands_emptied.push_back(code);
    }
    v.kind = ends_early(v.end) || v.blocks_passed_over > 0 ? VerdictKind::damaged : VerdictKind::clean;
    return v;
}

// The verdict on a loaded recording's content with `result`.
FileVerdict judge_recording(Recording& recording, const ConvertResult& result) {
    const ScanFacts facts = scan_facts(recording.scan);
    const TailWalk tail = walk_tail(recording.source, recording.scan.end, recording.scan.file_size);
    return judge_result(result, facts, tail);
}

// The name rule, as the import applies it before it opens a file: name_refused for a name it
// turns away, nothing for one it takes.
std::optional<FileVerdict> judge_name(const std::string& name) {
    if (is_eh4_file_name(std::span<const char>(name.data(), name.size()))) return std::nullopt;
    FileVerdict v;
    v.kind = VerdictKind::name_refused;
    v.reason = "not an EH4 name (Y or y, anything, a dot, digits: Y0001.123)";
    return v;
}

// The file at `path` opened and scanned as the import does it, with the conversion a host that
// accepts everything would see; `path_problem` (the plug-in cannot be handed the path) is the
// reason where the file itself could be opened.
FileVerdict judge_content(const std::string& path, const std::optional<std::string>& path_problem,
                          Recording& recording) {
    const auto problem = load_recording(path, recording);
    FileVerdict v;
    if (!problem) {
        v = judge_recording(recording, expected_result(recording.scan, recording.file_time));
    } else {
        v.reason = *problem;
        v.result.status = recording.status;
        v.result.file_time = recording.file_time;
        if (recording.status == ConvertStatus::too_small || recording.status == ConvertStatus::no_records) {
            v.result.file_size = recording.scan.file_size;
            v.result.end = recording.scan.end;
        }
    }
    // A file the tools could open, at a path the plug-in could not: what the import does is
    // skip it; what the file holds is said as well.
    if (path_problem && recording.status != ConvertStatus::cannot_open) {
        const std::string itself = v.kind == VerdictKind::not_converted ? "is not converted either: " + v.reason
                                                                          : "is " + verdict_text(v);
        v.content_kind = v.kind;
        v.kind = VerdictKind::not_converted;
        v.reason = *path_problem + "; the file itself " + itself;
    }
    return v;
}

} // namespace

std::string_view verdict_key(VerdictKind kind) noexcept {
    switch (kind) {
    case VerdictKind::clean: return "clean";
    case VerdictKind::damaged: return "damaged";
    case VerdictKind::not_converted: return "not_converted";
    case VerdictKind::name_refused: return "name_refused";
    }
    return "unknown";
}

std::string_view end_kind_key(EndKind kind) noexcept {
    switch (kind) {
    case EndKind::clean: return "clean";
    case EndKind::short_tail: return "short_tail";
    case EndKind::invalid_record: return "invalid_record";
    case EndKind::start_time_overflow: return "start_time_overflow";
    }
    return "unknown";
}

EndKind end_kind(const ScanEnd& end) noexcept {
    if (end.start_time_overflow) return EndKind::start_time_overflow;
    if (end.reason != RecordCheck::valid) return EndKind::invalid_record;
    return end.ignored_bytes == 0 ? EndKind::clean : EndKind::short_tail;
}

FileVerdict judge_file(const std::string& path, Recording& recording, const JudgeOptions& options) {
    const std::optional<std::string> path_problem = detail::plugin_path_problem(path);
    auto refused = judge_name(options.listed_name ? *options.listed_name : path);
    // A folder is no recording whatever its name, and that is what its user needs to hear.
    if (refused && path_info(path).kind == PathKind::folder) refused.reset();
    FileVerdict v;
    if (!refused || options.load_refused) v = judge_content(path, path_problem, recording);
    if (refused) {
        // The import never opens the file: its name is the whole verdict.
        v.kind = refused->kind;
        v.reason = refused->reason;
        v.content_kind.reset();
    }
    v.path_problem = path_problem;
    return v;
}

FileVerdict judge_file(const std::string& path) {
    Recording recording;
    return judge_file(path, recording);
}

FileVerdict judge_conversion(const FileVerdict& judged, Recording& recording, const ConvertResult& result) {
    if (!judged.converts()) return judged;
    return judge_recording(recording, result);
}

std::string verdict_text(const FileVerdict& v) {
    switch (v.kind) {
    case VerdictKind::clean: {
        const std::string tail = end_text(v);
        return tail.empty() ? "clean" : "clean; " + tail;
    }
    case VerdictKind::damaged: {
        std::string text = "damaged: " + percent_text(v.bytes_lost_share) + " of the bytes and " +
                           (v.seconds_lost_at_least ? "at least " : "") + seconds_text(v.seconds_lost) +
                           " of recording lost";
        std::string parts;
        for (const std::string& part : {bands_emptied_text(v), end_text(v), passed_over_text(v)})
            if (!part.empty()) parts += (parts.empty() ? "" : "; ") + part;
        return text + ": " + parts;
    }
    case VerdictKind::not_converted: return "not converted: " + v.reason;
    case VerdictKind::name_refused: return "name refused: " + v.reason;
    }
    return "";
}

std::string verdict_json(const FileVerdict& v) {
    std::string out = "{\"kind\":" + json_string(verdict_key(v.kind)) + ",\"text\":" + json_string(verdict_text(v));
    out += ",\"reason\":" + (v.reason.empty() ? std::string("null") : json_string(v.reason));
    out += ",\"status\":" + (v.kind == VerdictKind::name_refused ? std::string("null")
                                                                  : json_string(convert_status_key(v.result.status)));
    if (v.content_kind) out += ",\"content_kind\":" + json_string(verdict_key(*v.content_kind));
    if (!v.content_converts()) return out + "}";
    const ScanEnd& e = v.result.end;
    out += ",\"end\":{\"kind\":" + json_string(end_kind_key(v.end));
    out += ",\"record\":" + json_int_or_null(e.record_number > 0, e.record_number);
    out += ",\"offset\":" + std::to_string(e.offset) + ",\"rule\":" + json_string(check_key(e.reason));
    out += ",\"ignored_bytes\":" + std::to_string(e.ignored_bytes) + "}";
    out += ",\"stray_bytes\":" + std::to_string(v.stray_bytes);
    out += ",\"file_size\":" + std::to_string(v.result.file_size);
    out += ",\"bytes_sent\":" + std::to_string(v.bytes_sent) + ",\"bytes_lost\":" + std::to_string(v.bytes_lost);
    out += ",\"bytes_lost_share\":" + json_number(v.bytes_lost_share);
    out += ",\"seconds_kept\":" + json_number(v.seconds_kept) + ",\"seconds_lost\":" + json_number(v.seconds_lost);
    out += ",\"seconds_lost_at_least\":" + std::string(v.seconds_lost_at_least ? "true" : "false");
    out += ",\"blocks\":" + std::to_string(v.result.block_count) + ",\"blocks_sent\":" + std::to_string(v.result.blocks_sent);
    out += ",\"blocks_passed_over\":" + std::to_string(v.blocks_passed_over) + ",\"passed_over_channels\":[";
    for (size_t i = 0; i < v.passed_over_channels.size(); ++i)
        out += (i == 0 ? "" : ",") + std::to_string(v.passed_over_channels[i]);
    out += "],\"bands_emptied\":[";
    for (size_t i = 0; i < v.bands_emptied.size(); ++i)
        out += std::string(i == 0 ? "" : ",") + "{\"rate_code\":" + std::to_string(v.bands_emptied[i]) +
               ",\"rate\":" + json_number(rate_of_code(v.bands_emptied[i])) + "}";
    return out + "]}";
}

} // namespace orv::tools
