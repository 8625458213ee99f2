// eh4 plot: one SVG panel per band (rate group, lowest rate first), one strip per channel and an
// amplitude spectrum under it. A panel lays its blocks on absolute UTC time, on an axis shared by
// every panel drawn that way, or packed side by side where the gaps between them would dominate.
// Each trace keeps the minimum and maximum of every pixel column, and the file is read once, in
// file order, so the drawing stays small and quick however long the recording is. This file
// holds the command: its options, the read (plot_data) and the drawing (plot_svg) called in
// turn with the import's verdict on the file, and the output.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "eh4/record.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/eh4/plot/plot.h"
#include "tools/eh4/plot/plot_data.h"
#include "tools/eh4/plot/plot_svg.h"
#include "tools/eh4/plot/plot_text.h"
#include "tools/lib/native_path.h"
#include "tools/lib/output_file.h"
#include "tools/lib/recording.h"
#include "tools/lib/system_reason.h"

namespace orv::eh4_tool {
namespace {

constexpr std::string_view command = "plot";

constexpr const char* help_text =
    "usage: eh4 plot FILE -o OUT.svg [options]\n"
    "\n"
    "Draws every band (rate group) of an EH4 file, lowest rate first, as one panel with a strip\n"
    "per channel (Hy, Ex, Hx, Ey, ...) and the band's amplitude spectrum beneath. Each trace keeps\n"
    "the minimum and maximum of every pixel column. A panel shows absolute UTC time on an axis\n"
    "shared by all panels drawn that way, or, where the gaps between its blocks would dominate,\n"
    "the band's blocks packed side by side, each marked with its number and UTC start time.\n"
    "Blocks the import passes over (another channel count than the first record's) are shaded\n"
    "grey and not drawn, samples at the int16 limits are shaded red, and the end of the usable\n"
    "part of a damaged file is a red line, in the panel of the band whose record was lost; the\n"
    "import's verdict on a file that is not plainly clean is written under the title. Isolated samples are drawn as dots. A file the import\n"
    "does not convert (its name turned away, or at a path the plug-in could not open) is not\n"
    "drawn: its verdict is the error.\n"
    "\n"
    "  -o, --output OUT   the SVG file to write; - writes to standard output. An existing OUT is\n"
    "                     replaced only with --force, and never when it is FILE or has a name\n"
    "                     the import takes for a recording\n"
    "  --force            replace an existing OUT\n"
    "  --width PX         width of the drawing, 400 .. 20000 (default 1200)\n"
    "  --units U          counts (default) or scaled: count x 0.30517578125, as the host receives it\n"
    "  --band LIST        only these bands: rate codes 0 .. 20 or group names (dec4, de12),\n"
    "                     comma-separated\n"
    "  --channels LIST    only these channels: numbers 1 .. 16 or Hy, Ex, Hx, Ey, comma-separated\n"
    "  --from T, --to T   only samples from T on / before T: Unix seconds or ISO UTC such as\n"
    "                     2024-05-01T12:00:05Z\n"
    "  --blocks A[..B]    only blocks A to B (numbered from 1 in file order, as eh4 info lists\n"
    "                     them); A.. runs to the last block\n"
    "  --view V           auto (default: packed where a band's blocks cover less than half of the\n"
    "                     time axis), time or packed\n"
    "  --max-frames N     read at most N frames per band, evenly spread, 1 .. 2^40 (default: all);\n"
    "                     the panel says when it is thinned\n"
    "  --no-spectrum      leave out the amplitude spectra\n";

const OptionSpec options[] = {{"output", true, 'o'}, {"width", true},    {"units", true},     {"band", true},
                              {"channels", true},    {"from", true},     {"to", true},        {"blocks", true},
                              {"view", true},        {"max-frames", true}, {"no-spectrum", false}, {"force", false}};

// The verdict under the title, or nothing for a plainly clean file; `damaged`: the usable part
// ends before the last record, which the drawing marks.
std::optional<std::string> damage_note(const FileVerdict& v, bool& damaged) {
    damaged = v.kind == VerdictKind::damaged && tools::ends_early(v.end);
    if (v.kind == VerdictKind::clean && v.end == tools::EndKind::clean) return std::nullopt;
    return verdict_text(v);
}

// The end of the usable part belongs to the band of the record that ended it: the mark moves
// from the panel of the last block sent to that band's panel, at its end (packed) or at the
// time the last block sent ends. Where that band has no panel, or its record no rate code the
// format allows, the mark stays.
void mark_lost_band(PlotData& data, int32_t lost_code) {
    const auto marked = std::find_if(data.panels.begin(), data.panels.end(), [](const Panel& p) { return p.end_x.has_value(); });
    const auto lost = std::find_if(data.panels.begin(), data.panels.end(), [&](const Panel& p) { return p.code == lost_code; });
    if (marked == data.panels.end() || lost == data.panels.end() || lost == marked) return;
    marked->end_x.reset();
    lost->end_x = lost->packed ? lost->axis_span : data.end_time - lost->axis0;
}

// Writes `text` to `path` ("-": standard output) under `rules`.
// -> nothing on success, otherwise why not, with the system's reason
std::optional<std::string> write_output(const std::string& path, const std::string& text, const OutputRules& rules) {
    if (path == "-") {
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
            return std::nullopt;
        return "cannot write standard output: " + system_reason(errno != 0 ? errno : EIO);
    }
    return write_whole_file(path, rules, text);
}

// "4", "dec4" or "de12" -> the rate code.
std::optional<int32_t> parse_band(std::string_view text) {
    for (int32_t code = 0; code <= max_rate_code; ++code)
        if (text == group_name(code)) return code;
    const auto code = parse_integer(text, 0, max_rate_code);
    return code ? std::optional<int32_t>(static_cast<int32_t>(*code)) : std::nullopt;
}
// "2" or "Ex" -> the 0-based channel.
std::optional<int32_t> parse_channel(std::string_view text) {
    for (int32_t c = 0; c < 4; ++c)
        if (text == channel_name(c)) return c;
    const auto n = parse_integer(text, 1, max_channels);
    return n ? std::optional<int32_t>(static_cast<int32_t>(*n - 1)) : std::nullopt;
}
// A comma-separated list into a bit mask. -> nothing when an item is not understood
template <typename Parse>
std::optional<uint32_t> parse_mask(std::string_view text, Parse parse) {
    uint32_t mask = 0;
    do {
        const size_t comma = text.find(',');
        const auto bit = parse(text.substr(0, comma));
        if (!bit) return std::nullopt;
        mask |= uint32_t{1} << *bit;
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) return std::nullopt;
    } while (!text.empty());
    return mask;
}

} // namespace

