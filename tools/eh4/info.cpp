// eh4 info: what the import sees in a file: the blocks, the rate groups, the span, where and
// why the usable part ends, the blocks it passes over for their channel count, the samples at
// the int16 limits, and the verdict.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "eh4/item_description.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/lib/block_samples.h"
#include "tools/lib/clipping_text.h"
#include "tools/lib/native_path.h"
#include "tools/lib/recording.h"
#include "tools/lib/system_reason.h"

namespace orv::eh4_tool {
namespace {

constexpr std::string_view command = "info";
constexpr size_t head_blocks = 20; // text mode without --all: the first 20 blocks ...
constexpr size_t tail_blocks = 5;  // ... and the last 5

constexpr const char* help_text =
    "usage: eh4 info FILE... [--json] [--all]\n"
    "\n"
    "Scans each EH4 file as the import does and lists its blocks (offset of the record header,\n"
    "rate code and rate, samples, channels, start time, duration, gain pairs, dipole lengths),\n"
    "the rate groups with the blocks the host receives in each (blocks passed over counted\n"
    "apart), the time span and item rate, where and why the usable part of the file ends, the\n"
    "blocks the import passes over because their channel count differs from the first\n"
    "record's, the clipping (per channel, the samples of the blocks sent that sit at the int16\n"
    "limits -32768 or 32767: every sample is read) and the verdict: what the import does with\n"
    "the file. Block start times come from the file's last-write time. Clipping is reported,\n"
    "never counted as damage: it leaves the verdict and the exit code alone.\n"
    "\n"
    "The verdict's first word: clean (every block is sent; fewer than 14 stray bytes after the\n"
    "last record are ignored and said so), damaged (the file converts, but the usable part ends\n"
    "early or blocks are passed over: the share of the bytes and the seconds of recording lost,\n"
    "and any band emptied), not converted (with the reason), or name refused: the import turns\n"
    "the name away before it opens the file. The name rule: the last part of the name starts\n"
    "with Y or y and ends in a dot and one or more digits, such as Y0001.123 (trailing blanks\n"
    "are ignored).\n"
    "\n"
    "  --json   one JSON document {\"files\": [...]} with every block, written as it is formed\n"
    "  --all    text mode: list every block (default: the first 20 and the last 5)\n"
    "\n"
    "Units: rates and the item rate in Hz (samples per second), times in Unix seconds (UTC) and\n"
    "ISO 8601, durations and the span in seconds; dipole lengths as stored, in hundredths of a\n"
    "metre (JSON ex_dipole, ey_dipole; ex_dipole_m, ey_dipole_m in metres; the text shows\n"
    "metres). Gain pairs (gain, factor) come from the gain flag word: E gain 1, 2, 4, 8 from\n"
    "bits 0-1, x10 for bit 2, x4 for bit 4, E factor 10 for bit 3; H gain 1, 2, 4, 8 from bits\n"
    "9-10, x10 for bit 11, H factor 10 for bit 12. The whole-file group NULL holds two frames.\n"
    "In JSON, a name that is not valid UTF-8 has its invalid bytes as U+FFFD and its exact\n"
    "bytes in a second field in hexadecimal: \"path_hex\": \"59fffe...\"; the text shows them as\n"
    "\\xNN.\n"
    "\n"
    "Exit codes: 0 every file clean; 1 bad command line; 2 some file not usable, not converted or\n"
    "its name refused; otherwise 3 some file damaged: converted only in part, its usable part\n"
    "ending early (an invalid or cut record, start times past 2038) or blocks passed over. Each\n"
    "file that is not clean also gets its verdict on stderr.\n";

const OptionSpec options[] = {{"json"}, {"all"}};


int64_t header_offset(const BlockEntry& b) noexcept { return b.data_offset - static_cast<int64_t>(record_header_bytes); }
bool is_passed_over(const FileScan& scan, const BlockEntry& b) noexcept { return b.channel_count != scan.dataset_channels; }

// The blocks of rate group `g` (0: the whole file) the host receives, and those it is not sent.
struct GroupBlocks {
    int32_t sent = 0;
    int32_t passed_over = 0;
};
GroupBlocks group_blocks(const Recording& r, int32_t g) noexcept {
    GroupBlocks n;
    for (const BlockEntry& b : r.scan.blocks()) {
        if (g > 0 && b.rate_code != r.groups.group_codes[static_cast<size_t>(g - 1)]) continue;
        ++(is_passed_over(r.scan, b) ? n.passed_over : n.sent);
    }
    return n;
}

std::string group_name(const RateGroups& groups, int32_t g) {
    return std::string(groups.group_names.data() + group_name_chars * static_cast<size_t>(g), group_name_chars);
}


std::string gain_pair_text(int32_t gain, int32_t factor) { return formatted("(%d,%d)", gain, factor); }

std::string end_text(const ScanEnd& end) {
    switch (tools::end_kind(end)) {
    case EndKind::clean: return "clean end, every byte used";
    case EndKind::short_tail:
        return formatted("%lld bytes after the last record, fewer than a record header; ignored",
                         static_cast<long long>(end.ignored_bytes));
    case EndKind::invalid_record:
        return formatted("record %lld at offset %lld: %s; %lld bytes ignored", static_cast<long long>(end.record_number),
                         static_cast<long long>(end.offset), std::string(record_check_name(end.reason)).c_str(),
                         static_cast<long long>(end.ignored_bytes));
    case EndKind::start_time_overflow:
        return formatted("record %lld at offset %lld would start after 2147483647 (Unix seconds); %lld bytes ignored",
                         static_cast<long long>(end.record_number), static_cast<long long>(end.offset),
                         static_cast<long long>(end.ignored_bytes));
    }
    return "";
}

void print_block_line(const FileScan& scan, size_t i) {
    const BlockEntry& b = scan.blocks()[i];
    const GainFactors g = decode_gains(b.gain_flags);
    std::printf("  %7zu %12lld %4d %12.10g %7d %3d  %s %11.6f  %-8s %-8s %7.2f %7.2f%s\n", i + 1,
                static_cast<long long>(header_offset(b)), b.rate_code, rate_of_code(b.rate_code), b.sample_count,
                b.channel_count, iso_utc(b.start_time).c_str(), b.duration(),
                gain_pair_text(g.e_gain, g.e_factor).c_str(), gain_pair_text(g.h_gain, g.h_factor).c_str(),
                b.ex_dipole / 100.0, b.ey_dipole / 100.0, is_passed_over(scan, b) ? "  passed over" : "");
}

// The clipping of the blocks sent, or why their samples could not be read.
struct ClippingCount {
    std::optional<tools::Clipping> clipping;
    std::string problem;
};
ClippingCount count_clipping(Recording& r, std::vector<std::byte>& window) {
    tools::Clipping c(r.scan.dataset_channels);
    const auto problem =
        tools::read_blocks_sent(r, window, [&c](const BlockEntry&, std::span<const int16_t> samples) { c.add(samples); });
    if (problem) return {std::nullopt, *problem};
    return {c, ""};
}

void print_text(const std::string& path, const Recording& r, const FileVerdict& v, const ClippingCount& clipping,
                bool all) {
    const FileScan& s = r.scan;
    std::printf("%s\n", printable(path).c_str());
    std::printf("  size        %lld bytes\n", static_cast<long long>(s.file_size));
    std::printf("  time        %s (%d, the file's last-write time)\n", iso_utc(r.file_time).c_str(), r.file_time);
    std::printf("  blocks      %d, first record %d channels, largest %d samples\n", s.block_count, s.dataset_channels,
                s.max_samples);
    std::printf("  span        %.6f s, item rate %.10g Hz\n", s.time_span, s.item_rate);
    std::printf("  end         %s\n", end_text(s.end).c_str());

    std::vector<size_t> passed;
    for (size_t i = 0; i < s.blocks().size(); ++i)
        if (is_passed_over(s, s.blocks()[i])) passed.push_back(i);
    if (passed.empty()) {
        std::printf("  passed over none\n");
    } else {
        std::string list;
        const size_t shown = all ? passed.size() : std::min(passed.size(), head_blocks);
        for (size_t k = 0; k < shown; ++k)
            list += formatted("%s%zu (%d ch)", k == 0 ? "" : ", ", passed[k] + 1, s.blocks()[passed[k]].channel_count);
        if (shown < passed.size()) list += formatted(", ... %zu more", passed.size() - shown);
        std::printf("  passed over %zu block%s whose channel count is not %d: %s\n", passed.size(),
                    passed.size() == 1 ? "" : "s", s.dataset_channels, list.c_str());
    }
    if (clipping.clipping)
        std::printf("  clipping    at the int16 limits (-32768, 32767): %s\n",
                    clipping_per_channel_text(*clipping.clipping).c_str());
    else
        std::printf("  clipping    not counted: %s\n", clipping.problem.c_str());
    std::printf("  verdict     %s\n", verdict_text(v).c_str());

    std::printf("  rate groups %d\n", r.groups.group_count);
    for (int32_t g = 0; g < r.groups.group_count; ++g) {
        const double rate = r.groups.group_rates[static_cast<size_t>(g)];
        const GroupBlocks n = group_blocks(r, g);
        const std::string what = g == 0 ? std::string("whole file")
                                        : "code " + std::to_string(r.groups.group_codes[static_cast<size_t>(g - 1)]);
        std::printf("    %s %14.10g Hz %7d block%s (%s)%s\n", group_name(r.groups, g).c_str(), rate, n.sent,
                    n.sent == 1 ? " " : "s", what.c_str(),
                    n.passed_over > 0 ? formatted(", %d passed over", n.passed_over).c_str() : "");
    }

    std::printf("  %7s %12s %4s %12s %7s %3s  %-20s %11s  %-8s %-8s %7s %7s\n", "block", "offset", "code", "rate Hz",
                "samples", "ch", "start (UTC)", "duration s", "E gain", "H gain", "ex", "ey");
    const size_t n = s.blocks().size();
    if (all || n <= head_blocks + tail_blocks) {
        for (size_t i = 0; i < n; ++i) print_block_line(s, i);
    } else {
        for (size_t i = 0; i < head_blocks; ++i) print_block_line(s, i);
        std::printf("  %7s %zu blocks not shown (--all lists them)\n", "...", n - head_blocks - tail_blocks);
        for (size_t i = n - tail_blocks; i < n; ++i) print_block_line(s, i);
    }
}

// The JSON document on standard output, written out whenever a piece is large enough, so
// that a file of millions of blocks needs no more memory than one piece.
class JsonOut {
public:
    JsonOut& operator+=(std::string_view text) {
        buffer_ += text;
        return *this;
    }
    JsonOut& operator+=(char c) {
        buffer_ += c;
        return *this;
    }
    void flush_if_full() {
        if (buffer_.size() >= piece_bytes) flush();
    }
    void flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) failed_ = true;
        buffer_.clear();
    }
    [[nodiscard]] bool failed() const noexcept { return failed_; }

private:
    static constexpr size_t piece_bytes = 1 << 16;
    std::string buffer_;
    bool failed_ = false;
};

