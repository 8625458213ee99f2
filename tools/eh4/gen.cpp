// eh4 gen: writes a synthetic EH4 recording: a schedule of rate bands repeated as a field unit
// records them, four channels of sinusoids plus noise, chosen gains, dipoles and last-write
// time, and optional damage; or, with --earth, the fields over a layered earth (tools/tf). The file is written record by record, so its size is not bounded
// by memory.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <charconv>
#include <optional>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "common/file_time.h"
#include "eh4/record.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/lib/file_access.h"
#include "tools/lib/native_path.h"
#include "tools/lib/output_file.h"
#include "tools/lib/system_reason.h"
#include "tools/lib/verdict.h"
#include "tools/fixture/eh4_fixture.h"
#include "tools/mth5/coil_table.h"
#include "tools/tf/earth_signal.h"

namespace orv::eh4_tool {
namespace {

constexpr std::string_view command = "gen";
constexpr int64_t default_time = 1714564800; // 2024-05-01T12:00:00Z
constexpr int64_t default_cycles = 3;
constexpr int64_t default_dipole = 5000;     // hundredths: 50.00
// The size is checked after a whole record has been appended, so the buffer can run past this by
// up to one record before it is written out.
constexpr size_t flush_bytes = 4 << 20;      // write out whenever this much is buffered
constexpr int64_t mib = 1 << 20;

// The ranges and defaults told here are typed again in read_options, parse_schedule and
// GenOptions, so a changed limit has to be changed in both places or the help and the error texts
// disagree.
constexpr const char* help_text =
    "usage: eh4 gen OUT [options]\n"
    "\n"
    "Writes a synthetic EH4 recording to OUT and prints a one-line summary. By default three\n"
    "cycles of the schedule 2:4096:4,4:4096:4,6:8192:4 (48 kHz, 12 kHz and 3 kHz bands; four\n"
    "channels Hy, Ex, Hx, Ey: sinusoids plus 50 Hz plus noise, a few thousand counts).\n"
    "\n"
    "  --records-of LIST   schedule: CODE:SAMPLES[:CHANNELS],... (code 0..20, samples 1..65535,\n"
    "                      channels 1..16, default 4)\n"
    "  --cycles N          repeat the schedule N times (default 3)\n"
    "  --size-mib M        repeat the schedule until the file holds about M MiB\n"
    "  --tiny N            N records of one sample each, cycling through the schedule's codes\n"
    "  --gains FLAGS       gain flag word of every record, decimal or 0x hex (default 0)\n"
    "  --ex-dipole H       Ex dipole length in hundredths (default 5000)\n"
    "  --ey-dipole H       Ey dipole length in hundredths (default 5000)\n"
    "  --time T            last-write time: Unix seconds or ISO UTC such as 2024-05-01T12:00:00Z\n"
    "                      (default 2024-05-01T12:00:00Z)\n"
    "  --seed S            noise and phases (default 1); the same options give the same bytes\n"
    "  --scale F           multiply every signal by F, 0.001 .. 1000 (default 1); counts beyond\n"
    "                      the int16 range clip at -32768 and 32767, as a saturated input does\n"
    "  --invalid-at K[:KIND]  make record K (1-based) invalid; KIND channels (17 channels, the\n"
    "                      default), samples (0 samples), no-channels (0 channels) or rate (code 21)\n"
    "  --cut-last N        cut N bytes off the end of the last record\n"
    "  --stray N           append N stray bytes after the last record\n"
    "  --earth MODEL       record a known earth instead: RHO (a half-space, ohm-m) or layers\n"
    "                      RHO1:H1,RHO2:H2,...,RHON (ohm-m, thickness in m, the last a half-space).\n"
    "                      Hx, Hy are coloured random noise in nT; Ex = Z Hy and Ey = -Z Hx in mV/km\n"
    "                      (Z of the 1-D earth, exp(+i omega t)); both become counts through the\n"
    "                      MTH5 export's chain inverted: dipole, gain pair, 0.30517578125 mV per\n"
    "                      count, and for H the coil table (1 mV/nT flat without --coil). Each\n"
    "                      record's strongest channel has an RMS of 2000 counts x --scale\n"
    "  --coil FILE         with --earth: the coils' response (frequency Hz, amplitude mV/nT,\n"
    "                      phase degrees), as eh4 mth5 --coil reads it, for Hx and Hy\n"
    "  --noise N           with --earth: uncorrelated noise on every channel, N x its signal\n"
    "                      at every frequency, 0 .. 10 (default 0)\n"
    "  --force             replace OUT if it exists (without it, an existing OUT is left alone)\n"
    "\n"
    "OUT is always a file: '-' is refused (write ./- for a file of that name). Each option may\n"
    "be given once. Dipole lengths are stored in hundredths of a metre (5000 = 50.00 m).\n";

// `true` marks an option that takes a value; `force` is a bare flag. read_options looks the names
// up as spelled here and also walks this table to refuse repeats, so a new option needs an entry
// here as well as the code that reads it.
const OptionSpec options[] = {{"records-of", true}, {"scale", true}, {"cycles", true}, {"size-mib", true}, {"tiny", true},
                              {"gains", true},      {"ex-dipole", true}, {"ey-dipole", true}, {"time", true},
                              {"seed", true},       {"invalid-at", true}, {"cut-last", true}, {"stray", true},
                              {"earth", true},      {"coil", true},       {"noise", true},     {"force"}};

struct ScheduleEntry {
    int32_t rate_code = 0;
    int32_t sample_count = 0;
    int32_t channel_count = 4;
};

// Writes all three fields even when the user left the channel count out, so `2:4096` shows as
// `2:4096:4` in the summary and can be pasted back into --records-of.
std::string schedule_text(const std::vector<ScheduleEntry>& schedule) {
    std::string text;
    for (const ScheduleEntry& e : schedule)
        text += (text.empty() ? "" : ",") + std::to_string(e.rate_code) + ":" + std::to_string(e.sample_count) + ":" +
                std::to_string(e.channel_count);
    return text;
}

// Cuts the text at commas, then each item at colons, and gives up on the whole list at the first
// bad item. `2:4096,4:512:2` gives {2, 4096, 4} and {4, 512, 2}. An empty item between commas is
// refused, while one comma at the very end is accepted because nothing is left to read after it.
std::optional<std::vector<ScheduleEntry>> parse_schedule(std::string_view text) {
    std::vector<ScheduleEntry> schedule;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        std::vector<std::string_view> fields;
        // Pushes at least one field even for an empty item, so such an item fails the field count
        // below instead of being skipped.
        for (;;) {
            const size_t colon = item.find(':');
            fields.push_back(item.substr(0, colon));
            if (colon == std::string_view::npos) break;
            item = item.substr(colon + 1);
        }
        if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
        const auto code = parse_integer(fields[0], 0, max_rate_code);
        const auto samples = parse_integer(fields[1], 1, 65535);
        const auto channels = fields.size() == 3 ? parse_integer(fields[2], 1, max_channels) : std::optional<int64_t>(4);
        if (!code || !samples || !channels) return std::nullopt;
        schedule.push_back({static_cast<int32_t>(*code), static_cast<int32_t>(*samples), static_cast<int32_t>(*channels)});
        // Checked after the push, so 100000 entries pass and one more fails. Together with the
        // limit on --cycles this keeps the record count at 10^13 or less, far inside int64_t.
        if (schedule.size() > 100000) return std::nullopt;
    }
    // An empty schedule must not get through: the record loops take the record number modulo the
    // schedule's length, which would then divide by zero.
    if (schedule.empty()) return std::nullopt;
    return schedule;
}

enum class Damage { channels, samples, no_channels, rate };
// One record at most is made invalid. write_recording compares `record` with its 0-based index
// plus one, so the default 0 matches no record.
struct InvalidRecord {
    int64_t record = 0; // 1-based; 0: none
    Damage kind = Damage::channels;
};
// The numbers in these texts are the values write_recording patches into the record header; the
// two switches have to change together.
std::string_view damage_text(Damage kind) noexcept {
    switch (kind) {
    case Damage::channels: return "channel count 17";
    case Damage::samples: return "sample count 0";
    case Damage::no_channels: return "channel count 0";
    case Damage::rate: return "rate code 21";
    }
    return "";
}

// The SplitMix64 mixing step used as a stateless hash: the same input gives the same output, and
// inputs that differ by one give unrelated results. Record keys, phases, noise and stray bytes all
// come from it, which is why the same options and seed give the same bytes. The unsigned
// arithmetic is meant to wrap.
uint64_t splitmix64(uint64_t x) noexcept {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Roughly normal noise (mean 0, deviation 1) that depends only on its coordinates: the sum of
// four 16-bit uniforms from one hash of (record key, frame, channel).
double noise_at(uint64_t record_key, int32_t frame, int32_t channel) noexcept {
    // The shift leaves five low bits for the channel, so with up to 16 channels no two samples of
    // a record share an input: frame 0, channel 15 adds 15 and frame 1, channel 0 adds 32.
    uint64_t h = splitmix64(record_key + (static_cast<uint64_t>(frame) << 5) + static_cast<uint64_t>(channel));
    // Takes the four 16-bit quarters of the hash; the top one needs no mask because the shift
    // already clears the rest. The sum lies in 0 .. 262140.
    const uint64_t sum = (h & 0xFFFF) + ((h >> 16) & 0xFFFF) + ((h >> 32) & 0xFFFF) + (h >> 48);
    // Four uniforms on 0 .. 65535: mean 131070, deviation 65536 * sqrt(4 / 12).
    constexpr double inverse_deviation = 1.0 / (65536.0 * 0.57735026918962576);
    // The result is bounded, unlike true normal noise: the largest sum gives 131070 / 37837, about
    // 3.46 deviations, and the smallest the same with a minus sign.
    return (static_cast<double>(sum) - 131070.0) * inverse_deviation;
}

// One channel's signal in counts: offset + a * sin(2 pi f t + phase) + mains * sin(2 pi 50 t) + noise.
struct ChannelSignal {
    double offset;
    double amplitude;
    double frequency_hz;
    double mains;
    // A deviation in counts, as noise_at has deviation 1: a value of 120 keeps the noise within
    // about 416 counts either side. Like the other count fields it is multiplied by --scale
    // afterwards.
    double noise;
};
// Hy, Ex, Hx, Ey; the E channels carry a contact offset and more mains pick-up.
constexpr ChannelSignal eh4_signals[] = {
    {0.0, 1800.0, 7.3, 400.0, 120.0},
    {150.0, 2600.0, 3.1, 900.0, 200.0},
    {0.0, 1500.0, 11.7, 350.0, 120.0},
    {-220.0, 2300.0, 4.9, 800.0, 200.0},
};
// Channels past the fourth have no table entry and get a plain tone whose frequency follows the
// index, so they can be told apart: index 4 gives 6 Hz, index 15 gives 17 Hz. They carry no offset
// and no mains.
ChannelSignal signal_of(int32_t channel) noexcept {
    if (channel < 4) return eh4_signals[channel];
    return {0.0, 1000.0, 2.0 + channel, 0.0, 100.0};
}

// The samples of one record, frame after frame, at `t0` seconds after the first block.
void synthesize(std::vector<int16_t>& out, const ScheduleEntry& e, int64_t record, double t0, uint64_t seed,
                double scale) {
    const int32_t channels = e.channel_count;
    // Sizes the vector anew for each record while keeping its storage, so one vector can serve the
    // whole recording.
    out.assign(static_cast<size_t>(e.sample_count) * static_cast<size_t>(channels), 0);
    const double dt = 1.0 / rate_of_code(e.rate_code);
    constexpr double two_pi = 2.0 * std::numbers::pi;
    // The record number is hashed before it is mixed with the seed, so neighbouring records get
    // keys far apart. With plain consecutive keys, the frame and channel terms added in noise_at
    // would make records repeat each other's noise.
    const uint64_t record_key = splitmix64(seed ^ splitmix64(static_cast<uint64_t>(record)));
    for (int32_t c = 0; c < channels; ++c) {
        const ChannelSignal s = signal_of(c);
        // The shift keeps 53 bits, which a double holds exactly, and 2^-53 scales them to 0 up to
        // but not including 1, hence a phase below one full turn. The phase depends on seed and
        // channel but not on the record; otherwise the sinusoid would jump between records.
        const double phase = two_pi * static_cast<double>(splitmix64(seed * 31 + static_cast<uint64_t>(c)) >> 11) * 0x1p-53;
        // Rotate two phasors frame by frame instead of calling sin for every sample.
        double a_re = std::cos(two_pi * s.frequency_hz * t0 + phase), a_im = std::sin(two_pi * s.frequency_hz * t0 + phase);
        // The mains phasor has no channel phase, so the 50 Hz part is in step on all channels, as
        // pick-up from one source would be.
        double m_re = std::cos(two_pi * 50.0 * t0), m_im = std::sin(two_pi * 50.0 * t0);
        const double a_step_re = std::cos(two_pi * s.frequency_hz * dt), a_step_im = std::sin(two_pi * s.frequency_hz * dt);
        const double m_step_re = std::cos(two_pi * 50.0 * dt), m_step_im = std::sin(two_pi * 50.0 * dt);
        for (int32_t f = 0; f < e.sample_count; ++f) {
            // Computed before the phasors are turned, so frame 0 is the signal at exactly `t0`.
            // The imaginary parts are the sines.
            const double v =
                scale * (s.offset + s.amplitude * a_im + s.mains * m_im + s.noise * noise_at(record_key, f, c));
            // Samples are interleaved with the channel running fastest: with 4 channels, frame 2
            // of channel 1 goes to index 9. The clamp has to come before the cast, because a value
            // such as 40000 would not fit int16_t; it becomes 32767.
            out[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0, 32767.0)));
            // Complex multiplication by the step. The new real part waits in a temporary because
            // the imaginary part still needs the old one. Rounding drift cannot build up over the
            // file, as the phasors are computed afresh from `t0` for each record of at most 65535
            // frames.
            const double a_next = a_re * a_step_re - a_im * a_step_im;
            a_im = a_re * a_step_im + a_im * a_step_re;
            a_re = a_next;
            const double m_next = m_re * m_step_re - m_im * m_step_im;
            m_im = m_re * m_step_im + m_im * m_step_re;
            m_re = m_next;
        }
    }
}

