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
//           ex, ey, hx, hy [, ch5 ...]  int16 counts, contiguous (compressed: one chunk), with filter.name
//     channel_summary                   one row per channel, with object references
//     tf_summary                        empty
//
// Every text attribute is a variable-length UTF-8 string, as h5py writes a Python str. The HDF5
// library writes the fixed groups, the filters and the tables; the station's group, its runs and
// their channels, tens of thousands of small objects, are appended by this program itself
// (object_file.h) between two sessions of the library, which links the station in at the end.
// The caller hands one block at a time; what stays in memory is a few dozen bytes per run and
// per channel, for the station's symbol table and the channel summary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tools/lib/clipping.h"
#include "tools/lib/version.h"
#include "tools/mth5/channels.h"
#include "tools/mth5/chunk_deflater.h"
#include "tools/mth5/hdf5_file.h"
#include "tools/mth5/object_file.h"
#include "tools/mth5/station_metadata.h"

namespace orv::mth5 {

struct WriterSettings {
    int deflate_level = 0;          // 0: stored plain; 1 .. 9 with the byte shuffle
    std::string software_version{tools::project_version()}; // of eh4
    std::string platform;           // "Linux x86_64", "Windows i686"
    int64_t now = 0;                // Unix seconds, for file.access.time
    // Tests only: every object written by the HDF5 library, as the writer did before it encoded
    // the station's objects itself; the encoder's files are compared with this oracle's.
    bool library_oracle = false;
};

// One block as a run.
struct RunInput {
    int32_t start_time = 0;           // Unix seconds, the block start the import gives the host
    int32_t rate_code = 0;
    int32_t sample_count = 0;
    std::span<const ChannelPlan> channels;
    std::span<const std::vector<int16_t>> samples; // per channel, sample_count each
    std::span<const tools::ChannelClipping> clipping; // per channel; empty: not counted
    std::string comments;             // where the block comes from
    std::string timing_comments;      // how its start time was had
};

class Mth5Writer {
public:
    Mth5Writer(StationMetadata station, WriterSettings settings);
    ~Mth5Writer();
    Mth5Writer(const Mth5Writer&) = delete;
    Mth5Writer& operator=(const Mth5Writer&) = delete;

    // Creates the file (exclusively: nothing may have its name) and its fixed groups. -> false
    // on failure (see error()), or when the name is taken (name_taken(): open may be tried
    // again with another name)
    bool open(const std::filesystem::path& path);
    [[nodiscard]] bool name_taken() const noexcept { return file_.name_taken(); }
    // Adds one run to the current station (the one given to the constructor, then to
    // next_station); its id is returned in `id`. -> false on failure
    bool add_run(const RunInput& run, std::string& id);
    // Ends the current station with its comments (one without runs is not written) and makes
    // `next` of the same survey the current one. -> false on failure
    bool next_station(const std::vector<std::string>& station_comments, StationMetadata next);
    // Ends the current station, then writes the survey's time period, corners and station
    // list, the filters and the channel summary and closes the file. -> false on failure
    bool finish(const std::vector<std::string>& station_comments);

    [[nodiscard]] const std::string& error() const noexcept { return file_.ok() ? objects_.error() : file_.error(); }

private:
    // A run as the station's symbol table and the channel summary need it.
    struct RunEntry {
        uint32_t station = 0;        // index in stations_
        std::string id;
        GroupAddresses group;        // as the encoder wrote it
        uint64_t reference = 0;      // an HDF5 object reference to the run's group
        int32_t start_time = 0, rate_code = 0, sample_count = 0;
    };
    struct ChannelEntry {
        uint32_t run = 0;            // index in runs_written_
        uint64_t reference = 0;      // an HDF5 object reference to the channel's dataset
        double azimuth_deg = 0.0;
        ChannelKind kind = ChannelKind::auxiliary;
        std::string component;
    };

