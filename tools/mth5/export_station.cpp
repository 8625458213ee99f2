// The MTH5 export of one station.
#include "tools/mth5/export_station.h"

#include <algorithm>
#include <map>
#include <cmath>
#include <cstdio>

#include "common/file_name.h"
#include "common/file_time.h"
#include "eh4/read_ahead.h"
#include "eh4/read_plan.h"
#include "tools/lib/clipping_text.h"
#include "tools/lib/file_access.h"
#include "tools/lib/native_path.h"
#include "tools/lib/output_file.h"
#include "tools/lib/path_text.h"
#include "tools/lib/recording.h"
#include "tools/lib/utf8.h"

namespace orv::mth5 {
namespace {

// The last-write time the import would take, or 0.
int32_t file_time_of(const std::string& path) {
    int64_t ticks = 0;
    return tools::last_write_ticks(path, ticks) ? unix_time_from_ticks(ticks) : 0;
}

// Channel k of every frame of a block's data part (channel fastest).
void split_channels(std::span<const int16_t> frames, int32_t channels, int32_t samples,
                    std::vector<std::vector<int16_t>>& out) {
    out.resize(static_cast<size_t>(channels));
    for (auto& c : out) c.resize(static_cast<size_t>(samples));
    const auto n = static_cast<size_t>(samples);
    const auto stride = static_cast<size_t>(channels);
    for (size_t k = 0; k < out.size(); ++k) {
        int16_t* dst = out[k].data();
        const int16_t* src = frames.data() + k;
        for (size_t s = 0; s < n; ++s, src += stride) dst[s] = *src;
    }
}

// `bytes` bytes of `file` from `offset` on into `buffer`. -> false when they cannot be read
bool read_part(tools::SourceFile& file, uint64_t offset, std::vector<std::byte>& buffer, size_t bytes) {
    buffer.resize(bytes);
    return file.read_at(offset, buffer);
}

// Whether `path` spells its file plainly: no "." part, no ".." after a named part and no
// doubled separator. Of two spellings of one file given at once, the plain one is kept.
bool is_plain_spelling(std::string_view path) {
    size_t start = 0;
    bool named = false;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !tools::is_path_separator(path[i])) continue;
        const std::string_view part = path.substr(start, i - start);
        if (part == "." || (part == ".." && named) || (part.empty() && start > 0 && i < path.size())) return false;
        named = named || (!part.empty() && part != "..");
        start = i + 1;
    }
    return true;
}

} // namespace

std::vector<ptrdiff_t> find_repeats(std::span<const std::string> paths, std::vector<bool>& same_file) {
    std::vector<ptrdiff_t> repeats(paths.size(), -1);
    same_file.assign(paths.size(), false);
    // Candidates: equal sizes, then equal first bytes.
    constexpr size_t prefix_bytes = 64 * 1024;
    std::map<int64_t, std::vector<size_t>> by_size;
    for (size_t i = 0; i < paths.size(); ++i) {
        const tools::PathInfo info = tools::path_info(paths[i]);
        if (info.kind == tools::PathKind::file) by_size[info.size].push_back(i);
    }
    std::vector<std::byte> a, b;
    for (const auto& [size, group] : by_size) {
        if (group.size() < 2) continue;
        std::map<uint64_t, std::vector<size_t>> by_prefix; // by a hash of the first bytes (FNV-1a)
        const auto prefix_size = static_cast<size_t>(std::min<int64_t>(size, prefix_bytes));
        for (const size_t i : group) {
            tools::SourceFile file;
            if (!file.open(paths[i]) || !read_part(file, 0, a, prefix_size)) continue; // its own verdict says why
            uint64_t hash = 14695981039346656037ull;
            for (const std::byte v : a) hash = (hash ^ std::to_integer<uint64_t>(v)) * 1099511628211ull;
            by_prefix[hash].push_back(i);
        }
        for (const auto& [hash, candidates] : by_prefix) {
            std::vector<size_t> kept; // the first of each recording
            for (const size_t i : candidates) {
                for (const size_t k : kept) {
                    if (tools::same_file(paths[k], paths[i])) {
                        repeats[i] = static_cast<ptrdiff_t>(k);
                        same_file[i] = true;
                        break;
                    }
                    // Another file of the same first bytes: every byte decides.
                    tools::SourceFile x, y;
                    bool equal = x.open(paths[k]) && y.open(paths[i]);
                    constexpr size_t step = 1 << 20;
                    for (int64_t at = 0; equal && at < size; at += step) {
                        const auto n = static_cast<size_t>(std::min<int64_t>(size - at, step));
                        equal = read_part(x, static_cast<uint64_t>(at), a, n) &&
                                read_part(y, static_cast<uint64_t>(at), b, n) && a == b;
                    }
                    if (equal) {
                        repeats[i] = static_cast<ptrdiff_t>(k);
                        break;
                    }
                }
                if (repeats[i] < 0) kept.push_back(i);
            }
        }
    }
    return repeats;
}

