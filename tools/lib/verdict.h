// The verdict: what the import does with a file, said once for every tool. A file is clean
// (every block is sent: the usable part ends at the end of the file, or fewer than 14 stray
// bytes after the last record, and no block is passed over), damaged (it converts, but part of
// it never reaches the host: the usable part ends early, or blocks are passed over for their
// channel count), not converted (the import skips it, with the reason), or its name is refused
// (the import never opens it). eh4 info, survey, plot, export and mth5 and orv-host's import
// all take it whole through judge_file, and nothing else decides.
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
    // The band of the record that ends the usable part early: its rate code, when it has one
    // of 0 .. 20 (else, and at a clean end, -1).
    int32_t lost_code = -1;
    // Set when the plug-in cannot be handed the path (too long, or characters the code page
    // cannot hold: plugin_path.h): the verdict is not_converted with that reason, and this is
    // the verdict on the file itself, which it gets at a path the plug-in can open; the fields
    // above then describe the file itself.
    std::optional<VerdictKind> content_kind;
    // Why the plug-in cannot be handed the path, set whenever that is so, also where the
    // verdict gives another reason first (a refused name, a file that cannot be opened).
    std::optional<std::string> path_problem;

    [[nodiscard]] bool converts() const noexcept { return kind == VerdictKind::clean || kind == VerdictKind::damaged; }
    // Whether the file itself converts, wherever it lies (what eh4 info and survey show of a
    // file at a path the plug-in cannot open). No tool reads a file for what the import
    // gives unless converts().
    [[nodiscard]] bool content_converts() const noexcept {
        return converts() || content_kind == VerdictKind::clean || content_kind == VerdictKind::damaged;
    }
};

// How a tool asks for the verdict on a file, where it differs from the import's own way.
struct JudgeOptions {
    // The text the name rule tests, where a host hands the plug-in a name apart from the folder
    // it is in (orv-host's --prefix, put before the listed name); by default the path.
    std::optional<std::string> listed_name;
    // A file whose name the rule refuses is loaded all the same, for the caller to show what it
    // holds (the verdict stays name_refused); by default it is never opened, as the import
    // never opens it.
    bool load_refused = false;
};

// What the import does with the file at `path` (the tools' text, at any length), whole: the
// name rule first (the import's own test, which never opens a refused file), then the file
// opened and scanned as the import does it, and the path held against what the plug-in can be
// handed (plugin_path_problem). A folder is said to be one, whatever its name. This is the
// one way in: no tool combines the parts itself. `recording` is left loaded when the file
// could be loaded and its name passed (or `options.load_refused`), whatever the verdict: for
// the caller to show, or to read when the verdict converts().
[[nodiscard]] FileVerdict judge_file(const std::string& path, Recording& recording,
                                     const JudgeOptions& options = {});
[[nodiscard]] FileVerdict judge_file(const std::string& path);

// The verdict once a file that judge_file judged `judged` (leaving it loaded in `recording`)
// has gone through a real conversion that gave `result`: `judged` where it does not convert,
// else what the conversion made of it (a host that refused samples, a file that changed).
[[nodiscard]] FileVerdict judge_conversion(const FileVerdict& judged, Recording& recording,
                                           const ConvertResult& result);

// One line whose first word is the verdict: "clean", "clean; 7 stray bytes after the last
// record (fewer than a record header), ignored", "damaged: 84.4 % of the bytes and 8.1 s of
// recording lost: ends at record 9 (offset 327792): ...", "not converted: ...",
// "name refused: ...".
[[nodiscard]] std::string verdict_text(const FileVerdict& v);
// The verdict as one JSON object: kind, text, reason, the conversion's status, the end, stray
// bytes, bytes and seconds lost and kept, blocks passed over and bands emptied.
[[nodiscard]] std::string verdict_json(const FileVerdict& v);

} // namespace orv::tools