    // The attributes of a channel, a run and the station, for either way of writing them:
    // `Attributes` is the encoder's AttributeWriter or the library's OracleAttributes.
    template <class Attributes>
    void channel_attributes(Attributes& a, const ChannelPlan& c, double rate, const std::string& start,
                            const std::string& end, int64_t at_limits, size_t samples);
    template <class Attributes>
    void run_attributes(Attributes& a, const RunInput& run, const std::string& id, double rate,
                        const std::string& start, const std::string& end);
    template <class Attributes>
    void station_attributes(Attributes& a, const std::string& comments);

    // A run's group and channels, encoded here or, for the oracle, through the library.
    bool encode_run(const RunInput& run, RunEntry& r, double rate, const std::string& start, const std::string& end);
    bool library_run(const RunInput& run, RunEntry& r, double rate, const std::string& start, const std::string& end);
    void write_fixed_groups();
    void write_filter(const FilterStage& stage, hid_t coefficient, hid_t fap);
    uint64_t write_channel(const ChannelPlan& c, size_t samples, std::span<const std::byte> stored, double rate,
                           const std::string& start, const std::string& end, int64_t at_limits);
    uint64_t write_empty_group(const char* mth5_type, GroupAddresses& out);
    uint64_t write_station(const std::string& comments);
    void write_summary(hid_t table);
    bool ok() const noexcept { return file_.ok() && objects_.ok(); }

    // A station written: what the summary and the survey need of it.
    struct StationEntry {
        StationMetadata metadata;
        uint64_t reference = 0;      // its header address: an HDF5 object reference
        int64_t first_start = 0, last_end_seconds = 0, last_end_nanoseconds = 0;
    };
    bool end_station(const std::vector<std::string>& station_comments);

    StationMetadata survey_;            // the survey's ids and texts: the first station's
    StationMetadata station_;           // the current station
    std::vector<StationEntry> stations_;
    size_t station_first_run_ = 0;      // the current station's first in runs_written_
    WriterSettings settings_;
    std::string path_;
    Hdf5File file_;
    ObjectFile objects_;
    Handle station_group_;              // the oracle's
    std::vector<Column> summary_columns_;
    std::vector<FilterStage> filters_;  // each once, in the order first used
    std::set<std::string> filter_names_;
    std::set<std::string> run_ids_;
    std::vector<RunEntry> runs_written_;
    std::vector<ChannelEntry> channels_written_;
    std::unique_ptr<ChunkDeflater> deflater_; // with compression
    std::vector<std::vector<std::byte>> stored_; // the run's channels as stored, when deflated
    h5::ObjectHeader header_;
    h5::Bytes scratch_;
    int64_t runs_ = 0;                  // of the current station, and its times
    int64_t first_start_ = 0;
    int64_t last_end_seconds_ = 0;  // the latest last sample of a run, whole seconds ...
    int64_t last_end_nanoseconds_ = 0; // ... and nanoseconds
};

// "2024-05-01T12:00:00+00:00" for a Unix second, with ".682666667" for `nanoseconds` above 0.
[[nodiscard]] std::string mt_time(int64_t unix_seconds, int64_t nanoseconds = 0);
// The time of a block's last sample, as MTH5 ends a time series: start + (sample_count - 1) /
// (192000 / 2^rate_code), as whole seconds and nanoseconds (rounded); the start for a block of
// one sample (or none).
void last_sample_time(int32_t start_time, int32_t rate_code, int32_t sample_count, int64_t& seconds,
                      int64_t& nanoseconds);
// The data-quality warning of a channel of `samples` samples of which `at_limits` sit at the
// int16 limits: "clipped: 2391 of 4096 samples (58.4 %) at the int16 limits (-32768, 32767)".
[[nodiscard]] std::string clipped_channel_text(int64_t at_limits, size_t samples);
// The run id of a block: its start as "YYYYMMDDTHHMMSS", then "_" and the band as the host
// names it (dec0 .. dec9, de10 .. de20): 20 characters, which sort in time.
[[nodiscard]] std::string run_id(int32_t start_time, int32_t rate_code);

} // namespace orv::mth5
