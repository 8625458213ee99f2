// The verdict: what the import does with a file, said once for every tool. A file is clean
// (every block is sent: the usable part ends at the end of the file, or fewer than 14 stray
// bytes after the last record, and no block is passed over), damaged (it converts, but part of
// it never reaches the host: the usable part ends early, or blocks are passed over for their
// channel count), not converted (the import skips it, with the reason), or its name is refused
// (the import never opens it). eh4 info, survey, plot and export and orv-host's import all
// report it and nothing else decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eh4/convert.h"
#include "tools/lib/recording.h"
#include "tools/lib/scan_facts.h"

namespace orv::tools {

enum class VerdictKind { clean, damaged, not_converted, name_refused };
// "clean", "damaged", "not_converted", "name_refused"
[[nodiscard]] std::string_view verdict_key(VerdictKind kind) noexcept;

// Where the usable part of a file ends.
enum class EndKind {
    clean,               // at the end of the file
    short_tail,          // fewer than 14 stray bytes after the last record: nothing lost
    invalid_record,      // at a record that breaks a rule (or cannot be read)
    start_time_overflow, // where block start times would pass 2147483647 (2038-01-19T03:14:07Z)
};
// "clean", "short_tail", "invalid_record", "start_time_overflow"
[[nodiscard]] std::string_view end_kind_key(EndKind kind) noexcept;
[[nodiscard]] EndKind end_kind(const ScanEnd& end) noexcept;
// Whether the usable part ends before the last record of the file.
[[nodiscard]] constexpr bool ends_early(EndKind kind) noexcept {
    return kind == EndKind::invalid_record || kind == EndKind::start_time_overflow;
}

struct FileVerdict {
    VerdictKind kind = VerdictKind::not_converted;
    std::string reason;        // one line, for not_converted and name_refused; empty otherwise
    ConvertResult result;      // the conversion's result (or what it gives with a host that takes everything)
    // The rest is set for files that convert (clean or damaged).
    EndKind end = EndKind::clean;
    int64_t stray_bytes = 0;   // a short tail's bytes
    int64_t bytes_sent = 0;    // the bytes of the file the blocks sent stand for (headers and data)
    int64_t bytes_lost = 0;    // the file's other bytes, stray bytes aside
    double bytes_lost_share = 0.0; // bytes_lost / file size
    double seconds_lost = 0.0; // recording time of the blocks passed over and, estimated, past the usable end
    bool seconds_lost_at_least = false; // a record past the usable end gives no time (its rate code is not 0 .. 20)
    double seconds_kept = 0.0; // recording time of the blocks sent
    int32_t blocks_passed_over = 0;
    std::vector<int32_t> passed_over_channels; // their distinct channel counts, ascending
    std::vector<int32_t> bands_emptied;        // rate codes none of whose blocks is sent, highest rate first
    // Set when the plug-in cannot be handed the path (too long, or characters the code page
    // cannot hold: plugin_path.h): the verdict is not_converted with that reason, and this is
    // the verdict on the file itself, which it gets at a path the plug-in can open; the fields
    // above then describe the file itself.
    std::optional<VerdictKind> content_kind;

    [[nodiscard]] bool converts() const noexcept { return kind == VerdictKind::clean || kind == VerdictKind::damaged; }
    // Whether the file itself converts, wherever it lies: the tools that read it (export, plot,
    // mth5) read it then.
    [[nodiscard]] bool content_converts() const noexcept {
        return converts() || content_kind == VerdictKind::clean || content_kind == VerdictKind::damaged;
    }
};

// The verdict on a conversion's `result`, from what the scan saw of the file and the walk over
// its tail. A result that is not ok() gives not_converted with the conversion's reason.
[[nodiscard]] FileVerdict judge(const ConvertResult& result, const ScanFacts& facts, const TailWalk& tail);

// The verdict on a scanned file (no name rule): the conversion a host that accepts everything
// would see, with the tail past the usable end walked in `source`.
[[nodiscard]] FileVerdict judge_scan(ByteSource& source, const FileScan& scan, int32_t file_time);

// The verdict on the content of a loaded recording (no name rule): the conversion a host that
// accepts everything would see, or the given `result` of a real conversion.
[[nodiscard]] FileVerdict judge_recording(Recording& recording);
[[nodiscard]] FileVerdict judge_recording(Recording& recording, const ConvertResult& result);

// The name rule alone, as the import applies it before it opens a file: name_refused for a name
// it turns away, nothing for one it takes.
[[nodiscard]] std::optional<FileVerdict> judge_name(const std::string& path);
// The same for a path given to a tool: a folder is left to be said to be one, whatever its
// name. -> name_refused for a file the import turns away by its name, nothing otherwise
[[nodiscard]] std::optional<FileVerdict> judge_given_name(const std::string& path);

// What the import does with the file at `path` once its name has passed: opened and scanned as
// the import does it, and the path held against what the plug-in can be handed. For a host that applies the name rule to another text than the path (the
// import tests the listed name, not the prefix before it). `recording` is left loaded when it
// could be.
[[nodiscard]] FileVerdict judge_content(const std::string& path, Recording& recording);

// What the import does with the file at `path`: the name rule first (the import's own test,
// which never opens a refused file), then the file opened and scanned as the import does it. A
// folder is said to be one, whatever its name.
[[nodiscard]] FileVerdict judge_file(const std::string& path);
// The same, leaving the file loaded in `recording` for the caller to show (`recording.source`
// is open when the file could be loaded, whatever its name).
[[nodiscard]] FileVerdict judge_file(const std::string& path, Recording& recording);

// One line whose first word is the verdict: "clean", "clean; 7 stray bytes after the last
// record (fewer than a record header), ignored", "damaged: 84.4 % of the bytes and 8.1 s of
// recording lost: ends at record 9 (offset 327792): ...", "not converted: ...",
// "name refused: ...".
[[nodiscard]] std::string verdict_text(const FileVerdict& v);
// The verdict as one JSON object: kind, text, reason, the conversion's status, the end, stray
// bytes, bytes and seconds lost and kept, blocks passed over and bands emptied.
[[nodiscard]] std::string verdict_json(const FileVerdict& v);

// The reason a name is refused: "not an EH4 name (Y or y, anything, a dot, digits: Y0001.123)".
[[nodiscard]] std::string_view name_rule_text() noexcept;

} // namespace orv::tools
