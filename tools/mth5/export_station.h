// The MTH5 export of one station as a library call: EH4 recordings in, one MTH5 file out,
// each block the import sends to the host as one run, and a report of what became of every
// file. The command (eh4 mth5) only gathers the inputs, checks the output name and prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/mth5/channels.h"
#include "tools/lib/clipping.h"
#include "tools/lib/file_times.h"
#include "tools/lib/output_file.h"
#include "tools/lib/verdict.h"
#include "tools/mth5/mth5_writer.h"
#include "tools/mth5/station_metadata.h"

namespace orv::mth5 {

// How far an export has gone, for a progress line: files gone through (whatever became of
// them) and the bytes of the input files read, of all there are.
struct ExportProgress {
    size_t files_done = 0, files = 0;
    int64_t bytes_done = 0, bytes = 0;
};

// One station of a campaign: its metadata and its files.
struct StationInputs {
    StationMetadata station;
    std::vector<std::string> inputs;
};

struct ExportRequest {
    std::vector<std::string> inputs; // the files, in any order, as the import would be given them
    std::string output;              // the MTH5 file (narrow text); written beside it first, then renamed
    bool replace = false;            // an existing output may be replaced (--force)
    // Every file the command reads (the inputs, its tables): the output is never one of them.
    const tools::ReadFiles* reads = nullptr;
    StationMetadata station;         // the station; with `stations`, the survey's ids and texts
    // A whole campaign in one file: every station of the survey with its files, in this order
    // (then `inputs` is not used). A station none of whose files converts is left out.
    std::vector<StationInputs> stations;
    Calibration calibration;
    WriterSettings settings;
    // Called after each run written and after each file (after on_file); may be empty.
    std::function<void(const ExportProgress&)> progress;
};

struct FileResult {
    std::string path;
    size_t station = 0;              // its index in ExportRequest::stations
    tools::FileVerdict verdict;      // what the import does with the file
    int32_t file_time = 0;           // Unix seconds; 0 when the file has none the import takes
    int64_t runs = 0;                // runs written from the file
    // Runs that start in the same second and band as a run of another recording: their ids
    // take a letter for the "_" (20240501T120000bdec4); the first of them.
    int64_t lettered_runs = 0;
    std::string first_lettered;
    std::vector<std::string> time_warnings; // copied-time warnings for its last-write time
    // A recording given twice: the earlier input it repeats, and how (left out, nothing read).
    std::string repeats;
    bool same_file = false;          // one file by another name or link; else the same bytes (a copy)
    // Samples at the int16 limits in the runs written; nothing when none was read.
    std::optional<tools::Clipping> clipping;
};

struct ExportResult {
    std::vector<FileResult> files;   // in the order they were exported: by file time, then path
    int64_t runs = 0;
    std::vector<int64_t> station_runs; // per station of ExportRequest::stations
    int64_t samples = 0;             // per channel, over all runs
    int64_t data_bytes = 0;          // sample bytes read from the recordings
    // The output could not be made: nothing was left at its place but what was there before.
    std::optional<std::string> output_problem;
    bool written = false;            // the file is in place
};

// Exports the station. `on_file` is called after each file with its result. Each file's
// verdict is the tools library's (judge_file): files that do not convert (their path the
// plug-in could not be handed, too) and names the rule turns away are reported and left out;
// with none that converts, no file is written. A recording given more than once is exported
// once, from the first copy the plug-in can be handed at its path.
[[nodiscard]] ExportResult export_station(const ExportRequest& request,
                                          const std::function<void(const FileResult&)>& on_file);

// For each of `paths` (in the order they would be exported), the index of an earlier path it
// repeats, or -1: the same file by another name or link, or a file of the same bytes (a copy
// in another folder). Only files of equal size are compared: first their first 64 KiB, then,
// where those agree, every byte. `same_file[i]` says which of the two it is.
[[nodiscard]] std::vector<ptrdiff_t> find_repeats(std::span<const std::string> paths, std::vector<bool>& same_file);

// The station's comments that come from its metadata: the station id as given when mth5's
// name for it differs, and a turned layout with its compass bearing.
[[nodiscard]] std::vector<std::string> station_notes(const StationMetadata& station);

// A file's clipping as the station's comments and the command give it, in the survey's words:
// "clipped: Ex 2391 samples (4.9 %), Ey 659 (1.3 %) at the int16 limits".
[[nodiscard]] std::string clipped_text(const tools::Clipping& c);

// A path or name of the tools' text (UTF-8 on Windows, the system's bytes elsewhere) as the
// well-formed UTF-8 attributes take: a byte outside well-formed UTF-8 becomes U+FFFD.
[[nodiscard]] std::string utf8_or_replacement(std::string_view text);

} // namespace orv::mth5
