// eh4 export: the samples of EH4 files as the host receives them, without the host: each file
// goes through the plug-in's own conversion into a host made for this command, which writes
// the same item JSON and float32 segment files as `orv-host import --out`, or CSV text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/host_services.h"
#include "eh4/convert.h"
#include "platform/file_system.h"
#include "common/file_time.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/eh4/output.h"
#include "tools/eh4/recording.h"
#include "tools/orv-host/item_record.h"
#include "tools/orv-host/text_format.h"

namespace orv::eh4_tool {
namespace {

constexpr std::string_view command = "export";
constexpr size_t item_text_bytes = 512;
constexpr size_t group_name_bytes = 4;

constexpr const char* help_text =
    "usage: eh4 export FILE... --out DIR [--format f32|csv]\n"
    "\n"
    "Converts each EH4 file with the plug-in's own code, as the host receives it, and writes per\n"
    "file (item N, counted over the files converted):\n"
    "  DIR/item-N.json              the decoded dataset header, channels, rate groups, segments\n"
    "                               and per-channel statistics, as 'orv-host import --out' writes\n"
    "  DIR/item-N-gG-sS.f32         segment S of rate group G: little-endian float32, frames x\n"
    "                               channels, channel fastest; in numpy:\n"
    "                               np.fromfile(f, dtype='<f4').reshape(frames, channels)\n"
    "  DIR/item-N-gG-sS.csv         with --format csv instead: a header line (frame, then the\n"
    "                               channel names), then a line per frame\n"
    "Group 1 is the whole-file group (two frames, 0 and 1); groups 2 and up are the file's rate\n"
    "codes, lowest rate first, one segment per block. Values are counts x 0.30517578125 in single\n"
    "precision. The folder is made if need be; item files of an earlier run in it are removed\n"
    "first, nothing else. A summary of each item is printed as orv-host prints it.\n"
    "\n"
    "  --out DIR        the folder to write into\n"
    "  --format F       f32 (default) or csv\n"
    "\n"
    "Exit codes: 0 every file exported in full; 1 bad command line; 2 some file not usable or\n"
    "exported only in part (its usable part ends early or blocks are passed over), or an output\n"
    "that cannot be written.\n";

const OptionSpec options[] = {{"out", true}, {"format", true}};


// The host side of the conversion: every service the plug-in calls, feeding one ItemRecord
// per file.
class ExportHost final : public HostServices {
public:
    ExportHost(std::string out_dir, host::SampleFormat format) : out_dir_(std::move(out_dir)), format_(format) {}

    void start_file(const std::string& name) {
        name_ = name;
        item_.reset();
    }
    // After a conversion: closes the item and prints its summary. -> the item, or null
    std::unique_ptr<host::ItemRecord> finish_file(bool converted) {
        if (item_) item_->finish(converted, stdout);
        return std::move(item_);
    }
    [[nodiscard]] const std::string& output_problem() const noexcept { return output_problem_; }

    void begin_import() override {}
    void end_import() override {}
    int32_t import_result() override { return items_; }
    void show_message(const char*) override {}

    int32_t create_item(const std::byte* header, char* item_text, int32_t group_count, const double* group_rates,
                        const char* group_names) override {
        std::array<std::byte, dataset_header_bytes> copy{};
        std::memcpy(copy.data(), header, copy.size());
        std::vector<host::GroupInfo> groups(static_cast<size_t>(group_count));
        for (size_t i = 0; i < groups.size(); ++i) {
            groups[i].number = static_cast<int32_t>(i + 1);
            groups[i].name = std::string(host::trim_fixed(std::span<const char>(group_names + group_name_bytes * i,
                                                                                  group_name_bytes)));
            groups[i].rate_hz = group_rates[i];
        }
        ++items_;
        // The text by which the reference host knows the item: "item <n> <file name>", blank-filled.
        std::string text = "item " + std::to_string(items_) + " " + name_;
        if (text.size() > item_text_bytes) text.resize(item_text_bytes);
        std::memset(item_text, ' ', item_text_bytes);
        std::memcpy(item_text, text.data(), text.size());
        item_ = std::make_unique<host::ItemRecord>(items_, name_, text, host::decode_header(copy), std::move(groups),
                                                   out_dir_, format_);
        return check_output();
    }
    int32_t begin_segment(int32_t group, int32_t start_time) override {
        std::string problem;
        if (!item_ || !item_->begin_segment(group, start_time, problem)) return 1;
        return check_output();
    }
    int32_t write_samples(const float* values, int32_t channels, int32_t frames) override {
        std::string problem;
        const size_t bytes = 4 * static_cast<size_t>(channels) * static_cast<size_t>(frames);
        // The values are in this process's byte order; the files are little-endian.
        std::vector<std::byte> little(bytes);
        for (size_t i = 0; i < bytes / 4; ++i) {
            uint32_t bits = 0;
            std::memcpy(&bits, values + i, 4);
            for (size_t k = 0; k < 4; ++k) little[4 * i + k] = static_cast<std::byte>((bits >> (8 * k)) & 0xFF);
        }
        if (!item_ || !item_->write_frames(little, channels, frames, problem)) return 1;
        return check_output();
    }

private:
    int32_t check_output() {
        if (!item_->output_failed()) return 0;
        if (output_problem_.empty()) output_problem_ = item_->output_problem();
        return 1;
    }