void write_json(JsonOut& out, const std::string& path, const Recording& r, const FileVerdict& v,
                const ClippingCount& clipping) {
    const FileScan& s = r.scan;
    auto num = [](auto n) { return std::to_string(n); };
    out += "{" + json_text_field("path", path) + ",\"usable\":true";
    out += ",\"clean\":" + std::string(v.kind == VerdictKind::clean ? "true" : "false");
    out += ",\"name_accepted\":" + std::string(v.kind == VerdictKind::name_refused ? "false" : "true");
    out += ",\"verdict\":" + verdict_json(v);
    out += ",\"file_size\":" + num(s.file_size);
    out += ",\"file_time\":" + num(r.file_time) + ",\"file_time_iso\":" + json_string(iso_utc(r.file_time));
    out += ",\"block_count\":" + num(s.block_count) + ",\"dataset_channels\":" + num(s.dataset_channels);
    out += ",\"max_samples\":" + num(s.max_samples);
    out += ",\"time_span\":" + json_number(s.time_span) + ",\"item_rate\":" + json_number(s.item_rate);
    out += ",\"clipping\":" + (clipping.clipping ? clipping_json(*clipping.clipping) : std::string("null"));
    if (!clipping.clipping) out += ",\"clipping_problem\":" + json_string(clipping.problem);

    out += ",\"groups\":[";
    for (int32_t g = 0; g < r.groups.group_count; ++g) {
        if (g > 0) out += ',';
        const GroupBlocks n = group_blocks(r, g);
        out += "{\"name\":" + json_string(group_name(r.groups, g));
        out += ",\"rate\":" + json_number(r.groups.group_rates[static_cast<size_t>(g)]);
        out += ",\"code\":" + (g == 0 ? std::string("null") : num(r.groups.group_codes[static_cast<size_t>(g - 1)]));
        out += ",\"blocks\":" + num(n.sent) + ",\"passed_over\":" + num(n.passed_over) + "}";
    }
    out += "]";

    out += ",\"end\":{\"kind\":" + json_string(end_kind_key(end_kind(s.end)));
    out += ",\"record\":" + (s.end.record_number > 0 ? num(s.end.record_number) : std::string("null"));
    out += ",\"offset\":" + num(s.end.offset);
    out += ",\"reason\":" + json_string(check_key(s.end.reason));
    out += ",\"reason_text\":" + json_string(record_check_name(s.end.reason));
    out += ",\"start_time_overflow\":" + std::string(s.end.start_time_overflow ? "true" : "false");
    out += ",\"ignored_bytes\":" + num(s.end.ignored_bytes) + ",\"text\":" + json_string(end_text(s.end)) + "}";

    out += ",\"passed_over\":[";
    bool first = true;
    for (size_t i = 0; i < s.blocks().size(); ++i) {
        if (!is_passed_over(s, s.blocks()[i])) continue;
        out += (first ? "" : ",") + num(i + 1);
        first = false;
    }
    out += "]";

    out += ",\"blocks\":[";
    for (size_t i = 0; i < s.blocks().size(); ++i) {
        const BlockEntry& b = s.blocks()[i];
        const GainFactors g = decode_gains(b.gain_flags);
        if (i > 0) out += ',';
        out += "{\"index\":" + num(i + 1) + ",\"offset\":" + num(header_offset(b));
        out += ",\"rate_code\":" + num(b.rate_code) + ",\"rate\":" + json_number(rate_of_code(b.rate_code));
        out += ",\"samples\":" + num(b.sample_count) + ",\"channels\":" + num(b.channel_count);
        out += ",\"start_time\":" + num(b.start_time) + ",\"start_iso\":" + json_string(iso_utc(b.start_time));
        out += ",\"duration\":" + json_number(b.duration()) + ",\"gain_flags\":" + num(b.gain_flags);
        out += ",\"e_gain\":[" + num(g.e_gain) + "," + num(g.e_factor) + "]";
        out += ",\"h_gain\":[" + num(g.h_gain) + "," + num(g.h_factor) + "]";
        out += ",\"ex_dipole\":" + num(b.ex_dipole) + ",\"ey_dipole\":" + num(b.ey_dipole);
        out += ",\"ex_dipole_m\":" + json_number(b.ex_dipole / 100.0) + ",\"ey_dipole_m\":" + json_number(b.ey_dipole / 100.0);
        out += ",\"passed_over\":" + std::string(is_passed_over(s, b) ? "true" : "false") + "}";
        out.flush_if_full();
    }
    out += "]}";
}

} // namespace

