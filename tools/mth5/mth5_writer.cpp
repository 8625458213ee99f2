// The MTH5 layout of one station.
#include "tools/mth5/mth5_writer.h"

#include <bit>
#include <cstring>

#include <algorithm>
#include <thread>

#include "eh4/rate_groups.h"
#include "eh4/scan.h"
#include "tools/lib/text_forms.h"
#include "tools/lib/utc_time.h"

namespace orv::mth5 {
namespace {

constexpr size_t summary_batch_rows = 4096;
constexpr size_t summary_chunk_rows = 1024;

// "2024-05-01T12:00:02" of a Unix second, as the ISO time of every tool without its "Z".
std::string iso_seconds(int64_t t) {
    std::string text = tools::iso_utc(t);
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    return text;
}

std::string date_text(int64_t t) { return iso_seconds(t).substr(0, 10); }

// Packed rows of fixed-width fields, as numpy lays out a structured array without padding.
void put_fixed(std::byte* row, size_t offset, size_t width, std::string_view text) {
    size_t n = std::min(width, text.size());
    // Cut at a character boundary, never inside a UTF-8 sequence.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(row + offset, text.data(), n);
}
template <class T>
void put_value(std::byte* row, size_t offset, T value) {
    std::memcpy(row + offset, &value, sizeof value);
}

struct SummaryLayout {
    size_t survey = 0, station = 30, run = 60, latitude = 80, longitude = 88, elevation = 96, component = 104,
           start = 124, end = 160, n_samples = 196, sample_rate = 204, measurement_type = 212, azimuth = 242,
           tilt = 250, units = 258, has_data = 318, hdf5_reference = 319, run_reference = 327,
           station_reference = 335, bytes = 343;
};
constexpr SummaryLayout summary_layout{};

// The attributes this file uses, for the Standards summary: key, type, required, units, description.
struct Standard {
    const char* attribute;
    const char* type;
    bool required;
    const char* units;
    const char* description;
};
constexpr Standard standards[] = {
    {"survey.id", "string", true, "", "survey id as mth5 names the one given: blanks to _, commas dropped"},
    {"survey.name", "string", true, "", "survey id as given with the export"},
    {"survey.project", "string", false, "", "project, given with the export"},
    {"survey.time_period.start_date", "string", true, "", "date of the first sample, UTC"},
    {"survey.time_period.end_date", "string", true, "", "date of the last sample, UTC"},
    {"station.id", "string", true, "", "station id as mth5 names the one given: blanks to _, commas dropped"},
    {"station.location.latitude", "float", true, "degrees", "WGS84 latitude, given with the export"},
    {"station.location.longitude", "float", true, "degrees", "WGS84 longitude, given with the export"},
    {"station.location.elevation", "float", true, "meters", "elevation, given with the export"},
    {"station.location.declination.value", "float", true, "degrees", "magnetic declination, given with the export"},
    {"station.time_period.start", "string", true, "", "start of the first run, UTC"},
    {"station.time_period.end", "string", true, "", "time of the last sample of the last run, UTC"},
    {"station.orientation.reference_frame", "string", true, "", "geographic: azimuths from geographic north"},
    {"station.comments", "string", false, "", "the id as given, the layout, files and blocks left out, and why"},
    {"run.id", "string", true, "", "start of the block (YYYYMMDDTHHMMSS) and its band as the host names it"},
    {"run.sample_rate", "float", true, "samples per second", "192000 / 2^rate code of the block"},
    {"run.time_period.start", "string", true, "", "start of the block as the import gives it to the host"},
    {"run.time_period.end", "string", true, "", "time of the last sample: start + (samples - 1) / sample_rate"},
    {"run.data_logger.timing_system.type", "string", true, "", "where the start time comes from"},
    {"run.data_logger.timing_system.comments", "string", false, "", "how the start time was had"},
    {"run.comments", "string", false, "", "source file, block number and record offset"},
    {"channel.component", "string", true, "", "ex, ey, hx, hy; ch5 .. ch16 for channels without EH4 meaning"},
    {"channel.channel_number", "integer", true, "", "position in the record: hy 1, ex 2, hx 3, ey 4"},
    {"channel.type", "string", true, "", "electric, magnetic or auxiliary"},
    {"channel.units", "string", true, "", "counts: the samples as the recording holds them"},
    {"channel.measurement_azimuth", "float", true, "degrees",
     "east of geographic north: the record's (ex, hx 0; ey, hy 90) turned by the layout azimuth given"},
    {"channel.measurement_tilt", "float", true, "degrees", "0"},
    {"channel.dipole_length", "float", true, "meters", "electric channels: the record's dipole length"},
    {"channel.filter.name", "string", true, "", "filters from the physical quantity to the counts, sensor first"},
    {"channel.filter.applied", "boolean", true, "", "true: the instrument applied the stage to what was recorded"},
    {"channel.data_quality.warnings", "string", false, "",
     "samples at the int16 limits (-32768, 32767), where a saturated input leaves them: their count and share of "
     "the channel's samples; only on channels that have them"},
    {"filter.gain", "float", true, "", "output per input of a constant stage"},
    {"filter.units_in", "string", true, "", "units of the stage's input"},
    {"filter.units_out", "string", true, "", "units of the stage's output"},
};

} // namespace

std::string mt_time(int64_t t, int64_t nanoseconds) {
    std::string out = iso_seconds(t);
    if (nanoseconds > 0) {
        char fraction[32];
        std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanoseconds));
        std::string f = fraction;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + "+00:00";
}