// Two bytes per sample plus the header: 4096 samples of 4 channels come to 32768 bytes and a
// header. --size-mib and the --cut-last limit rely on this agreeing with what
// fixture::append_record adds to the buffer.
int64_t record_bytes(const ScheduleEntry& e) noexcept {
    return static_cast<int64_t>(record_header_bytes) + int64_t{2} * e.sample_count * e.channel_count;
}

// Filled by read_options, which leaves the defaults here standing for options not given, and then
// passed as const to write_recording. Zero in `cut_last` and `stray` means no such damage.
struct GenOptions {
    std::string path;
    std::vector<ScheduleEntry> schedule{{2, 4096, 4}, {4, 4096, 4}, {6, 8192, 4}};
    // Counts records, not cycles: record i has the shape of entry i modulo the schedule's length,
    // and the last cycle may be incomplete.
    int64_t record_count = 0;
    // Wording for the summary line; nothing is computed from it.
    std::string repeat_text;
    bool tiny = false;
    int32_t gains = 0;
    int32_t ex_dipole = static_cast<int32_t>(default_dipole);
    int32_t ey_dipole = static_cast<int32_t>(default_dipole);
    int64_t time = default_time;
    uint64_t seed = 1;
    double scale = 1.0;
    InvalidRecord invalid;
    int64_t cut_last = 0;
    int64_t stray = 0;
    bool force = false; // replace an existing OUT
    std::optional<tf::EarthSignal> earth; // --earth: channels 1 .. 4 over this earth
    std::string coil_path;
    mth5::CoilTable coil;
};