    std::string out_dir_;
    host::SampleFormat format_;
    std::string name_;
    int32_t items_ = 0;
    std::unique_ptr<host::ItemRecord> item_;
    std::string output_problem_;
};

// Makes `dir` and removes the item files of an earlier run; none of them may be an input.
// -> nothing on success, otherwise why not
std::optional<std::string> prepare_folder(const std::string& dir, std::span<const std::string> inputs) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec)) && !fs::is_directory(fs::status(dir, ec)))
        return "exists and is not a folder";
    fs::create_directories(dir, ec);
    if (ec) return "cannot create the folder: " + ec.message();
    std::vector<fs::path> earlier;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (!orv::host::is_item_output(name, true)) continue;
        if (auto clash = input_clash(e.path().string(), inputs)) return e.path().string() + " " + *clash;
        earlier.push_back(e.path());
    }
    if (ec) return "cannot list the folder: " + ec.message();
    for (const fs::path& p : earlier) {
        if (!fs::remove(p, ec) && ec) return "cannot remove " + p.string() + " of an earlier run: " + ec.message();
    }
    return std::nullopt;
}

} // namespace

int run_export(std::span<char* const> args) {
    ParsedArgs parsed;
    if (const auto done = parse_command(command, args, options, help_text, parsed)) return *done;
    if (parsed.positional.empty()) return usage_error(command, "missing FILE");
    const std::string* out = parsed.value("out");
    if (out == nullptr || out->empty()) return usage_error(command, "missing --out DIR");
    host::SampleFormat format = host::SampleFormat::f32;
    if (const std::string* text = parsed.value("format")) {
        if (*text != "f32" && *text != "csv")
            return usage_error(command, "bad value for --format: '" + *text + "' (expected f32 or csv)");
        format = *text == "csv" ? host::SampleFormat::csv : host::SampleFormat::f32;
    }
    if (const auto problem = prepare_folder(*out, parsed.positional)) return file_error(command, *out, *problem);

    ExportHost host(*out, format);
    int status = exit_ok;
    for (const std::string& path : parsed.positional) {
        {
            // The same reasons as eh4 info for a file the conversion cannot use.
            Recording recording;
            if (const auto problem = load_recording(path, recording)) {
                status = file_error(command, path, *problem);
                continue;
            }
        }
        FileSource source;
        int64_t ticks = 0;
        if (!source.open(path.c_str()) || !platform::query_last_write_ticks(path.c_str(), ticks)) {
            status = file_error(command, path, "cannot be opened again for the conversion");
            continue;
        }
        std::array<char, text_chars> result_text{};
        host.start_file(path);
        const bool ok = convert_eh4_source(host, source, unix_time_from_ticks(ticks), result_text).ok();
        const auto item = host.finish_file(ok);
        if (!host.output_problem().empty()) {
            release_work_arrays();
            return file_error(command, *out, host.output_problem());
        }
        if (!ok || !item) {
            status = file_error(command, path, "the conversion failed");
            continue;
        }
        if (item->block_bytes() < source.size()) {
            print_error(command, path + ": exported only in part: the blocks hold " + std::to_string(item->block_bytes()) +
                                     " of the file's " + std::to_string(source.size()) + " bytes ('eh4 info " + path +
                                     "' tells what was left out and why)");
            status = exit_damaged;
        }
    }
    release_work_arrays();
    if (std::fflush(stdout) != 0) {
        print_error(command, "cannot write the output: " + system_reason(errno != 0 ? errno : EIO));
        return exit_bad_file;
    }
    return status;
}

} // namespace orv::eh4_tool