void last_sample_time(int32_t start_time, int32_t rate_code, int32_t sample_count, int64_t& seconds,
                      int64_t& nanoseconds) {
    // (samples - 1) * 2^code / 192000 s, exactly in integers: below 65535 * 2^20, far below 2^63.
    const int64_t ticks = static_cast<int64_t>(std::max(sample_count - 1, 0)) << rate_code;
    constexpr int64_t base = 192000;
    seconds = start_time + ticks / base;
    nanoseconds = (ticks % base * 1000000000 + base / 2) / base;
    if (nanoseconds >= 1000000000) {
        ++seconds;
        nanoseconds -= 1000000000;
    }
}

std::string clipped_channel_text(int64_t at_limits, size_t samples) {
    const double share = samples > 0 ? static_cast<double>(at_limits) / static_cast<double>(samples) : 0.0;
    return "clipped: " + std::to_string(at_limits) + " of " + tools::plural(static_cast<long long>(samples), "sample", "samples") +
           " (" + tools::percent_text(share) + ") at the int16 limits (-32768, 32767)";
}

std::string run_id(int32_t start_time, int32_t rate_code) {
    // 20240501T120002_dec4: the start without its separators, then the band.
    std::string id;
    for (const char c : iso_seconds(start_time))
        if (c != '-' && c != ':') id += c;
    const auto band = group_name_of_code(rate_code);
    return id + "_" + std::string(band.begin(), std::find(band.begin(), band.end(), '\0'));
}

namespace {

// A group of the MTH5 layout: its type and the reference to itself, as every MTH5 group has.
Handle layout_group(Hdf5File& f, hid_t parent, std::string_view name, std::string_view type) {
    Handle g = f.create_group(parent, name);
    f.put_text(g.id(), "mth5_type", type);
    f.put_self_reference(g.id(), "hdf5_reference");
    return g;
}

} // namespace

Mth5Writer::Mth5Writer(StationMetadata station, WriterSettings settings)
    : survey_(station), station_(std::move(station)), settings_(std::move(settings)) {}

Mth5Writer::~Mth5Writer() = default;

