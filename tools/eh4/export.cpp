// eh4 export: the samples of EH4 files as the host receives them, without the host: each file
// goes through the plug-in's own conversion into a host made for this command, which writes
// the same item JSON and float32 segment files as `orv-host import --out`, or CSV text.
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/host_services.h"
#include "eh4/convert.h"
#include "header/dataset_header.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/lib/item_files.h"
#include "tools/lib/item_folder.h"
#include "tools/lib/native_path.h"
#include "tools/lib/recording.h"
#include "tools/lib/system_reason.h"

namespace orv::eh4_tool {
namespace {

constexpr std::string_view command = "export";
constexpr size_t item_text_bytes = 512;

constexpr const char* help_text =
    "usage: eh4 export FILE... --out DIR [--format f32|csv] [--force]\n"
    "\n"
    "Converts each EH4 file with the plug-in's own code, as the host receives it, and writes per\n"
    "file (item N, counted over the files converted):\n"
    "  DIR/item-N.json              the decoded dataset header, channels, rate groups, segments\n"
    "                               and per-channel statistics, as 'orv-host import --out' writes\n"
    "  DIR/item-N-gG-sS.f32         segment S of rate group G: little-endian float32, frames x\n"
    "                               channels, channel fastest; in numpy:\n"
    "                               np.fromfile(f, dtype='<f4').reshape(frames, channels)\n"
    "  DIR/item-N-gG-sS.csv         with --format csv instead: a header line (frame, time_utc,\n"
    "                               then the channel names), then a line per frame: its number,\n"
    "                               its time (UTC, ISO 8601 to the microsecond: the segment's\n"
    "                               start plus frame / rate) and a value per channel\n"
    "Group 1 is the whole-file group (two frames, 0 and 1); groups 2 and up are the file's rate\n"
    "codes, lowest rate first, one segment per block. Values are counts x 0.30517578125 in single\n"
    "precision. The folder is made if need be, once a file converts (nothing is made when none\n"
    "does). A folder holding item files of an earlier run (the names above) is refused, naming\n"
    "them; with --force they are removed first, and nothing else. Each file is written to a\n"
    "temporary file beside it and takes its name only once complete. A summary of each item is\n"
    "printed as orv-host prints it, and a last line counts the items, segments and bytes of\n"
    "samples written. A file the import does not convert is not exported, with its verdict on\n"
    "stderr: its name turned away, or at a path the plug-in could not open (too long, or\n"
    "characters the code page cannot hold).\n"
    "\n"
    "  --out DIR        the folder to write into\n"
    "  --format F       f32 (default) or csv\n"
    "  --force          replace the item files of an earlier run in DIR (never an input)\n"
    "\n"
    "Exit codes: 0 every file exported whole (clean); 1 bad command line; 2 some file not usable,\n"
    "not converted or its name refused, or an output that cannot be written; otherwise 3 some\n"
    "file damaged: exported only in part, its verdict on stderr.\n";

const OptionSpec options[] = {{"out", true}, {"format", true}, {"force"}};

// The dataset header as the plug-in lays it out: eh4 runs the plug-in's own core.
constexpr HeaderOffsets plug_in_layout = {
    dataset::magic_offset, dataset::magic_width, dataset::channel_count_offset, dataset::word_a_offset,
    dataset::long_a_offset, dataset::item_rate_offset, dataset::start_time_offset, dataset::long_b_offset,
    dataset::word_b_offset, dataset::word_c_offset, dataset::header_text_offset, dataset::header_text_width,
    dataset::real_a_offset, dataset::end_mark_offset, dataset::end_mark_width, channel_record_offset(1),
    channel_record_bytes, header_channel_records, channel::present_flag_offset, channel::kind_code_offset,
    channel::axis_code_offset, channel::dipole_length_offset, channel::name_offset, channel::name_width,
    channel::channel_text_offset, channel::channel_text_width, channel::gain_ratio_offset, channel::azimuth_offset,
    channel::channel_word_offset};

// The host side of the conversion: every service the plug-in calls, feeding one ItemRecord
// per file.
class ExportHost final : public HostServices {
public:
    ExportHost(std::string out_dir, SampleFormat format, const ReadFiles& reads, bool replace)
        : out_dir_(std::move(out_dir)), format_(format), reads_(reads), replace_(replace) {}

    void start_file(const std::string& name) {
        name_ = name;
        item_.reset();
    }
    // After a conversion: closes the item and prints its summary.
    void finish_file(bool converted) {
        if (item_) {
            item_->finish(converted, stdout);
            check_output();
            segments_ += item_->segments_written();
            bytes_ += item_->sample_bytes_written();
        }
        item_.reset();
    }
    [[nodiscard]] const std::string& output_problem() const noexcept { return output_problem_; }
    // What was written: items, segment files and the bytes of their samples.
    [[nodiscard]] int32_t items() const noexcept { return items_; }
    [[nodiscard]] int64_t segments() const noexcept { return segments_; }
    [[nodiscard]] int64_t bytes() const noexcept { return bytes_; }

    void begin_import() override {}
    void end_import() override {}
    int32_t import_result() override { return items_; }
    void show_message(const char*) override {}