std::optional<std::string> render_plot_svg(Recording& r, const FileVerdict& v, std::string_view title,
                                           const PlotOptions& plot_options,
                                           std::string& svg, PlotSummary* summary) {
    PlotData data;
    if (auto problem = read_plot_data(r, plot_options, trace_columns(plot_options.width), data)) return problem;
    if (summary != nullptr) {
        summary->bands = data.panels.size();
        summary->channels = data.shown.size();
        summary->seconds = data.end_time - data.first_time;
    }
    bool damaged = false;
    const auto damage = damage_note(v, damaged);
    if (damaged) mark_lost_band(data, v.lost_code);
    svg = draw_plot_svg(r, data, title, damage, damaged, plot_options);
    return std::nullopt;
}

int run_plot(std::span<char* const> args) {
    ParsedArgs parsed;
    if (const auto done = parse_command(command, args, options, help_text, parsed)) return *done;
    if (parsed.positional.empty()) return usage_error(command, "missing FILE");
    if (parsed.positional.size() > 1) return usage_error(command, "more than one FILE: '" + parsed.positional[1] + "'");
    const std::string* output = parsed.value("output");
    if (output == nullptr || output->empty()) return usage_error(command, "missing -o OUT.svg");
    int64_t width = 1200;
    if (const std::string* text = parsed.value("width")) {
        const auto w = parse_integer(*text, 400, 20000);
        if (!w) return usage_error(command, "bad value for --width: '" + *text + "' (expected 400 .. 20000)");
        width = *w;
    }
    bool scaled = false;
    if (const std::string* text = parsed.value("units")) {
        if (*text != "counts" && *text != "scaled")
            return usage_error(command, "bad value for --units: '" + *text + "' (expected counts or scaled)");
        scaled = *text == "scaled";
    }
    PlotOptions o;
    if (const std::string* text = parsed.value("band")) {
        const auto mask = parse_mask(*text, parse_band);
        if (!mask)
            return usage_error(command, "bad value for --band: '" + *text +
                                            "' (expected rate codes 0 .. 20 or names such as dec4, de12, comma-separated)");
        o.band_mask = *mask;
    }
    if (const std::string* text = parsed.value("channels")) {
        const auto mask = parse_mask(*text, parse_channel);
        if (!mask)
            return usage_error(command, "bad value for --channels: '" + *text +
                                            "' (expected 1 .. 16 or Hy, Ex, Hx, Ey, comma-separated)");
        o.channel_mask = *mask;
    }
    for (const char* name : {"from", "to"}) {
        const std::string* text = parsed.value(name);
        if (text == nullptr) continue;
        const auto t = parse_utc_time(*text);
        if (!t)
            return usage_error(command, "bad value for --" + std::string(name) + ": '" + *text +
                                            "' (expected Unix seconds or an ISO UTC time such as 2024-05-01T12:00:00Z)");
        (std::string_view(name) == "from" ? o.from : o.to) = *t;
    }
    if (o.from && o.to && *o.from >= *o.to)
        return usage_error(command, "--from " + *parsed.value("from") + " is not before --to " + *parsed.value("to"));
    if (const std::string* text = parsed.value("blocks")) {
        const std::string_view v = *text;
        const size_t dots = v.find("..");
        const auto first = parse_integer(v.substr(0, dots), 1, INT32_MAX);
        const auto last = dots == std::string_view::npos ? first
                          : dots + 2 == v.size()         ? std::optional<int64_t>(0)
                                                         : parse_integer(v.substr(dots + 2), 1, INT32_MAX);
        if (!first || !last || (*last != 0 && *last < *first))
            return usage_error(command, "bad value for --blocks: '" + *text +
                                            "' (expected A, A..B or A.. with 1 <= A <= B, block numbers from 1)");
        o.first_block = static_cast<int32_t>(*first);
        o.last_block = static_cast<int32_t>(*last);
    }
    if (const std::string* text = parsed.value("view")) {
        if (*text != "auto" && *text != "time" && *text != "packed")
            return usage_error(command, "bad value for --view: '" + *text + "' (expected auto, time or packed)");
        o.view = *text == "time" ? PlotView::time : *text == "packed" ? PlotView::packed : PlotView::automatic;
    }
    if (const std::string* text = parsed.value("max-frames")) {
        const auto n = parse_integer(*text, 1, int64_t{1} << 40);
        if (!n) return usage_error(command, "bad value for --max-frames: '" + *text + "' (expected 1 .. 1099511627776)");
        o.max_frames_read = static_cast<uint64_t>(*n);
    }
    o.spectrum = !parsed.has("no-spectrum");

    const std::string& path = parsed.positional[0];
    // The output is refused before the work when it may not be written.
    const ReadFiles reads(parsed.positional);
    const OutputRules rules{&reads, parsed.has("force"), false};
    if (*output != "-") {
        if (const auto refusal = output_refusal(*output, rules)) return file_error(command, *output, *refusal);
    }
    // Only what the import converts is drawn: the same verdict as eh4 info's.
    Recording r;
    const FileVerdict v = judge_file(path, r);
    if (!v.converts())
        return file_error(command, path,
                          v.kind == VerdictKind::not_converted && !r.source.is_open() ? v.reason : verdict_text(v));
    o.width = static_cast<int32_t>(width);
    o.scaled = scaled;
    if (const auto problem = plot_selection_problem(r, o)) return usage_error(command, path + ": " + *problem);
    std::string svg;
    PlotSummary drawn;
    if (const auto problem = render_plot_svg(r, v, path, o, svg, &drawn))
        return file_error(command, path, *problem);

    if (const auto problem = write_output(*output, svg, rules)) return file_error(command, *output, *problem);
    // What was drawn, where the drawing did not go to standard output.
    if (*output != "-") {
        std::printf("wrote %s: %zu band%s, %zu channel%s, %s s\n", printable(*output).c_str(), drawn.bands,
                    drawn.bands == 1 ? "" : "s", drawn.channels, drawn.channels == 1 ? "" : "s",
                    formatted(drawn.seconds < 0.05 ? "%.2g" : "%.1f", drawn.seconds).c_str());
        if (std::fflush(stdout) != 0) return file_error(command, *output, "cannot write the summary line");
    }
    return exit_ok;
}

} // namespace orv::eh4_tool