// Reads one integer option into `target`. -> false (message printed) on a bad value
template <typename T>
bool integer_option(const ParsedArgs& args, std::string_view name, int64_t min, int64_t max, T& target, int& status,
                    std::string_view expected) {
    // An option not given is a success that leaves `target` alone, so the caller's default stays.
    const std::string* text = args.value(name);
    if (text == nullptr) return true;
    const auto v = parse_integer(*text, min, max);
    if (!v) {
        status = usage_error(command, "bad value for --" + std::string(name) + ": '" + *text + "' (expected " +
                                          std::string(expected) + ")");
        return false;
    }
    // The cast does not check anything itself: the limits the caller passes must fit T.
    target = static_cast<T>(*v);
    return true;
}

// -> exit_ok with `o` filled, or the exit code of the message printed
int read_options(const ParsedArgs& args, GenOptions& o) {
    if (args.positional.empty()) return usage_error(command, "missing OUT");
    if (args.positional.size() > 1) return usage_error(command, "more than one OUT: '" + args.positional[1] + "'");
    o.path = args.positional[0];
    if (o.path == "-") return usage_error(command, "OUT '-' is no file: a recording is not written to standard output (./- names a file '-')");
    // Repeats are refused before any option's value is read, so the code below never has to choose
    // between two values for one name.
    for (const OptionSpec& spec : options) {
        size_t given = 0;
        for (const auto& [name, value] : args.options) given += name == spec.name ? 1 : 0;
        if (given > 1) return usage_error(command, "--" + std::string(spec.name) + " given more than once");
    }
    o.force = args.has("force");
    int status = exit_ok;

    if (const std::string* text = args.value("records-of")) {
        auto schedule = parse_schedule(*text);
        if (!schedule)
            return usage_error(command, "bad value for --records-of: '" + *text +
                                            "' (expected CODE:SAMPLES[:CHANNELS],... with code 0..20, samples "
                                            "1..65535, channels 1..16)");
        o.schedule = std::move(*schedule);
    }
    const int repeat_options = (args.has("cycles") ? 1 : 0) + (args.has("size-mib") ? 1 : 0) + (args.has("tiny") ? 1 : 0);
    if (repeat_options > 1) return usage_error(command, "--cycles, --size-mib and --tiny exclude one another");
    const int64_t schedule_length = static_cast<int64_t>(o.schedule.size());

    // Zero stands for "not given" in `size_mib` and `tiny`. It cannot be typed, as both options
    // start at 1.
    int64_t cycles = default_cycles, size_mib = 0, tiny = 0;
    // The chain stops at the first bad value, so one message is printed and `status` holds its
    // exit code. The --cut-last limit here is a fixed upper bound; the real one depends on the
    // last record and is applied further down.
    if (!integer_option(args, "cycles", 1, 100000000, cycles, status, "1 .. 100000000") ||
        !integer_option(args, "size-mib", 1, 1 << 20, size_mib, status, "1 .. 1048576") ||
        !integer_option(args, "tiny", 1, 1000000000, tiny, status, "1 .. 1000000000") ||
        !integer_option(args, "gains", 0, 65535, o.gains, status, "0 .. 65535, decimal or 0x hex") ||
        !integer_option(args, "ex-dipole", 0, 65535, o.ex_dipole, status, "hundredths, 0 .. 65535") ||
        !integer_option(args, "ey-dipole", 0, 65535, o.ey_dipole, status, "hundredths, 0 .. 65535") ||
        !integer_option(args, "seed", 0, INT64_MAX, o.seed, status, "0 .. 9223372036854775807") ||
        !integer_option(args, "cut-last", 1, 2097134, o.cut_last, status, "1 .. 2097134 bytes") ||
        !integer_option(args, "stray", 1, 1 << 20, o.stray, status, "1 .. 1048576 bytes"))
        return status;

    if (tiny > 0) {
        o.tiny = true;
        o.record_count = tiny;
        // Shortens the schedule itself, not a copy, so the record sizes used later, for the
        // --cut-last limit among others, are those of one-sample records.
        for (ScheduleEntry& e : o.schedule) e.sample_count = 1;
        o.repeat_text = std::to_string(tiny) + " one-sample records cycling through codes";
        for (size_t i = 0; i < o.schedule.size(); ++i)
            o.repeat_text += (i == 0 ? " " : ",") + std::to_string(o.schedule[i].rate_code);
    } else if (size_mib > 0) {
        // Adds whole records until the target is reached, so the records total at least M MiB and
        // overshoot by less than one record. The loop can stop in the middle of a cycle. Bytes cut
        // off or appended as damage are not taken into account.
        int64_t bytes = 0;
        while (bytes < size_mib * mib) bytes += record_bytes(o.schedule[static_cast<size_t>(o.record_count++ % schedule_length)]);
        o.repeat_text = "schedule " + schedule_text(o.schedule) + " repeated to " + std::to_string(size_mib) + " MiB";
    } else {
        if (cycles > INT64_MAX / schedule_length) return usage_error(command, "--cycles is too large for this schedule");
        // The default is 3 cycles of 3 entries, hence 9 records.
        o.record_count = cycles * schedule_length;
        o.repeat_text = std::to_string(cycles) + " cycle" + (cycles == 1 ? "" : "s") + " of " + schedule_text(o.schedule);
    }

    if (const std::string* text = args.value("time")) {
        const auto t = parse_utc_time(*text);
        if (!t)
            return usage_error(command, "bad value for --time: '" + *text +
                                            "' (expected Unix seconds or an ISO UTC time such as 2024-05-01T12:00:00Z)");
        // A time the import would not accept is still taken here; run_gen says so in the summary.
        o.time = *t;
    }

    if (const std::string* text = args.value("scale")) {
        double v = 0.0;
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
        // The whole text must be used up, so `1.5x` is refused. The range is written as a negated
        // "inside" test because from_chars also reads `nan`, which fails both comparisons and is
        // thus refused too.
        if (ec != std::errc() || end != text->data() + text->size() || !(v >= 0.001 && v <= 1000.0))
            return usage_error(command, "bad value for --scale: '" + *text + "' (expected 0.001 .. 1000)");
        o.scale = v;
    }

    // Has to be read before --noise and --coil: both are refused without an earth, and the noise
    // share is stored inside it.
    if (const std::string* text = args.value("earth")) {
        std::string problem;
        auto model = tf::parse_earth_model(*text, problem);
        if (!model) return usage_error(command, "bad value for --earth: '" + *text + "': " + problem);
        o.earth.emplace();
        o.earth->model = std::move(*model);
    }
    if (const std::string* text = args.value("noise")) {
        double v = 0.0;
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
        if (ec != std::errc() || end != text->data() + text->size() || !(v >= 0.0 && v <= 10.0))
            return usage_error(command, "bad value for --noise: '" + *text + "' (expected 0 .. 10)");
        if (!o.earth) return usage_error(command, "--noise is for --earth");
        o.earth->noise_share = v;
    }
    // The table is loaded before OUT is opened, so a bad one leaves nothing written. A file that
    // cannot be read is reported as a file error, one with unusable content as a usage error.
    if (const std::string* file = args.value("coil")) {
        if (!o.earth) return usage_error(command, "--coil is for --earth");
        std::string text;
        if (const auto problem = read_text_file(*file, text)) return file_error(command, *file, *problem);
        if (const auto problem = mth5::read_coil_table(text, o.coil))
            return usage_error(command, "--coil " + printable(*file) + ": " + *problem);
        o.coil_path = *file;
    }

    if (const std::string* text = args.value("invalid-at")) {
        const std::string_view spec = *text;
        const size_t colon = spec.find(':');
        // K is checked against the final record count, so this must stay below the --cycles,
        // --size-mib and --tiny handling. `3:rate` gives record 3 with kind rate, `3` alone means
        // channels, and `3:` is refused for its empty kind.
        const auto k = parse_integer(spec.substr(0, colon), 1, o.record_count);
        const std::string_view kind = colon == std::string_view::npos ? "channels" : spec.substr(colon + 1);
        const bool kind_known = kind == "channels" || kind == "samples" || kind == "no-channels" || kind == "rate";
        if (!k || !kind_known)
            return usage_error(command, "bad value for --invalid-at: '" + *text + "' (expected K[:KIND] with K 1 .. " +
                                            std::to_string(o.record_count) +
                                            " and KIND channels, samples, no-channels or rate)");
        o.invalid.record = *k;
        o.invalid.kind = kind == "samples"       ? Damage::samples
                         : kind == "no-channels" ? Damage::no_channels
                         : kind == "rate"        ? Damage::rate
                                                 : Damage::channels;
    }
    // With the default 9 records the last has index 8, and 8 % 3 = 2 picks the 6:8192:4 entry. A
    // cut equal to the record's size is allowed and removes it whole; a longer one would reach
    // into the record before it.
    if (o.cut_last > 0) {
        const int64_t last = record_bytes(o.schedule[static_cast<size_t>((o.record_count - 1) % schedule_length)]);
        if (o.cut_last > last)
            return usage_error(command, "bad value for --cut-last: " + std::to_string(o.cut_last) +
                                            " is more than the last record's " + std::to_string(last) + " bytes");
    }
    return exit_ok;
}