std::vector<std::string> station_notes(const StationMetadata& station) {
    std::vector<std::string> notes;
    if (!station.station_given.empty() && station.station_given != station.station)
        notes.push_back("station id given as '" + station.station_given + "', written " + station.station +
                        " as mth5 names it");
    if (std::fmod(station.azimuth, 360.0) != 0.0) {
        const auto number = [](double v) {
            char text[32];
            std::snprintf(text, sizeof text, "%.10g", v);
            return std::string(text);
        };
        const auto degrees = [&](double v) {
            v = std::fmod(v, 360.0);
            return number((v < 0.0 ? v + 360.0 : v) + 0.0); // -0 as 0
        };
        notes.push_back("layout turned " + degrees(station.azimuth) +
                        " degrees east of geographic north: ex and hx at " + degrees(station.azimuth) +
                        ", ey and hy at " + degrees(station.azimuth + 90.0) + "; with the declination given (" +
                        number(station.declination) + " east), a compass reads ex at " +
                        degrees(station.azimuth - station.declination) + " from magnetic north");
    }
    return notes;
}

std::string clipped_text(const tools::Clipping& c) {
    return "clipped: " + tools::clipped_channels_text(c) + " at the int16 limits";
}

std::string utf8_or_replacement(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const size_t n = tools::utf8_sequence(text, c);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out += text.substr(0, n);
            text.remove_prefix(n);
        }
    }
    return out;
}

