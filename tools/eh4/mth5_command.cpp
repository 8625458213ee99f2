// eh4 mth5: the recordings of one station as one MTH5 file for the open MT processing codes.
// Parses the options, gathers the files, checks the output name, calls the MTH5 library and
// prints what became of every file.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tools/eh4/calibration_options.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/eh4/input_files.h"
#include "tools/lib/native_path.h"
#include "common/file_name.h"
#include "tools/lib/file_access.h"
#include "tools/lib/output_file.h"
#include "tools/lib/path_text.h"
#include "tools/lib/progress.h"
#include "tools/mth5/export_station.h"

namespace orv::eh4_tool {
namespace {

constexpr std::string_view command = "mth5";

constexpr const char* help_text =
    "usage: eh4 mth5 PATH... -o STATION.h5 --survey ID --station ID --latitude DEG --longitude DEG\n"
    "                --elevation M --declination DEG [options]\n"
    "       eh4 mth5 FOLDER --recursive --stations TABLE --survey ID -o SURVEY.h5 [options]\n"
    "\n"
    "Writes the recordings of one station (files, or every file of the folders given) as one\n"
    "MTH5 file, version 0.2.0, for the open MT processing codes (Aurora, mtpy-v2): one run per\n"
    "block the import sends to the host, named by its start and band (20240501T120000_dec4),\n"
    "with the channels ex, ey, hx, hy as counts. The filters under the survey's Filters group\n"
    "describe the way from the physical quantity to the counts: for E the dipole (mV/km to mV),\n"
    "the E gain and the converter (mV to counts); for H the coil response when one is given\n"
    "(nT to mV), the H gain and the converter. Start times are the import's: the file's\n"
    "last-write time for block 1, the recording has no clock.\n"
    "\n"
    "What the recordings lack (required, here or in the --metadata file):\n"
    "  --survey ID          survey id          --station ID        station id\n"
    "  --latitude DEG       WGS84 latitude     --longitude DEG     WGS84 longitude\n"
    "  --elevation M        metres             --declination DEG   magnetic declination, east +\n"
    "Ids are written as mth5 names them: each blank becomes _, commas are dropped (\"Alps 2024\"\n"
    "is Alps_2024); what is left must be ASCII letters, digits and _, or the id is refused.\n"
    "Optional texts: --project, --geographic-name, --acquired-by, --comments.\n"
    "  --azimuth DEG        the layout turned DEG degrees east of geographic north (-360 .. 360,\n"
    "                       default 0): ex and hx at DEG, ey and hy at DEG + 90\n"
    "  --metadata FILE      key = value lines (survey = S1, latitude = 47.5, geographic_name = ...);\n"
    "                       options given on the command line take precedence\n"
    "\n"
    "  --stations TABLE     a whole campaign in one file: TABLE is CSV (UTF-8, a header row) with\n"
    "                       the columns folder,station,latitude,longitude,elevation,declination\n"
    "                       and optionally geographic_name,acquired_by,comments,azimuth; each row's\n"
    "                       folder, inside FOLDER, is one station with the recordings in it (and in\n"
    "                       its folders). A folder of recordings no row names, a row whose folder\n"
    "                       holds none, a station or folder named twice and a bad value are errors\n"
    "                       that name them; nothing is written then\n"
    "  -o, --out FILE       the MTH5 file to write (written beside it first, then renamed)\n"
    "  --force              replace an existing FILE (never a file read: an input, --coil,\n"
    "                       --coil-hx, --coil-hy, --metadata, --stations; nor a file named\n"
    "                       like a recording, Y*.<digits>)\n"
    "  --recursive          also look into the folders inside each folder\n"
    "  --scale MV           millivolts at the converter input per count (default 0.30517578125)\n"
    "  --coil FILE          coil response table for hx and hy: lines of frequency (Hz),\n"
    "                       amplitude (mV/nT), phase (degrees); --coil-hx, --coil-hy for each\n"
    "  --compress N         deflate level 1-9 with the byte shuffle (default: none)\n"
    "\n"
    "A damaged file gives exactly the blocks the import sends (the station's comments give its\n"
    "verdict: what was left out and why); a file that does not convert is listed and left out;\n"
    "names the import turns away are listed apart. File times that cannot be the recorder's (in\n"
    "the future, or more than 30 days from the median time of the station's files) are warned\n"
    "about; they change nothing. So are files with samples at the int16 limits (-32768, 32767), where a\n"
    "saturated input leaves them: each such channel of a run gives their count and share in its\n"
    "data_quality.warnings, and the station's comments name the file.\n"
    "Progress (files and bytes done) is shown on stderr when it is a terminal.\n"
    "Exit codes: 0 every file exported whole (clean); 1 bad command line or missing metadata; 2 some\n"
    "file not converted, a path that gave no file, or an output that cannot be written; otherwise\n"
    "3 some file damaged.\n";

const OptionSpec options[] = {
    {"out", true, 'o'},   {"force"},           {"recursive"},        {"metadata", true},
    {"survey", true},     {"station", true},   {"latitude", true},   {"longitude", true},
    {"elevation", true},  {"declination", true}, {"project", true},  {"geographic-name", true},
    {"acquired-by", true}, {"comments", true}, {"scale", true},      {"coil", true},
    {"coil-hx", true},    {"coil-hy", true},   {"compress", true},   {"azimuth", true},
    {"stations", true},
};


// The names of `path` after `top`, without "." and empty ones: the folders inside `top` and
// last the file's own name.
std::vector<std::string> parts_below(const std::string& top, const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    const std::string_view rest = std::string_view(path).substr(path.compare(0, top.size(), top) == 0 ? top.size() : 0);
    for (const char c : rest) {
        if (!tools::is_path_separator(c)) {
            part += c;
            continue;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Each file found in the campaign's folder `top` goes to the station whose folder holds it
// (the deepest, where one lies inside another). A folder of recordings that no row names and
// a row whose folder holds no recordings are errors. -> nothing, or the problem
std::optional<std::string> assign_to_stations(const std::string& top, const std::vector<std::string>& found,
                                              const std::vector<mth5::StationRow>& rows, const std::string& table,
                                              std::vector<mth5::StationInputs>& stations) {
    stations.clear();
    for (const mth5::StationRow& row : rows) stations.push_back({row.station, {}});
    std::vector<size_t> recordings(rows.size(), 0);
    std::vector<std::string> unnamed; // folders of recordings no row names
    for (const std::string& path : found) {
        const std::vector<std::string> parts = parts_below(top, path);
        if (parts.empty()) continue;
        std::optional<size_t> best;
        for (size_t k = 0; k < rows.size(); ++k) {
            const auto& folder = rows[k].folder_parts;
            if (folder.size() < parts.size() && std::equal(folder.begin(), folder.end(), parts.begin()) &&
                (!best || folder.size() > rows[*best].folder_parts.size()))
                best = k;
        }
        const bool recording = is_eh4_file_name(std::span<const char>(path.data(), path.size()));
        if (best) {
            stations[*best].inputs.push_back(path);
            recordings[*best] += recording ? 1 : 0;
        } else if (recording) {
            std::string folder = top;
            for (size_t i = 0; i + 1 < parts.size(); ++i) folder = tools::join_path(folder, parts[i]);
            if (std::find(unnamed.begin(), unnamed.end(), folder) == unnamed.end()) unnamed.push_back(folder);
        }
    }
    if (!unnamed.empty()) {
        std::string list;
        for (size_t i = 0; i < unnamed.size() && i < 5; ++i) list += (i ? ", " : "") + printable(unnamed[i]);
        if (unnamed.size() > 5) list += " and " + std::to_string(unnamed.size() - 5) + " more";
        return std::string(unnamed.size() == 1 ? "a folder holds" : "folders hold") +
               " recordings that no row of " + table + " names: " + list;
    }
    for (size_t k = 0; k < rows.size(); ++k) {
        if (recordings[k] > 0) continue;
        const std::string folder = tools::join_path(top, rows[k].folder);
        const PathKind kind = path_info(folder).kind;
        return "line " + std::to_string(rows[k].line) + " of " + table + ": the folder " + printable(folder) +
               (kind == PathKind::missing  ? " does not exist"
                : kind != PathKind::folder ? " is not a folder"
                                           : " holds no recordings") +
               " (station " + printable(rows[k].station.station) + ")";
    }
    return std::nullopt;
}

const char* platform_name() noexcept {
#ifdef _WIN32
    return sizeof(void*) == 4 ? "Windows i686" : "Windows x86_64";
#else
    return sizeof(void*) == 4 ? "Linux i686" : "Linux x86_64";
#endif
}

} // namespace

int run_mth5(std::span<char* const> args) {
    ParsedArgs parsed;
    if (const auto done = parse_command(command, args, options, help_text, parsed)) return *done;
    if (parsed.positional.empty()) return usage_error(command, "missing PATH (a file or a folder)");
    const std::string* out = parsed.value("out");
    if (out == nullptr || out->empty()) return usage_error(command, "missing -o STATION.h5");

    mth5::MetadataValues values;
    if (const std::string* file = parsed.value("metadata")) {
        std::string text;
        if (const auto problem = read_text_file(*file, text)) return file_error(command, *file, *problem);
        if (const auto problem = values.read_file_text(text))
            return usage_error(command, "--metadata " + printable(*file) + ": " + *problem);
    }
    for (const auto& keys : {std::span<const std::string_view>(mth5::required_keys),
                             std::span<const std::string_view>(mth5::optional_keys)})
        for (const std::string_view key : keys)
            if (const std::string* v = parsed.value(mth5::option_of(key).substr(2))) values.set(key, *v);
    mth5::ExportRequest request;
    const std::string* table = parsed.value("stations");
    std::vector<mth5::StationRow> rows;
    if (table == nullptr) {
        if (const auto problem = values.resolve(request.station)) return usage_error(command, *problem);
    } else {
        // A campaign: the stations come from the table, the survey's id and texts from here.
        for (const std::string_view key : mth5::table_columns)
            if (key != "folder" && values.get(key) != nullptr)
                return usage_error(command, mth5::option_of(key) + " is given per station with --stations (its " +
                                                std::string(key) + " column), not for the survey");
        if (parsed.positional.size() != 1 || path_info(parsed.positional[0]).kind != PathKind::folder)
            return usage_error(command, "--stations takes one FOLDER, the campaign's, whose folders the table names");
        std::string text;
        if (const auto problem = read_text_file(*table, text)) return file_error(command, *table, *problem);
        if (const auto problem = mth5::read_station_table(text, printable(*table), values, rows))
            return usage_error(command, "--stations " + *problem);
        request.station = rows[0].station;
        // The survey's own texts are the ones given here, not the first row's.
        for (const auto& [key, field] : {std::pair{"geographic_name", &mth5::StationMetadata::geographic_name},
                                         std::pair{"acquired_by", &mth5::StationMetadata::acquired_by},
                                         std::pair{"comments", &mth5::StationMetadata::comments}})
            request.station.*field = values.get(key) ? *values.get(key) : std::string();
    }
    if (request.station.survey_given != request.station.survey)
        std::printf("survey id '%s' is written %s, as mth5 names it\n", printable(request.station.survey_given).c_str(),
                    printable(request.station.survey).c_str());
    for (const mth5::StationMetadata* st : [&] {
             std::vector<const mth5::StationMetadata*> all;
             if (rows.empty()) all.push_back(&request.station);
             for (const mth5::StationRow& row : rows) all.push_back(&row.station);
             return all;
         }())
        if (st->station_given != st->station)
            std::printf("station id '%s' is written %s, as mth5 names it\n", printable(st->station_given).c_str(),
                        printable(st->station).c_str());

    if (const auto done = read_scale_option(command, parsed, request.calibration)) return *done;
    mth5::CoilTable coil_hx, coil_hy;
    if (const auto done = read_coil_options(command, parsed, coil_hx, coil_hy, request.calibration)) return *done;
    if (const std::string* level = parsed.value("compress")) {
        const auto v = parse_integer(*level, 1, 9);
        if (!v) return usage_error(command, "bad value for --compress: '" + *level + "' (expected 1 to 9)");
        request.settings.deflate_level = static_cast<int>(*v);
    }

    // The files: those named first, then those found in the folders; for a campaign each
    // station's from its folder.
    std::vector<std::string> notes;
    if (table != nullptr) {
        std::vector<std::string> found;
        gather_folder(parsed.positional[0], true, found, notes);
        if (const auto problem = assign_to_stations(parsed.positional[0], found, rows, printable(*table), request.stations))
            return usage_error(command, *problem);
        for (const mth5::StationInputs& st : request.stations)
            request.inputs.insert(request.inputs.end(), st.inputs.begin(), st.inputs.end());
    }
    for (const std::string& arg : table != nullptr ? std::vector<std::string>() : parsed.positional) {
        const PathInfo info = path_info(arg);
        if (info.kind == PathKind::folder) continue;
        if (info.name_exists) request.inputs.push_back(arg);
        else notes.push_back(arg + ": no such file or folder");
    }
    if (table == nullptr)
        for (const std::string& arg : parsed.positional)
            if (path_info(arg).kind == PathKind::folder) gather_folder(arg, parsed.has("recursive"), request.inputs, notes);

    // The output: never a file the command reads (an input, a table, the metadata) or a name
    // the import takes for a recording, and an existing file only with --force; refused before
    // any file is read.
    ReadFiles reads(request.inputs);
    for (const auto& [option, what] : {std::pair<const char*, const char*>{"coil", "the --coil table"},
                                       {"coil-hx", "the --coil-hx table"},
                                       {"coil-hy", "the --coil-hy table"},
                                       {"metadata", "the --metadata file"}})
        if (const std::string* file = parsed.value(option)) reads.add(*file, what);
    if (table != nullptr) reads.add(*table, "the --stations table");
    request.reads = &reads;
    request.output = *out;
    request.replace = parsed.has("force");
    if (const auto refusal = output_refusal(*out, OutputRules{&reads, request.replace, false}))
        return file_error(command, *out, *refusal);
    // A folder it cannot write in (missing, read-only, a file) is said before any file is read:
    // a file made there now, and removed, stands for the one written at the end.
    {
        tools::OutputFile probe;
        if (const auto problem = probe.open(*out, OutputRules{&reads, request.replace, false}))
            return file_error(command, *out, *problem + "; nothing read, nothing written");
        probe.discard();
    }
    for (const std::string& note : notes) print_error(command, printable(note));
    if (request.inputs.empty()) {
        print_error(command, "no files to export: nothing written");
        return exit_bad_file;
    }

    request.settings.platform = platform_name();
    request.settings.now = now_unix_seconds();
#ifdef ORV_MTH5_LIBRARY_ORACLE
    // The tests' build of eh4 that writes every object through the HDF5 library, the oracle
    // the encoder's files are compared with.
    request.settings.library_oracle = true;
#endif
    int status = notes.empty() ? exit_ok : exit_bad_file;
    std::vector<const mth5::FileResult*> refused;
    bool warned = false;
    // Files and bytes done on stderr, where it is a terminal; taken away for each message.
    std::optional<ProgressLine> progress;
    request.progress = [&](const mth5::ExportProgress& p) {
        if (!progress) progress.emplace(command, p.files, p.bytes);
        progress->step(p.files_done, p.bytes_done);
    };
    const auto on_file = [&](const mth5::FileResult& f) {
        if (!f.repeats.empty()) return; // listed at the end
        if (progress) progress->clear();
        const std::string name = printable(f.path);
        switch (f.verdict.kind) {
        case VerdictKind::clean:
            std::printf("%s: %lld run%s\n", name.c_str(), static_cast<long long>(f.runs), f.runs == 1 ? "" : "s");
            break;
        case VerdictKind::damaged:
            std::printf("%s: %lld run%s, %s\n", name.c_str(), static_cast<long long>(f.runs), f.runs == 1 ? "" : "s",
                        printable(verdict_text(f.verdict)).c_str());
            break;
        case VerdictKind::not_converted:
            print_error(command, name + ": not converted, left out: " + f.verdict.reason);
            break;
        case VerdictKind::name_refused: break;
        }
        if (f.lettered_runs > 0)
            print_error(command, "warning: " + name + ": " + std::to_string(f.lettered_runs) + " of its runs start" +
                                     (f.lettered_runs == 1 ? "s" : "") +
                                     " in the same second and band as runs of another recording (not a copy of it): "
                                     "kept, their ids with a letter for the _ (" + f.first_lettered + ")");
        if (f.verdict.kind != VerdictKind::name_refused) status = worse_status(status, status_of(f.verdict));
        // Clipping is said, as the survey says it, and leaves the exit status alone.
        if (f.clipping && f.clipping->any()) print_error(command, "warning: " + name + ": " + mth5::clipped_text(*f.clipping));
        for (const std::string& w : f.time_warnings) {
            print_error(command, "warning: " + name + ": its last-write time (the start of its first run) is " + w);
            warned = true;
        }
    };
    const mth5::ExportResult result = mth5::export_station(request, on_file);
    progress.reset();
    std::vector<const mth5::FileResult*> repeated;
    for (const mth5::FileResult& f : result.files) {
        if (!f.repeats.empty()) repeated.push_back(&f);
        else if (f.verdict.kind == VerdictKind::name_refused) refused.push_back(&f);
    }
    if (!repeated.empty()) {
        std::printf("given twice (%zu): exported once, these left out\n", repeated.size());
        for (const mth5::FileResult* f : repeated)
            std::printf("  %s: %s %s\n", printable(f->path).c_str(), f->same_file ? "the same file as" : "the same bytes as",
                        printable(f->repeats).c_str());
    }
    if (!refused.empty()) {
        std::printf("not taken by name (%zu): the import turns these away before opening them\n", refused.size());
        for (const mth5::FileResult* f : refused) std::printf("  %s\n", printable(f->path).c_str());
    }
    if (warned) print_error(command, std::string("warning: ") + tools::file_time_advice());
    if (result.output_problem) {
        std::fflush(stdout);
        return file_error(command, *out, *result.output_problem + "; nothing written");
    }
    if (!result.written) {
        std::fflush(stdout);
        print_error(command, "no file converts: nothing written");
        return exit_bad_file;
    }
    size_t exported = 0;
    for (const mth5::FileResult& f : result.files) exported += f.runs > 0 ? 1 : 0;
    if (!rows.empty()) {
        size_t written = 0;
        for (size_t k = 0; k < rows.size(); ++k) {
            if (result.station_runs[k] > 0) {
                ++written;
                continue;
            }
            print_error(command, "station " + printable(rows[k].station.station) + " (" + printable(rows[k].folder) +
                                     "): no file converts: left out of the survey");
            status = worse_status(status, exit_bad_file);
        }
        std::printf("wrote %s: survey %s, %zu station%s, %lld runs from %zu file%s, %lld samples per channel\n",
                    printable(*out).c_str(), printable(request.station.survey).c_str(), written,
                    written == 1 ? "" : "s", static_cast<long long>(result.runs), exported, exported == 1 ? "" : "s",
                    static_cast<long long>(result.samples));
    } else
    std::printf("wrote %s: station %s of survey %s, %lld runs from %zu file%s, %lld samples per channel\n",
                printable(*out).c_str(), printable(request.station.station).c_str(),
                printable(request.station.survey).c_str(), static_cast<long long>(result.runs), exported,
                exported == 1 ? "" : "s", static_cast<long long>(result.samples));
    if (std::fflush(stdout) != 0) {
        print_error(command, "cannot write the output");
        return exit_bad_file;
    }
    return status;
}

} // namespace orv::eh4_tool