int run_info(std::span<char* const> args) {
    ParsedArgs parsed;
    if (const auto done = parse_command(command, args, options, help_text, parsed)) return *done;
    if (parsed.positional.empty()) return usage_error(command, "missing FILE");
    const bool json = parsed.has("json");
    const bool all = parsed.has("all");

    int status = exit_ok;
    std::vector<std::byte> window; // the samples' read-ahead window, kept from file to file
    JsonOut document;
    if (json) document += "{\"files\":[";
    for (size_t f = 0; f < parsed.positional.size(); ++f) {
        const std::string& path = parsed.positional[f];
        Recording recording;
        // A name the import refuses is opened all the same, to show what the file holds.
        JudgeOptions shown;
        shown.load_refused = true;
        const FileVerdict v = judge_file(path, recording, shown);
        if (f > 0) {
            if (json) document += ',';
            else std::printf("\n");
        }
        if (!recording.source.is_open()) {
            if (json) {
                document += "{" + json_text_field("path", path) + ",\"usable\":false,\"name_accepted\":" +
                            (v.kind == VerdictKind::name_refused ? "false" : "true") + ",\"error\":" +
                            json_string(v.reason) + ",\"verdict\":" + verdict_json(v) + "}";
            } else {
                std::printf("%s\n  verdict     %s\n", printable(path).c_str(), verdict_text(v).c_str());
            }
        } else {
            const ClippingCount clipping = count_clipping(recording, window);
            if (json) write_json(document, path, recording, v, clipping);
            else print_text(path, recording, v, clipping, all);
        }
        document.flush();
        // Every file that is not clean is named where errors go, with its verdict.
        if (v.kind != VerdictKind::clean) print_error(command, path + ": " + verdict_text(v));
        status = worse_status(status, status_of(v));
    }
    if (json) document += "]}\n";
    document.flush();
    if (document.failed() || std::fflush(stdout) != 0) {
        print_error(command, "cannot write the output: " + system_reason(errno != 0 ? errno : EIO));
        return exit_bad_file;
    }
    return status;
}

} // namespace orv::eh4_tool