ExportResult export_station(const ExportRequest& request, const std::function<void(const FileResult&)>& on_file) {
    ExportResult result;
    result.station_runs.assign(request.stations.size(), 0);
    // Station by station; a station's files in time order, as their runs follow one another;
    // ties and files without a time by path.
    struct Input {
        std::string path;
        int32_t time;
        int64_t size; // bytes, for the progress; 0 when it is no file
        size_t station;
    };
    std::vector<Input> inputs;
    ExportProgress progress;
    const bool campaign = !request.stations.empty();
    const auto add_input = [&](const std::string& p, size_t station) {
        inputs.push_back({p, file_time_of(p), std::max<int64_t>(tools::path_info(p).size, 0), station});
        progress.bytes += inputs.back().size;
    };
    if (!campaign)
        for (const std::string& p : request.inputs) add_input(p, 0);
    for (size_t k = 0; k < request.stations.size(); ++k)
        for (const std::string& p : request.stations[k].inputs) add_input(p, k);
    progress.files = inputs.size();
    int64_t bytes_before = 0; // of the files gone through
    // Within a file, the bytes up to the end of the block just written; a file gone through counts
    // whole, whatever was read of it.
    const auto report = [&](size_t files_done, int64_t bytes_done) {
        progress.files_done = files_done;
        progress.bytes_done = std::min(bytes_done, progress.bytes);
        if (request.progress) request.progress(progress);
    };
    std::stable_sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) {
        if (a.station != b.station) return a.station < b.station;
        if ((a.time > 0) != (b.time > 0)) return a.time > 0;
        if (a.time != b.time) return a.time < b.time;
        if (const bool plain = is_plain_spelling(a.path); plain != is_plain_spelling(b.path)) return plain;
        return a.path < b.path;
    });

    // A recording given twice, or a copy of it, is exported once: the first in that order.
    std::vector<std::string> named;
    std::vector<size_t> named_at;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& p = inputs[i].path;
        if (!is_eh4_file_name(std::span<const char>(p.data(), p.size()))) continue;
        named.push_back(p);
        named_at.push_back(i);
    }
    std::vector<bool> same_file;
    const std::vector<ptrdiff_t> repeat_of = find_repeats(named, same_file);
    std::vector<ptrdiff_t> repeats(inputs.size(), -1);
    std::vector<bool> same(inputs.size(), false);
    for (size_t n = 0; n < named.size(); ++n) {
        if (repeat_of[n] < 0) continue;
        repeats[named_at[n]] = static_cast<ptrdiff_t>(named_at[static_cast<size_t>(repeat_of[n])]);
        same[named_at[n]] = same_file[n];
    }

    // Copied-time warnings over each station's files the import would take by name, each
    // recording once.
    std::vector<std::vector<std::string>> warnings(inputs.size());
    for (size_t first = 0, end = 0; first < inputs.size(); first = end) {
        for (end = first; end < inputs.size() && inputs[end].station == inputs[first].station;) ++end;
        // The spans are not known before the files are read: the future and far tests apply.
        std::vector<tools::TimedFile> times;
        std::vector<size_t> timed;
        for (size_t i = first; i < end; ++i) {
            const std::string& p = inputs[i].path;
            if (inputs[i].time > 0 && repeats[i] < 0 && is_eh4_file_name(std::span<const char>(p.data(), p.size()))) {
                times.push_back({inputs[i].time, 0.0, 0});
                timed.push_back(i);
            }
        }
        for (const tools::FileTimeWarning& w : tools::check_file_times(times, request.settings.now))
            warnings[timed[w.file]].push_back(w.reason);
    }

    tools::OutputPath output;
    Mth5Writer writer(request.station, request.settings);
    bool opened = false;
    std::vector<std::string> station_comments = station_notes(request.station);
    size_t current_station = 0;
    if (campaign) {
        (void)writer.next_station({}, request.stations[0].station); // the survey's metadata had no runs
        station_comments = station_notes(request.stations[0].station);
    }
    std::vector<int16_t> data;
    std::vector<std::byte> window(long_read_bytes); // read ahead over records close together
    std::vector<std::vector<int16_t>> channels;

    // For the first of each recording: the copy exported, when one was. Where the plug-in could
    // not be handed the first at its path, the next copy is judged where it lies instead.
    std::vector<ptrdiff_t> exported_as(inputs.size(), -1);
    std::vector<bool> path_left_out(inputs.size(), false);

    for (size_t i = 0; i < inputs.size() && !result.output_problem; ++i) {
        if (inputs[i].station != current_station) {
            // The station before it is complete: its group is written now.
            current_station = inputs[i].station;
            const StationMetadata& next = request.stations[current_station].station;
            if (!writer.next_station(station_comments, next)) {
                result.output_problem = writer.error();
                break;
            }
            station_comments = station_notes(next);
        }
        FileResult file;
        file.path = inputs[i].path;
        file.station = inputs[i].station;
        file.time_warnings = warnings[i];
        const size_t first = repeats[i] >= 0 ? static_cast<size_t>(repeats[i]) : i;
        if (repeats[i] >= 0 && (exported_as[first] >= 0 || !path_left_out[first])) {
            const size_t kept = exported_as[first] >= 0 ? static_cast<size_t>(exported_as[first]) : first;
            file.repeats = inputs[kept].path;
            file.same_file = same[i] && (kept == first || same[kept]);
            station_comments.push_back(utf8_or_replacement(file.path) + ": left out, " +
                                       (file.same_file ? "the same file as " : "the same bytes as ") +
                                       utf8_or_replacement(file.repeats));
            result.files.push_back(file);
            if (on_file) on_file(result.files.back());
            bytes_before += inputs[i].size;
            report(i + 1, bytes_before);
            continue;
        }
        // The tools library's verdict, whole: the name rule, the path, the load and the scan.
        tools::Recording recording;
        file.verdict = tools::judge_file(file.path, recording);
        if (recording.source.is_open()) file.file_time = recording.file_time;
        if (file.verdict.converts()) exported_as[first] = static_cast<ptrdiff_t>(i);
        else if (file.verdict.path_problem) path_left_out[first] = true;
        const std::string shown = utf8_or_replacement(file.path);
        if (file.verdict.kind == tools::VerdictKind::not_converted)
            station_comments.push_back(shown + ": left out, the import does not convert it: " +
                                       utf8_or_replacement(file.verdict.reason));
        if (file.verdict.converts()) {
            if (!opened) {
                opened = true;
                const tools::OutputRules rules{request.reads, request.replace, false};
                // The writer creates the temporary file itself, exclusively: the file it
                // writes is the one made for this run.
                const auto create = [&](const std::string& temporary) {
                    if (writer.open(tools::path_from_text(temporary))) return tools::OutputPath::Create::created;
                    return writer.name_taken() ? tools::OutputPath::Create::name_taken
                                               : tools::OutputPath::Create::failed;
                };
                if (const auto problem = output.open(request.output, rules, create))
                    result.output_problem = problem->empty() ? writer.error() : *problem;
            }
            if (file.verdict.kind == tools::VerdictKind::damaged)
                station_comments.push_back(shown + ": only what the import sends to the host: " +
                                           utf8_or_replacement(tools::verdict_text(file.verdict)));
            for (const std::string& w : file.time_warnings)
                station_comments.push_back(shown + ": its last-write time, the start of its first run, is " + w);
            const std::string timing = "the recording holds no clock: block 1 of " + shown +
                                       " starts at the file's last-write time, " + mt_time(file.file_time) +
                                       ", and each later block 1 to 2 s after the end of the block before it, as the "
                                       "import places them";
            const FileScan& scan = recording.scan;
            file.clipping = tools::Clipping(scan.dataset_channels);
            ReadAhead reader(recording.source, scan.file_size, window);
            const std::span<const BlockEntry> blocks = scan.blocks();
            for (size_t b = 0; b < blocks.size() && !result.output_problem; ++b) {
                if (tools::stop_requested()) {
                    // Windows' console stop: the file is let go of and removed below.
                    result.output_problem = std::string(tools::stopped_text);
                    break;
                }
                const BlockEntry& block = blocks[b];
                if (block.channel_count != scan.dataset_channels) continue; // passed over: never sent
                const size_t bytes = 2 * static_cast<size_t>(block.channel_count) * block.sample_count;
                // Little-endian int16 counts, this machine's order, read straight into their array.
                data.resize(bytes / 2);
                // As the scan reads headers: small records through the window, a long one alone.
                const auto miss = static_cast<int64_t>(record_header_bytes + bytes) > window_stride_limit
                                      ? ReadAhead::Miss::read_alone
                                      : ReadAhead::Miss::refill;
                if (!reader.read(block.data_offset, std::as_writable_bytes(std::span(data)), miss)) {
                    file.verdict.kind = tools::VerdictKind::not_converted;
                    file.verdict.reason = "block " + std::to_string(b + 1) +
                                          " cannot be read (the file changed, or the disk failed); its runs before "
                                          "that block are in the MTH5 file";
                    station_comments.push_back(shown + ": " + file.verdict.reason);
                    break;
                }
                split_channels(data, block.channel_count, block.sample_count, channels);
                // Samples at the int16 limits, counted as eh4 info counts them: per run, and over
                // the file's runs.
                tools::Clipping clipping(block.channel_count);
                clipping.add(data);
                const std::vector<ChannelPlan> plans = describe_channels(
                    block, request.calibration,
                    campaign ? request.stations[current_station].station.azimuth : request.station.azimuth);
                RunInput run;
                run.start_time = block.start_time;
                run.rate_code = block.rate_code;
                run.sample_count = block.sample_count;
                run.channels = plans;
                run.samples = channels;
                run.clipping = clipping.channels;
                run.comments = shown + ", block " + std::to_string(b + 1) + " of " + std::to_string(blocks.size()) +
                               ", record at offset " +
                               std::to_string(block.data_offset - static_cast<int64_t>(record_header_bytes));
                run.timing_comments = timing;
                std::string id;
                if (!writer.add_run(run, id)) {
                    result.output_problem = writer.error();
                    break;
                }
                if (id != run_id(block.start_time, block.rate_code)) {
                    // Another recording (not a copy: those are left out) has a block of this
                    // start and band; both are kept, told apart by the letter.
                    station_comments.push_back(shown + ", block " + std::to_string(b + 1) +
                                               ": starts in the same second and band as a run of another recording, "
                                               "written as run " + id);
                    if (file.lettered_runs++ == 0) file.first_lettered = id;
                }
                ++file.runs;
                file.clipping->add(clipping);
                result.samples += block.sample_count;
                result.data_bytes += static_cast<int64_t>(bytes);
                report(i, bytes_before + std::min(inputs[i].size, block.data_offset + static_cast<int64_t>(bytes)));
            }
            result.runs += file.runs;
            if (file.clipping->any())
                station_comments.push_back(shown + ": " + clipped_text(*file.clipping));
            if (campaign) result.station_runs[current_station] += file.runs;
        }
        result.files.push_back(file);
        if (on_file) on_file(result.files.back());
        bytes_before += inputs[i].size;
        report(i + 1, bytes_before);
    }

    if (!opened || result.output_problem) {
        if (opened) {
            (void)writer.finish(station_comments);
            output.discard();
        }
        return result;
    }
    if (!writer.finish(station_comments)) {
        result.output_problem = writer.error();
        output.discard();
        return result;
    }
    if (const auto problem = output.commit()) {
        result.output_problem = *problem;
        return result;
    }
    result.written = true;
    return result;
}

} // namespace orv::mth5