bool Mth5Writer::open(const std::filesystem::path& path) {
#ifdef _WIN32
    // HDF5 takes UTF-8 names on Windows.
    const auto u8 = path.u8string();
    const std::string name(reinterpret_cast<const char*>(u8.data()), u8.size());
#else
    const std::string name = path.string();
#endif
    path_ = name;
    if (settings_.deflate_level > 0)
        deflater_ = std::make_unique<ChunkDeflater>(settings_.deflate_level,
                                                    std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // The library writes the fixed groups and closes the file; the runs are appended after them.
    if (!file_.create(name)) return false;
    write_fixed_groups();
    // The test oracle keeps the library's one session to the end, with each station's group
    // made at its first run.
    if (settings_.library_oracle) return file_.ok();
    if (!file_.close()) return false;
    return objects_.open(path);
}


void Mth5Writer::write_fixed_groups() {
    Hdf5File& f = file_;
    const hid_t root = f.root();
    f.put_text(root, "file.type", "MTH5");
    f.put_text(root, "file.version", "0.2.0");
    f.put_text(root, "file.access.platform", settings_.platform);
    f.put_text(root, "file.access.time", mt_time(settings_.now));
    f.put_text(root, "mth5.software", "eh4");
    f.put_text(root, "mth5.software.version", settings_.software_version);
    // Level 1: the recorded time series with the metadata that calibrates them.
    f.put_integer(root, "data_level", 1);

    Handle experiment = layout_group(f, root, "Experiment", "Experiment");
    layout_group(f, experiment.id(), "Reports", "Reports");
    {
        Handle standards_group = layout_group(f, experiment.id(), "Standards", "Standards");
        struct L {
            size_t attribute = 0, type = 72, required = 87, style = 88, units = 160, description = 192, options = 492,
                   alias = 642, example = 714, dflt = 786, bytes = 858;
        } l;
        const Column columns[] = {
            {"attribute", f.fixed_text_type(72), l.attribute}, {"type", f.fixed_text_type(15), l.type},
            {"required", f.bool_type(), l.required},          {"style", f.fixed_text_type(72), l.style},
            {"units", f.fixed_text_type(32), l.units},         {"description", f.fixed_text_type(300), l.description},
            {"options", f.fixed_text_type(150), l.options},    {"alias", f.fixed_text_type(72), l.alias},
            {"example", f.fixed_text_type(72), l.example},     {"default", f.fixed_text_type(72), l.dflt},
        };
        std::vector<std::byte> rows(std::size(standards) * l.bytes);
        for (size_t i = 0; i < std::size(standards); ++i) {
            std::byte* row = rows.data() + i * l.bytes;
            put_fixed(row, l.attribute, 72, standards[i].attribute);
            put_fixed(row, l.type, 15, standards[i].type);
            put_value<int8_t>(row, l.required, standards[i].required ? 1 : 0);
            put_fixed(row, l.units, 32, standards[i].units);
            put_fixed(row, l.description, 300, standards[i].description);
        }
        Handle table = f.create_table(standards_group.id(), "summary", columns, l.bytes, std::size(standards));
        f.append_rows(table.id(), columns, l.bytes, rows, 0);
    }
    Handle surveys = layout_group(f, experiment.id(), "Surveys", "MasterSurvey");

    Handle survey = layout_group(f, surveys.id(), survey_.survey, "Survey");
    {
        Handle filters = layout_group(f, survey.id(), "Filters", "Filters");
        const std::pair<const char*, const char*> kinds[] = {
            {"coefficient", "CoefficientFilters"}, {"fap", "FAPFilters"}, {"fir", "FIRFilters"},
            {"time_delay", "TimeDelayFilters"},     {"zpk", "ZPKFilters"}};
        for (const auto& [name, type] : kinds) layout_group(f, filters.id(), name, type);
        layout_group(f, survey.id(), "Reports", "Reports");
    }
    // The station's own group is appended with its runs and linked in at the end.
    layout_group(f, survey.id(), "Stations", "MasterStation");

    // The channel summary, in the column types MTH5 gives it.
    const SummaryLayout& s = summary_layout;
    summary_columns_ = {
        {"survey", f.fixed_text_type(30), s.survey},
        {"station", f.fixed_text_type(30), s.station},
        {"run", f.fixed_text_type(20), s.run},
        {"latitude", H5T_IEEE_F64LE, s.latitude},
        {"longitude", H5T_IEEE_F64LE, s.longitude},
        {"elevation", H5T_IEEE_F64LE, s.elevation},
        {"component", f.fixed_text_type(20), s.component},
        {"start", f.fixed_text_type(36), s.start},
        {"end", f.fixed_text_type(36), s.end},
        {"n_samples", H5T_STD_I64LE, s.n_samples},
        {"sample_rate", H5T_IEEE_F64LE, s.sample_rate},
        {"measurement_type", f.fixed_text_type(30), s.measurement_type},
        {"azimuth", H5T_IEEE_F64LE, s.azimuth},
        {"tilt", H5T_IEEE_F64LE, s.tilt},
        {"units", f.fixed_text_type(60), s.units},
        {"has_data", f.bool_type(), s.has_data},
        {"hdf5_reference", H5T_STD_REF_OBJ, s.hdf5_reference},
        {"run_hdf5_reference", H5T_STD_REF_OBJ, s.run_reference},
        {"station_hdf5_reference", H5T_STD_REF_OBJ, s.station_reference},
    };
    Handle summary = f.create_table(experiment.id(), "channel_summary", summary_columns_, summary_layout.bytes,
                                    summary_chunk_rows);
    {
        struct T {
            size_t station = 0, survey = 30, latitude = 80, longitude = 88, elevation = 96, tf_id = 104, units = 134,
                   has_impedance = 194, has_tipper = 195, has_covariance = 196, period_min = 197, period_max = 205,
                   hdf5_reference = 213, station_reference = 221, bytes = 229;
        } t;
        const Column columns[] = {
            {"station", f.fixed_text_type(30), t.station},   {"survey", f.fixed_text_type(50), t.survey},
            {"latitude", H5T_IEEE_F64LE, t.latitude},        {"longitude", H5T_IEEE_F64LE, t.longitude},
            {"elevation", H5T_IEEE_F64LE, t.elevation},      {"tf_id", f.fixed_text_type(30), t.tf_id},
            {"units", f.fixed_text_type(60), t.units},       {"has_impedance", f.bool_type(), t.has_impedance},
            {"has_tipper", f.bool_type(), t.has_tipper},     {"has_covariance", f.bool_type(), t.has_covariance},
            {"period_min", H5T_IEEE_F64LE, t.period_min},    {"period_max", H5T_IEEE_F64LE, t.period_max},
            {"hdf5_reference", H5T_STD_REF_OBJ, t.hdf5_reference},
            {"station_hdf5_reference", H5T_STD_REF_OBJ, t.station_reference},
        };
        Handle tf = f.create_table(experiment.id(), "tf_summary", columns, t.bytes, 16);
    }
}

void Mth5Writer::write_filter(const FilterStage& stage, hid_t coefficient, hid_t fap) {
    Hdf5File& f = file_;
    Handle g = f.create_group(stage.frequency_table ? fap : coefficient, stage.name);
    f.put_text(g.id(), "name", stage.name);
    f.put_text(g.id(), "type", stage.frequency_table ? "fap" : "coefficient");
    f.put_text(g.id(), "units_in", stage.units_in);
    f.put_text(g.id(), "units_out", stage.units_out);
    f.put_double(g.id(), "gain", stage.gain);
    f.put_text(g.id(), "comments", stage.comments);
    f.put_text(g.id(), "mth5_type", stage.frequency_table ? "FAPFilter" : "CoefficientFilter");
    f.put_self_reference(g.id(), "hdf5_reference");
    if (stage.frequency_table && stage.table != nullptr) {
        const CoilTable& t = *stage.table;
        struct L {
            size_t frequency = 0, amplitude = 8, phase = 16, bytes = 24;
        } l;
        const Column columns[] = {{"frequency", H5T_IEEE_F64LE, l.frequency},
                                  {"amplitude", H5T_IEEE_F64LE, l.amplitude},
                                  {"phase", H5T_IEEE_F64LE, l.phase}};
        std::vector<std::byte> rows(t.frequencies_hz.size() * l.bytes);
        for (size_t i = 0; i < t.frequencies_hz.size(); ++i) {
            std::byte* row = rows.data() + i * l.bytes;
            put_value(row, l.frequency, t.frequencies_hz[i]);
            put_value(row, l.amplitude, t.amplitudes[i]);
            put_value(row, l.phase, t.phases_deg[i] * 3.14159265358979323846 / 180.0);
        }
        Handle table = f.create_table(g.id(), "fap_table", columns, l.bytes, std::max<size_t>(t.frequencies_hz.size(), 1));
        f.append_rows(table.id(), columns, l.bytes, rows, 0);
    }
}


namespace {

// The samples of channel k of `run` at the int16 limits; 0 when they were not counted.
int64_t at_limits(const RunInput& run, size_t k) { return k < run.clipping.size() ? run.clipping[k].at_limits() : 0; }

} // namespace

template <class Attributes>
void Mth5Writer::channel_attributes(Attributes& a, const ChannelPlan& c, double rate, const std::string& start,
                                    const std::string& end, int64_t at_limits, size_t samples) {
    a.integer("channel_number", c.number);
    a.text("component", c.component);
    a.text("type", kind_name(c.kind));
    a.text("units", unit_counts);
    a.number("sample_rate", rate);
    a.text("time_period.start", start);
    a.text("time_period.end", end);
    a.number("measurement_azimuth", c.azimuth_deg);
    a.number("measurement_tilt", 0.0);
    if (c.kind == ChannelKind::electric) a.number("dipole_length", c.dipole_m);
    std::vector<std::string> names;
    for (const FilterStage& stage : c.filters) names.push_back(stage.name);
    const std::unique_ptr<bool[]> applied(new bool[names.size() + 1]);
    for (size_t i = 0; i < names.size(); ++i) applied[i] = true;
    a.texts("filter.name", names);
    a.bools("filter.applied", std::span<const bool>(applied.get(), names.size()));
    if (at_limits > 0) a.text("data_quality.warnings", clipped_channel_text(at_limits, samples));
    a.text("mth5_type", c.kind == ChannelKind::electric   ? "Electric"
                        : c.kind == ChannelKind::magnetic ? "Magnetic"
                                                          : "Auxiliary");
    a.self_reference("hdf5_reference");
}

uint64_t Mth5Writer::write_channel(const ChannelPlan& c, size_t n, std::span<const std::byte> stored, double rate,
                                   const std::string& start, const std::string& end, int64_t at_limits) {
    ObjectFile& o = objects_;
    constexpr uint32_t element_bytes = 2;
    const bool chunked = settings_.deflate_level > 0;
    // A chunk's size and its dimensions are 32 bits in the format.
    if (chunked && (stored.size() > 0xFFFFFFFF || n > 0xFFFFFFFF)) {
        file_.fail("the channel " + c.component + " is too long for one chunk");
        return h5::undefined_address;
    }
    const uint64_t data = n > 0 ? o.append(stored) : h5::undefined_address;
    scratch_.clear();
    uint64_t btree = h5::undefined_address;
    if (chunked) {
        h5::put_one_chunk_btree(scratch_, data, static_cast<uint32_t>(stored.size()), n, element_bytes);
        btree = o.append(scratch_.view());
    }

    h5::ObjectHeader& h = header_;
    h.clear();
    scratch_.clear();
    h5::put_list_space(scratch_, n);
    h.add(h5::MessageType::dataspace, scratch_.view());
    h.add(h5::MessageType::datatype, h5::int16_type(), h5::constant_message);
    h.add(h5::MessageType::fill_value, h5::default_fill_value(!chunked), h5::constant_message);
    scratch_.clear();
    if (chunked) {
        // The filters need chunks: one of the whole channel (at least one element, as the
        // library requires).
        h5::put_shuffle_deflate(scratch_, element_bytes, static_cast<unsigned>(settings_.deflate_level));
        h.add(h5::MessageType::filter_pipeline, scratch_.view(), h5::constant_message);
        scratch_.clear();
        h5::put_chunked_layout(scratch_, btree, static_cast<uint32_t>(std::max<size_t>(n, 1)), element_bytes);
    } else {
        // Plain counts are contiguous: a dataset that never grows needs no chunk index.
        h5::put_contiguous_layout(scratch_, data, n > 0 ? stored.size() : 0);
    }
    h.add(h5::MessageType::layout, scratch_.view());

    AttributeWriter a(o, h);
    channel_attributes(a, c, rate, start, end, at_limits, n);
    return o.append_header(h, 1);
}

template <class Attributes>
void Mth5Writer::run_attributes(Attributes& a, const RunInput& run, const std::string& id, double rate,
                                const std::string& start, const std::string& end) {
    std::vector<std::string> electric, magnetic, auxiliary;
    for (const ChannelPlan& c : run.channels)
        (c.kind == ChannelKind::electric ? electric : c.kind == ChannelKind::magnetic ? magnetic : auxiliary)
            .push_back(c.component);
    a.text("id", id);
    a.number("sample_rate", rate);
    a.text("time_period.start", start);
    a.text("time_period.end", end);
    a.text("data_type", "AMT");
    a.texts("channels_recorded_electric", electric);
    a.texts("channels_recorded_magnetic", magnetic);
    a.texts("channels_recorded_auxiliary", auxiliary);
    a.text("data_logger.model", "EH4");
    a.text("data_logger.timing_system.type", "file last-write time");
    a.text("data_logger.timing_system.comments", run.timing_comments);
    a.text("comments", run.comments);
    a.text("mth5_type", "Run");
    a.self_reference("hdf5_reference");
}

bool Mth5Writer::encode_run(const RunInput& run, RunEntry& r, double rate, const std::string& start,
                            const std::string& end) {
    // The counts as little-endian int16, which is this machine's order (the tools build for
    // little-endian machines only): stored as they are, or, with compression, shuffled and
    // deflated as the library's filters store them, every channel of the run at once.
    static_assert(std::endian::native == std::endian::little);
    if (deflater_) {
        stored_.resize(run.channels.size());
        std::vector<std::span<const int16_t>> samples(run.samples.begin(), run.samples.begin() + run.channels.size());
        if (!deflater_->deflate(samples, stored_)) {
            file_.fail("cannot deflate the run " + r.id);
            return false;
        }
    }
    const auto stored = [&](size_t k) {
        return deflater_ ? std::span<const std::byte>(stored_[k]) : std::as_bytes(std::span(run.samples[k]));
    };
    const auto run_index = static_cast<uint32_t>(runs_written_.size());
    std::vector<h5::GroupEntry> entries;
    for (size_t k = 0; k < run.channels.size(); ++k) {
        const ChannelPlan& c = run.channels[k];
        // Object references of this HDF5 version are the objects' header addresses.
        const uint64_t dataset = write_channel(c, run.samples[k].size(), stored(k), rate, start, end, at_limits(run, k));
        entries.push_back({c.component, dataset});
        channels_written_.push_back({run_index, dataset, c.azimuth_deg, c.kind, c.component});
    }

    r.group = objects_.append_symbol_table(entries);
    h5::ObjectHeader& h = header_;
    h.clear();
    h.add_symbol_table(r.group.btree, r.group.heap);
    AttributeWriter a(objects_, h);
    run_attributes(a, run, r.id, rate, start, end);
    r.group.header = objects_.append_header(h, 1);
    r.reference = r.group.header;
    return ok();
}

bool Mth5Writer::library_run(const RunInput& run, RunEntry& r, double rate, const std::string& start,
                             const std::string& end) {
    Hdf5File& f = file_;
    Handle g = f.create_group(station_group_.id(), r.id);
    const auto run_index = static_cast<uint32_t>(runs_written_.size());
    for (size_t k = 0; k < run.channels.size(); ++k) {
        const ChannelPlan& c = run.channels[k];
        Handle set = f.write_int16(g.id(), c.component, run.samples[k], settings_.deflate_level);
        OracleAttributes a(f, set.id());
        channel_attributes(a, c, rate, start, end, at_limits(run, k), run.samples[k].size());
        channels_written_.push_back({run_index, f.reference_to(set.id()), c.azimuth_deg, c.kind, c.component});
    }
    OracleAttributes a(f, g.id());
    run_attributes(a, run, r.id, rate, start, end);
    r.reference = f.reference_to(g.id());
    return f.ok();
}

bool Mth5Writer::add_run(const RunInput& run, std::string& id) {
    if (!ok()) return false;
    id = run_id(run.start_time, run.rate_code);
    // Two overlapping files may start a block of one band in the same second: the later one
    // takes a letter for the "_", which keeps the 20 characters and the order.
    for (char c = 'b'; run_ids_.count(id) > 0 && c <= 'z'; ++c) id[15] = c;
    if (!run_ids_.insert(id).second) {
        file_.fail("run " + id + ": more than 25 blocks of one band start in the same second");
        return false;
    }
    const double rate = rate_of_code(run.rate_code);
    int64_t end_seconds = 0, end_nanoseconds = 0;
    last_sample_time(run.start_time, run.rate_code, run.sample_count, end_seconds, end_nanoseconds);
    const std::string start = mt_time(run.start_time);
    const std::string end = mt_time(end_seconds, end_nanoseconds);

    for (const ChannelPlan& c : run.channels)
        for (const FilterStage& stage : c.filters)
            if (filter_names_.insert(stage.name).second) filters_.push_back(stage);
    if (settings_.library_oracle && !station_group_.valid()) {
        Hdf5File& f = file_;
        Handle experiment = f.open_group(f.root(), "Experiment");
        Handle surveys = f.open_group(experiment.id(), "Surveys");
        Handle survey = f.open_group(surveys.id(), survey_.survey);
        Handle stations = f.open_group(survey.id(), "Stations");
        station_group_ = f.create_group(stations.id(), station_.station);
        layout_group(f, station_group_.id(), "Transfer_Functions", "TransferFunctions");
        layout_group(f, station_group_.id(), "Fourier_Coefficients", "MasterFC");
    }
    RunEntry r{static_cast<uint32_t>(stations_.size()), id, {}, 0, run.start_time, run.rate_code, run.sample_count};
    if (!(settings_.library_oracle ? library_run(run, r, rate, start, end) : encode_run(run, r, rate, start, end)))
        return false;
    runs_written_.push_back(std::move(r));
    if (!ok()) return false;

    if (runs_ == 0 || run.start_time < first_start_) first_start_ = run.start_time;
    if (runs_ == 0 || end_seconds > last_end_seconds_ ||
        (end_seconds == last_end_seconds_ && end_nanoseconds > last_end_nanoseconds_)) {
        last_end_seconds_ = end_seconds;
        last_end_nanoseconds_ = end_nanoseconds;
    }
    ++runs_;
    return true;
}

uint64_t Mth5Writer::write_empty_group(const char* mth5_type, GroupAddresses& out) {
    out = objects_.append_symbol_table({});
    h5::ObjectHeader& h = header_;
    h.clear();
    h.add_symbol_table(out.btree, out.heap);
    AttributeWriter a(objects_, h);
    a.text("mth5_type", mth5_type);
    a.self_reference("hdf5_reference");
    out.header = objects_.append_header(h, 1);
    return out.header;
}

template <class Attributes>
void Mth5Writer::station_attributes(Attributes& a, const std::string& comments) {
    a.text("mth5_type", "Station");
    a.text("id", station_.station);
    a.number("location.latitude", station_.latitude);
    a.number("location.longitude", station_.longitude);
    a.number("location.elevation", station_.elevation);
    a.number("location.declination.value", station_.declination);
    a.text("location.declination.comments", "given with the export");
    // The layout is set out by compass and given from geographic north: the azimuths need no
    // declination applied.
    a.text("orientation.method", "compass");
    a.text("orientation.reference_frame", "geographic");
    a.text("data_type", "AMT");
    a.text("time_period.start", mt_time(first_start_));
    a.text("time_period.end", mt_time(last_end_seconds_, last_end_nanoseconds_));
    a.text("geographic_name", station_.geographic_name);
    a.text("acquired_by.name", station_.acquired_by);
    a.text("provenance.software.name", "eh4");
    a.text("provenance.software.version", settings_.software_version);
    a.text("comments", comments);
    a.self_reference("hdf5_reference");
}

uint64_t Mth5Writer::write_station(const std::string& comments) {
    GroupAddresses transfer_functions, fourier_coefficients;
    write_empty_group("TransferFunctions", transfer_functions);
    write_empty_group("MasterFC", fourier_coefficients);
    std::vector<h5::GroupEntry> entries;
    entries.reserve(runs_written_.size() - station_first_run_ + 2);
    for (size_t i = station_first_run_; i < runs_written_.size(); ++i) {
        const RunEntry& r = runs_written_[i];
        entries.push_back({r.id, r.group.header, r.group.btree, r.group.heap});
    }
    entries.push_back({"Transfer_Functions", transfer_functions.header, transfer_functions.btree, transfer_functions.heap});
    entries.push_back({"Fourier_Coefficients", fourier_coefficients.header, fourier_coefficients.btree,
                       fourier_coefficients.heap});
    const GroupAddresses table = objects_.append_symbol_table(std::move(entries));

    h5::ObjectHeader& h = header_;
    h.clear();
    h.add_symbol_table(table.btree, table.heap);
    AttributeWriter a(objects_, h);
    station_attributes(a, comments);
    // No link yet: the library's link from the Stations group is its first.
    return objects_.append_header(h, 0);
}

void Mth5Writer::write_summary(hid_t table) {
    const SummaryLayout& s = summary_layout;
    std::vector<std::byte> rows;
    uint64_t written = 0;
    const auto flush = [&] {
        // The encoder's references are its objects' header addresses, as the file stores them;
        // the oracle's come from the library and go through its conversion.
        if (settings_.library_oracle)
            file_.append_rows(table, summary_columns_, summary_layout.bytes, rows, written);
        else
            file_.write_stored_rows(table, summary_layout.bytes, summary_chunk_rows, rows, written);
        written += rows.size() / s.bytes;
        rows.clear();
    };
    for (const ChannelEntry& c : channels_written_) {
        const RunEntry& run = runs_written_[c.run];
        const StationEntry& station = stations_[run.station];
        const StationMetadata& m = station.metadata;
        const size_t at = rows.size();
        rows.resize(at + s.bytes);
        std::byte* row = rows.data() + at;
        int64_t end_seconds = 0, end_nanoseconds = 0;
        last_sample_time(run.start_time, run.rate_code, run.sample_count, end_seconds, end_nanoseconds);
        put_fixed(row, s.survey, 30, m.survey);
        put_fixed(row, s.station, 30, m.station);
        put_fixed(row, s.run, 20, run.id);
        put_value(row, s.latitude, m.latitude);
        put_value(row, s.longitude, m.longitude);
        put_value(row, s.elevation, m.elevation);
        put_fixed(row, s.component, 20, c.component);
        put_fixed(row, s.start, 36, mt_time(run.start_time));
        put_fixed(row, s.end, 36, mt_time(end_seconds, end_nanoseconds));
        put_value<int64_t>(row, s.n_samples, run.sample_count);
        put_value(row, s.sample_rate, rate_of_code(run.rate_code));
        put_fixed(row, s.measurement_type, 30, kind_name(c.kind));
        put_value(row, s.azimuth, c.azimuth_deg);
        put_value(row, s.tilt, 0.0);
        put_fixed(row, s.units, 60, unit_counts);
        put_value<int8_t>(row, s.has_data, 1);
        put_value(row, s.hdf5_reference, c.reference);
        put_value(row, s.run_reference, run.reference);
        put_value(row, s.station_reference, station.reference);
        if (rows.size() >= summary_batch_rows * s.bytes) flush();
    }
    if (!rows.empty()) flush();
}

bool Mth5Writer::end_station(const std::vector<std::string>& station_comments) {
    if (runs_ == 0) return ok(); // nothing of it was written
    std::string comments;
    for (const std::string& c : station_comments) comments += (comments.empty() ? "" : "\n") + c;
    StationEntry entry{station_, 0, first_start_, last_end_seconds_, last_end_nanoseconds_};
    if (settings_.library_oracle) {
        Hdf5File& f = file_;
        OracleAttributes a(f, station_group_.id());
        station_attributes(a, comments);
        entry.reference = f.reference_to(station_group_.id());
        if (!station_group_.close()) f.fail("cannot close the station group");
    } else if (ok()) {
        // The station's group after its runs; the library links it in at the end.
        entry.reference = write_station(comments);
    }
    stations_.push_back(std::move(entry));
    return ok();
}

bool Mth5Writer::next_station(const std::vector<std::string>& station_comments, StationMetadata next) {
    if (!end_station(station_comments)) return false;
    station_ = std::move(next);
    station_first_run_ = runs_written_.size();
    run_ids_.clear();
    runs_ = 0;
    first_start_ = last_end_seconds_ = last_end_nanoseconds_ = 0;
    return true;
}

bool Mth5Writer::finish(const std::vector<std::string>& station_comments) {
    Hdf5File& f = file_;
    if (!end_station(station_comments)) {
        if (!settings_.library_oracle) (void)objects_.close();
        return false;
    }
    if (!settings_.library_oracle) {
        // The library again: the links to the stations, the filters, the survey's metadata and
        // the channel summary.
        if (!objects_.close() || !f.ok()) return false;
        if (!f.open(path_)) return false;
    }
    // The survey's span and corners over its stations.
    int64_t first = 0, last = 0;
    double north = -90, south = 90, west = 360, east = -180;
    std::vector<std::string> station_list;
    for (const StationEntry& st : stations_) {
        if (station_list.empty() || st.first_start < first) first = st.first_start;
        if (station_list.empty() || st.last_end_seconds > last) last = st.last_end_seconds;
        north = std::max(north, st.metadata.latitude);
        south = std::min(south, st.metadata.latitude);
        west = std::min(west, st.metadata.longitude);
        east = std::max(east, st.metadata.longitude);
        station_list.push_back(st.metadata.station);
    }
    {
        Handle experiment = f.open_group(f.root(), "Experiment");
        Handle surveys = f.open_group(experiment.id(), "Surveys");
        Handle survey = f.open_group(surveys.id(), survey_.survey);
        Handle stations = f.open_group(survey.id(), "Stations");
        if (!settings_.library_oracle)
            for (const StationEntry& st : stations_) f.link_object(st.reference, stations.id(), st.metadata.station);
        Handle filters = f.open_group(survey.id(), "Filters");
        Handle coefficient = f.open_group(filters.id(), "coefficient");
        Handle fap = f.open_group(filters.id(), "fap");
        for (const FilterStage& stage : filters_) write_filter(stage, coefficient.id(), fap.id());

        const hid_t sv = survey.id();
        f.put_text(sv, "id", survey_.survey);
        f.put_text(sv, "name", survey_.survey_given.empty() ? survey_.survey : survey_.survey_given);
        f.put_text(sv, "project", survey_.project);
        f.put_text(sv, "geographic_name", survey_.geographic_name);
        f.put_text(sv, "time_period.start_date", date_text(first));
        f.put_text(sv, "time_period.end_date", date_text(last));
        f.put_text(sv, "datum", "WGS84");
        f.put_double(sv, "northwest_corner.latitude", north);
        f.put_double(sv, "northwest_corner.longitude", west);
        f.put_double(sv, "southeast_corner.latitude", south);
        f.put_double(sv, "southeast_corner.longitude", east);
        f.put_text(sv, "acquired_by.name", survey_.acquired_by);
        f.put_text(sv, "comments", survey_.comments);
        f.put_texts(sv, "station_list", station_list);

        Handle summary = f.open_dataset(experiment.id(), "channel_summary");
        write_summary(summary.id());
        // Every object is closed before the file, so that closing it writes everything out.
        for (Handle* h : {&summary, &fap, &coefficient, &filters, &stations, &survey, &surveys, &experiment})
            if (!h->close()) f.fail("cannot close an HDF5 object");
    }
    return f.close();
}

} // namespace orv::mth5