// Builds the recording under a temporary name: records, stray bytes, close, last-write time, then
// commit. An error returns before the commit, with its message printed. `bytes_written` is added
// to, so the caller must start it at 0.
int write_recording(const GenOptions& o, int64_t& bytes_written) {
    OutputFile out;
    // Never over the coil table it reads.
    ReadFiles reads;
    if (!o.coil_path.empty()) reads.add(o.coil_path, "the --coil table");
    if (const auto problem = out.open(o.path, OutputRules{&reads, o.force, true})) return file_error(command, o.path, *problem);
    std::vector<std::byte> buffer;
    // Room for the flush threshold plus two of the largest records. The buffer holds less than the
    // threshold when a record is appended, so it need not grow, and the at most 1 MiB of stray
    // bytes fits as well.
    buffer.reserve(flush_bytes + static_cast<size_t>(2 * record_bytes({0, 65535, 16})));
    std::vector<int16_t> samples;
    const int64_t schedule_length = static_cast<int64_t>(o.schedule.size());
    // The earth and its coils, once for every record.
    std::optional<tf::EarthSignal> signal = o.earth;
    // Set on the local copy, so `o.earth` holds no pointer into `o`. The table belongs to `o`,
    // which outlives this call.
    if (signal && !o.coil_path.empty()) signal->coil = &o.coil;
    // Block start times as the scan places them, for continuous phases across records.
    double start = 0.0;
    for (int64_t i = 0; i < o.record_count; ++i) {
        const ScheduleEntry& e = o.schedule[static_cast<size_t>(i % schedule_length)];
        // Must run before the earth step: it resizes and refills `samples`, which would wipe what
        // synthesize_earth puts there.
        synthesize(samples, e, i, start, o.seed, o.scale);
        if (signal) {
            tf::EarthRecord earth;
            earth.rate_hz = rate_of_code(e.rate_code);
            earth.frames = e.sample_count;
            earth.channels = e.channel_count;
            earth.gain_flags = o.gains;
            earth.ex_dipole = o.ex_dipole;
            earth.ey_dipole = o.ey_dipole;
            // The extra constant keeps this key apart from the record key synthesize derives from
            // the same seed and record number.
            earth.key = splitmix64(o.seed ^ splitmix64(static_cast<uint64_t>(i) ^ 0x4541525448ull));
            earth.scale = o.scale;
            tf::synthesize_earth(samples, earth, *signal);
        }
        fixture::RecordSpec spec;
        spec.rate_code = e.rate_code;
        spec.sample_count = e.sample_count;
        spec.channel_count = e.channel_count;
        spec.gain_flags = o.gains;
        spec.ex_dipole = o.ex_dipole;
        spec.ey_dipole = o.ey_dipole;
        const int32_t channels = e.channel_count;
        // Holds `samples` by reference, and the next round refills that vector, so the rule is
        // valid for this record only.
        spec.rule = [&samples, channels](int64_t, int32_t frame, int32_t channel) {
            return samples[static_cast<size_t>(frame) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
        };
        // The buffer may already hold earlier records, so the patch below needs this record's own
        // start, taken before the append. Patching must also come before the flush, which clears
        // the buffer.
        const size_t record_start = buffer.size();
        fixture::append_record(buffer, spec, i);
        if (o.invalid.record == i + 1) {
            // Only the header word changes: the data stays where it was, the rule is broken.
            const auto patch = [&](size_t offset, uint16_t v) {
                // Low byte first, the order of the file's 16-bit words: 17 is stored as 0x11,
                // 0x00.
                buffer[record_start + offset] = static_cast<std::byte>(v & 0xFF);
                buffer[record_start + offset + 1] = static_cast<std::byte>(v >> 8);
            };
            switch (o.invalid.kind) {
            case Damage::channels: patch(record::channel_count_offset, 17); break;
            case Damage::samples: patch(record::sample_count_offset, 0); break;
            case Damage::no_channels: patch(record::channel_count_offset, 0); break;
            case Damage::rate: patch(record::rate_code_offset, 21); break;
            }
        }
        // Done before the flush, while the last record is still in the buffer. read_options has
        // limited the cut to that record's size, so the subtraction cannot go below its start. A
        // cut of 0 changes nothing.
        if (i + 1 == o.record_count) buffer.resize(buffer.size() - static_cast<size_t>(o.cut_last));
        // The next record starts one second after the end rounded up to a whole second: 0.3 s of
        // data from 0 puts it at 2, and 0.3 s from there puts the next at 4. A record made invalid
        // still takes up its undamaged duration.
        start = std::ceil(start + duration_of(e.rate_code, e.sample_count)) + 1.0;
        if (buffer.size() >= flush_bytes) {
            if (const auto problem = out.write(buffer.data(), buffer.size())) return file_error(command, o.path, *problem);
            bytes_written += static_cast<int64_t>(buffer.size());
            buffer.clear();
        }
    }
    // Each stray byte is the low byte of the next link in a chain of hashes, so the bytes repeat
    // with the seed. They follow the cut, if there is one.
    uint64_t stray_state = splitmix64(o.seed ^ 0x5354524159ull);
    for (int64_t k = 0; k < o.stray; ++k) {
        stray_state = splitmix64(stray_state);
        buffer.push_back(static_cast<std::byte>(stray_state & 0xFF));
    }
    // Closes only if the last write succeeded, and either failure ends up in `problem`. The close
    // has to come before the time is set, since writing out remaining data would change it again.
    if (auto problem = out.write(buffer.data(), buffer.size()); problem || (problem = out.close()))
        return file_error(command, o.path, *problem);
    bytes_written += static_cast<int64_t>(buffer.size());
    // The time goes on the complete file before it takes the target's place.
    errno = 0;
    // errno was cleared just above, so a reason is added only when this call set one, not a
    // leftover from earlier work.
    if (!set_last_write_time(out.temporary_path(), o.time))
        return file_error(command, o.path,
                          "cannot set the last-write time" + (errno != 0 ? ": " + system_reason(errno) : std::string()));
    if (const auto problem = out.commit()) return file_error(command, o.path, *problem);
    return exit_ok;
}

} // namespace