    int32_t create_item(const std::byte* header, char* item_text, int32_t group_count, const double* group_rates,
                        const char* group_names) override {
        std::vector<GroupInfo> groups(static_cast<size_t>(group_count));
        for (size_t i = 0; i < groups.size(); ++i) {
            groups[i].number = static_cast<int32_t>(i + 1);
            groups[i].name = std::string(trimmed(std::span<const char>(group_names + group_name_chars * i, group_name_chars)));
            groups[i].rate_hz = group_rates[i];
        }
        ++items_;
        // The text by which the reference host knows the item: "item <n> <file name>", blank-filled.
        std::string text = "item " + std::to_string(items_) + " " + name_;
        if (text.size() > item_text_bytes) text.resize(item_text_bytes);
        std::memset(item_text, ' ', item_text_bytes);
        std::memcpy(item_text, text.data(), text.size());
        item_ = std::make_unique<ItemRecord>(items_, name_, text,
                                             decode_header(std::span(header, dataset_header_bytes), plug_in_layout), std::move(groups),
                                             out_dir_, OutputRules{&reads_, replace_, false}, format_);
        return check_output();
    }
    int32_t begin_segment(int32_t group, int32_t start_time) override {
        std::string problem;
        if (!item_ || !item_->begin_segment(group, start_time, problem)) return 1;
        return check_output();
    }
    int32_t write_samples(const float* values, int32_t channels, int32_t frames) override {
        std::string problem;
        // The values are in this process's byte order, which is the files' little-endian order
        // (the core builds for little-endian machines only): they are written as they are.
        static_assert(std::endian::native == std::endian::little);
        const std::span<const float> samples(values, static_cast<size_t>(channels) * static_cast<size_t>(frames));
        if (!item_ || !item_->write_frames(std::as_bytes(samples), channels, frames, problem)) return 1;
        return check_output();
    }

private:
    int32_t check_output() {
        if (!item_->output_failed()) return 0;
        if (output_problem_.empty()) output_problem_ = item_->output_problem();
        return 1;
    }

    std::string out_dir_;
    SampleFormat format_;
    const ReadFiles& reads_;
    bool replace_;
    std::string name_;
    int32_t items_ = 0;
    int64_t segments_ = 0;
    int64_t bytes_ = 0;
    std::unique_ptr<ItemRecord> item_;
    std::string output_problem_;
};

} // namespace

int run_export(std::span<char* const> args) {
    ParsedArgs parsed;
    if (const auto done = parse_command(command, args, options, help_text, parsed)) return *done;
    if (parsed.positional.empty()) return usage_error(command, "missing FILE");
    const std::string* out = parsed.value("out");
    if (out == nullptr || out->empty()) return usage_error(command, "missing --out DIR");
    SampleFormat format = SampleFormat::f32;
    if (const std::string* text = parsed.value("format")) {
        if (*text != "f32" && *text != "csv")
            return usage_error(command, "bad value for --format: '" + *text + "' (expected f32 or csv)");
        format = *text == "csv" ? SampleFormat::csv : SampleFormat::f32;
    }
    // The inputs, by identity once: every output file is one look-up among them.
    const ReadFiles reads(parsed.positional);
    ExportHost host(*out, format, reads, parsed.has("force"));
    int status = exit_ok;
    bool folder_ready = false;
    for (const std::string& path : parsed.positional) {
        // The same verdict as eh4 info: a file the import does not convert (its name refused,
        // never opened; the file, or the path the plug-in would be handed) is not exported.
        Recording recording;
        const FileVerdict judged = judge_file(path, recording);
        if (!judged.converts()) {
            print_error(command, path + ": " + verdict_text(judged));
            status = worse_status(status, status_of(judged));
            continue;
        }
        // The folder is made for the first file that gives something to write, not before.
        if (!folder_ready) {
            int removed = 0;
            if (const auto problem = prepare_item_folder(*out, &reads, true, parsed.has("force"), removed))
                return file_error(command, *out, *problem);
            folder_ready = true;
        }
        std::array<char, text_chars> result_text{};
        host.start_file(path);
        const ConvertResult result = convert_eh4_source(host, recording.source, recording.file_time, result_text);
        host.finish_file(result.ok());
        if (!host.output_problem().empty()) {
            release_work_arrays();
            print_error(command, host.output_problem());
            return exit_bad_file;
        }
        const FileVerdict v = judge_conversion(judged, recording, result);
        if (v.kind != VerdictKind::clean) print_error(command, path + ": " + verdict_text(v));
        status = worse_status(status, status_of(v));
    }
    release_work_arrays();
    if (host.items() > 0)
        std::printf("exported %d item%s, %lld segment%s, %lld bytes of samples to %s\n", host.items(), host.items() == 1 ? "" : "s",
                    static_cast<long long>(host.segments()), host.segments() == 1 ? "" : "s",
                    static_cast<long long>(host.bytes()), printable(*out).c_str());
    if (std::fflush(stdout) != 0) {
        print_error(command, "cannot write the output: " + system_reason(errno != 0 ? errno : EIO));
        return exit_bad_file;
    }
    return status;
}

} // namespace orv::eh4_tool
