// An MTH5 file (version 0.2.0) of one station, written run by run:
//
//   /                                   file.type "MTH5", file.version "0.2.0", data_level, ...
//   /Experiment                         mth5_type "Experiment"
//     Reports/  Standards/summary       the attributes this file uses, with units
//     Surveys/<survey>                  survey metadata
//       Filters/coefficient/<name>      constant stages: name, type, units_in, units_out, gain
//       Filters/fap/<name>/fap_table    coil responses: frequency, amplitude, phase (radians)
//       Filters/fir, time_delay, zpk    empty
//       Reports/
//       Stations/<station>              station metadata, Transfer_Functions/, Fourier_Coefficients/
//         <run>                         one per block: sample_rate, time_period, timing
//           ex, ey, hx, hy [, ch5 ...]  int16 counts, chunked, with filter.name / filter.applied
//     channel_summary                   one row per channel, with object references
//     tf_summary                        empty
//
// Every text attribute is a variable-length UTF-8 string, as h5py writes a Python str. Memory
// stays bounded: the caller hands one block at a time and the summary rows go out in batches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tools/mth5/channels.h"
#include "tools/mth5/hdf5_file.h"
#include "tools/mth5/station_metadata.h"

namespace orv::mth5 {

// The version of the project, as the DLL's version resource gives it ("1.0.0.1").
[[nodiscard]] const char* eh4_version() noexcept;

struct WriterSettings {
    int deflate_level = 0;          // 0: stored plain; 1 .. 9 with the byte shuffle
    std::string software_version = eh4_version(); // of eh4
    std::string platform;           // "Linux x86_64", "Windows i686"
    int64_t now = 0;                // Unix seconds, for file.access.time
};

// One block as a run.
struct RunInput {
    int32_t start_time = 0;           // Unix seconds, the block start the import gives the host
    int32_t rate_code = 0;
    int32_t sample_count = 0;
    std::span<const ChannelPlan> channels;
    std::span<const std::vector<int16_t>> samples; // per channel, sample_count each
    std::string comments;             // where the block comes from
    std::string timing_comments;      // how its start time was had
};

class Mth5Writer {
public:
    Mth5Writer(StationMetadata station, WriterSettings settings);
    ~Mth5Writer();
    Mth5Writer(const Mth5Writer&) = delete;
    Mth5Writer& operator=(const Mth5Writer&) = delete;

    // Creates the file and its fixed groups. -> false on failure (see error())
    bool open(const std::filesystem::path& path);
    // Adds one run; its id is returned in `id`. -> false on failure
    bool add_run(const RunInput& run, std::string& id);
    // Writes the station's and survey's time period and comments, the last summary rows and
    // closes the file. -> false on failure
    bool finish(const std::vector<std::string>& station_comments);

    [[nodiscard]] const std::string& error() const noexcept { return file_.error(); }
    [[nodiscard]] int64_t runs() const noexcept { return runs_; }

private:
    void write_fixed_groups();
    void write_filter(const FilterStage& stage);
    void add_summary_row(const RunInput& run, const std::string& run_id, const ChannelPlan& channel, hid_t dataset,
                         hid_t run_group);
    void flush_summary();

    StationMetadata station_;
    WriterSettings settings_;
    Hdf5File file_;
    Handle experiment_, survey_, filters_coefficient_, filters_fap_, stations_, station_group_, summary_;
    std::vector<Column> summary_columns_;
    size_t summary_row_bytes_ = 0;
    std::vector<std::byte> summary_rows_;
    uint64_t summary_written_ = 0;
    hobj_ref_t station_reference_{};
    std::set<std::string> filters_written_;
    int64_t runs_ = 0;
    int64_t first_start_ = 0;
    int64_t last_end_seconds_ = 0;  // the latest run end, whole seconds ...
    int64_t last_end_nanoseconds_ = 0; // ... and nanoseconds
};

// "2024-05-01T12:00:00+00:00" for a Unix second, with ".682666667" for `nanoseconds` above 0.
[[nodiscard]] std::string mt_time(int64_t unix_seconds, int64_t nanoseconds = 0);
// The end of a block: start + sample_count / (192000 / 2^rate_code), as whole seconds and
// nanoseconds (rounded).
void block_end(int32_t start_time, int32_t rate_code, int32_t sample_count, int64_t& seconds, int64_t& nanoseconds);
// The run id of a block: its start as "YYYYMMDDTHHMMSS", then "_" and the band as the host
// names it (dec0 .. dec9, de10 .. de20): 20 characters, which sort in time.
[[nodiscard]] std::string run_id(int32_t start_time, int32_t rate_code);

} // namespace orv::mth5