// All options are checked before the output is opened, so a bad command line leaves an existing
// OUT untouched. After writing, the summary is put together from the options and, if damage was
// asked for, from a verdict on the finished file.
int run_gen(std::span<char* const> args) {
    ParsedArgs parsed;
    if (const auto done = parse_command(command, args, options, help_text, parsed)) return *done;
    GenOptions o;
    if (const int status = read_options(parsed, o); status != exit_ok) return status;
    int64_t bytes = 0;
    if (const int status = write_recording(o, bytes); status != exit_ok) return status;

    // A cut as long as the last record removes it: the file then holds one record fewer.
    const int64_t last_bytes = record_bytes(o.schedule[static_cast<size_t>((o.record_count - 1) % static_cast<int64_t>(o.schedule.size()))]);
    // Equality is the largest cut read_options lets through. With --tiny 1 it leaves a file of no
    // records.
    const bool last_removed = o.cut_last > 0 && o.cut_last == last_bytes;
    const int64_t records_written = o.record_count - (last_removed ? 1 : 0);
    std::string damage;
    if (o.invalid.record > 0)
        damage += "record " + std::to_string(o.invalid.record) + " invalid (" + std::string(damage_text(o.invalid.kind)) + ")";
    if (last_removed) damage += (damage.empty() ? "" : ", ") + ("last record cut away (" + std::to_string(o.cut_last) + " bytes)");
    else if (o.cut_last > 0) damage += (damage.empty() ? "" : ", ") + ("last record cut by " + std::to_string(o.cut_last) + " bytes");
    if (o.stray > 0) damage += (damage.empty() ? "" : ", ") + std::to_string(o.stray) + " stray bytes appended";
    // Said as the import judges the file: a tail shorter than a record header, or a last record
    // cut away whole, leaves it clean.
    std::string damage_part = damage.empty() ? "" : "; damage: " + damage;
    // The finished file is read back only when damage was asked for; otherwise the summary says
    // nothing about its state.
    if (!damage.empty()) {
        if (const tools::FileVerdict v = tools::judge_file(o.path); v.kind == tools::VerdictKind::clean) {
            // When stray bytes are the only damage, the count of ignored bytes already tells it,
            // so the damage text is left out. A last record cut away whole reads "; clean: last
            // record cut away (...)". Any verdict other than clean keeps the "; damage: ..."
            // wording.
            const bool stray_only = o.invalid.record == 0 && o.cut_last == 0;
            damage_part = "; clean";
            if (v.stray_bytes > 0) damage_part += ", with " + plural(v.stray_bytes, "stray byte", "stray bytes") + " ignored";
            if (!stray_only) damage_part += ": " + damage;
        }
    }
    std::string earth;
    if (o.earth) {
        earth = "; earth " + tf::earth_model_text(o.earth->model) + " ohm-m (Zxy = Z, Zyx = -Z), H " +
                (o.coil_path.empty() ? std::string("1 mV/nT flat (no coil table)") : "through coil table " + printable(o.coil_path)) +
                ", noise " + formatted("%g", o.earth->noise_share);
    }
    // Affects the summary's wording alone; the file is kept and the exit code stays exit_ok.
    const bool importable = o.time >= 1 && o.time <= latest_file_time;
    char dipoles[64];
    // Stored hundredths shown as metres: 5000 prints as 50.00. The options end at 65535, so the
    // text is at most `ex 655.35 ey 655.35` and fits the buffer.
    std::snprintf(dipoles, sizeof dipoles, "ex %.2f ey %.2f", o.ex_dipole / 100.0, o.ey_dipole / 100.0);
    char gains[16];
    std::snprintf(gains, sizeof gains, "0x%04X", static_cast<unsigned>(o.gains));
    std::printf("wrote %s: %lld record%s (%s), %lld bytes, gains %s, dipoles %s, time %s (%lld%s), seed %llu%s%s\n",
                printable(o.path).c_str(), static_cast<long long>(records_written), records_written == 1 ? "" : "s", o.repeat_text.c_str(),
                static_cast<long long>(bytes), gains, dipoles, iso_utc(o.time).c_str(),
                static_cast<long long>(o.time), importable ? "" : ", outside what the import accepts",
                static_cast<unsigned long long>(o.seed), earth.c_str(), damage_part.c_str());
    return exit_ok;
}

} // namespace orv::eh4_tool
