// eh4 plot: one SVG panel per rate group (lowest rate first), one strip per channel, samples
// against time from the first block. Each trace keeps the minimum and maximum of every pixel
// column, so the drawing stays small however long the recording is.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "eh4/samples.h"
#include "header/fields.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/eh4/output.h"
#include "tools/eh4/plot.h"
#include "tools/eh4/recording.h"

namespace orv::eh4_tool {
namespace {

constexpr std::string_view command = "plot";

constexpr const char* help_text =
    "usage: eh4 plot FILE -o OUT.svg [--width PX] [--units counts|scaled]\n"
    "\n"
    "Draws every rate group of an EH4 file (lowest rate first) as one panel with a strip per\n"
    "channel (Hy, Ex, Hx, Ey, ...) against time in seconds from the start of the first block.\n"
    "Each trace keeps the minimum and maximum of every pixel column.\n"
    "\n"
    "  -o, --output OUT   the SVG file to write; - writes to standard output\n"
    "  --width PX         width of the drawing, 400 .. 20000 (default 1200)\n"
    "  --units U          counts (default) or scaled: count x 0.30517578125, as the host receives it\n";

const OptionSpec options[] = {{"output", true, 'o'}, {"width", true}, {"units", true}};

constexpr double margin_left = 84.0;
constexpr double margin_right = 110.0; // the legend
constexpr double title_height = 34.0;
constexpr double panel_title_height = 26.0;
constexpr double strip_height = 84.0;
constexpr double strip_gap = 10.0;
constexpr double axis_height = 44.0;
constexpr double panel_gap = 18.0;

constexpr const char* channel_colors[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b",
                                          "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

std::string channel_name(int32_t c) {
    constexpr const char* eh4_names[] = {"Hy", "Ex", "Hx", "Ey"};
    return c < 4 ? eh4_names[c] : "Ch" + std::to_string(c + 1);
}

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}
std::string coord(double v) { return fixed(v, 1); }

// Ticks at 1, 2 or 5 times a power of ten, about `wanted` of them over [lo, hi].
struct Ticks {
    double first;
    double step;
    int count;
    int decimals;
};
Ticks nice_ticks(double lo, double hi, int wanted) {
    const double raw = (hi - lo) / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / power;
    const double step = (m < 1.5 ? 1.0 : m < 3.5 ? 2.0 : m < 7.5 ? 5.0 : 10.0) * power;
    const double first = std::ceil(lo / step - 1e-9) * step;
    const int count = static_cast<int>(std::floor((hi - first) / step + 1e-9)) + 1;
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return {first, step, std::max(count, 0), decimals};
}

// Per pixel column of one channel: the smallest and largest value seen.
struct Trace {
    std::vector<float> low, high;
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    explicit Trace(size_t columns)
        : low(columns, std::numeric_limits<float>::infinity()), high(columns, -std::numeric_limits<float>::infinity()) {}
};

struct Panel {
    int32_t code = 0;
    int32_t blocks = 0;
    double t0 = 0.0; // seconds from the first block
    double t1 = 0.0;
    std::vector<Trace> traces;
};

// Reads every block of `code` and folds its samples into the panel's columns.
bool fill_panel(Recording& r, Panel& panel, size_t columns, bool scaled) {
    const FileScan& s = r.scan;
    const int32_t origin = s.blocks()[0].start_time;
    panel.t0 = std::numeric_limits<double>::infinity();
    panel.t1 = -std::numeric_limits<double>::infinity();
    int32_t channels = 0;
    for (const BlockEntry& b : s.blocks()) {
        if (b.rate_code != panel.code) continue;
        panel.t0 = std::min(panel.t0, static_cast<double>(b.start_time - origin));
        panel.t1 = std::max(panel.t1, static_cast<double>(b.start_time - origin) + b.duration());
        channels = std::max<int32_t>(channels, b.channel_count);
        ++panel.blocks;
    }
    panel.traces.assign(static_cast<size_t>(channels), Trace(columns));
    const double span = panel.t1 - panel.t0;
    std::vector<std::byte> data;
    for (const BlockEntry& b : s.blocks()) {
        if (b.rate_code != panel.code) continue;
        const size_t frame_bytes = 2 * static_cast<size_t>(b.channel_count);
        data.resize(frame_bytes * static_cast<size_t>(b.sample_count));
        if (!r.source.read_at(static_cast<uint64_t>(b.data_position - 1), data)) return false;
        const double dt = 1.0 / rate_of_code(b.rate_code);
        const double start = static_cast<double>(b.start_time - origin);
        for (int32_t f = 0; f < b.sample_count; ++f) {
            const double t = start + f * dt;
            const auto column = static_cast<size_t>(
                std::clamp((t - panel.t0) / span * static_cast<double>(columns), 0.0, static_cast<double>(columns - 1)));
            for (int32_t c = 0; c < b.channel_count; ++c) {
                const int32_t count = get_int16(data, static_cast<size_t>(f) * frame_bytes + 2 * static_cast<size_t>(c));
                const float v = scaled ? static_cast<float>(count) * count_scale : static_cast<float>(count);
                Trace& trace = panel.traces[static_cast<size_t>(c)];
                trace.low[column] = std::min(trace.low[column], v);
                trace.high[column] = std::max(trace.high[column], v);
                trace.min = std::min(trace.min, v);
                trace.max = std::max(trace.max, v);
            }
        }
    }
    return true;
}

double panel_height(const Panel& p) {
    const auto strips = static_cast<double>(p.traces.size());
    return panel_title_height + strips * strip_height + (strips - 1) * strip_gap + axis_height;
}

void draw_panel(std::string& svg, const Panel& p, const RateGroups& groups, int32_t group, double top, double width,
                std::string_view units) {
    const double plot_width = width - margin_left - margin_right;
    const auto columns = p.traces.empty() ? size_t{0} : p.traces[0].low.size();
    const std::string name(groups.group_names.data() + group_name_chars * static_cast<size_t>(group), group_name_chars);
    svg += "<g class=\"panel\">\n";
    svg += "<text x=\"" + coord(margin_left) + "\" y=\"" + coord(top + 17) + "\" font-size=\"13\" font-weight=\"bold\">" +
           xml_text(name) + ": " + number_text(rate_of_code(p.code)) + " Hz, code " + std::to_string(p.code) + ", " +
           std::to_string(p.blocks) + " block" + (p.blocks == 1 ? "" : "s") + "</text>\n";

    double strip_top = top + panel_title_height;
    for (size_t c = 0; c < p.traces.size(); ++c, strip_top += strip_height + strip_gap) {
        const Trace& t = p.traces[c];
        const char* color = channel_colors[c % std::size(channel_colors)];
        double lo = std::isfinite(t.min) ? t.min : 0.0, hi = std::isfinite(t.max) ? t.max : 0.0;
        if (hi - lo < 1e-6) {
            lo -= 1.0;
            hi += 1.0;
        }
        const Ticks yt = nice_ticks(lo, hi, 3);
        lo = std::min(lo, yt.first);
        hi = std::max(hi, yt.first + (yt.count - 1) * yt.step);
        const auto y_of = [&](double v) { return strip_top + strip_height - (v - lo) / (hi - lo) * strip_height; };

        svg += "<rect x=\"" + coord(margin_left) + "\" y=\"" + coord(strip_top) + "\" width=\"" + coord(plot_width) +
               "\" height=\"" + coord(strip_height) + "\" fill=\"none\" stroke=\"#999\"/>\n";
        for (int k = 0; k < yt.count; ++k) {
            const double v = yt.first + k * yt.step;
            const double y = y_of(v);
            svg += "<line x1=\"" + coord(margin_left - 4) + "\" y1=\"" + coord(y) + "\" x2=\"" +
                   coord(margin_left + plot_width) + "\" y2=\"" + coord(y) + "\" stroke=\"#e4e4e4\"/>";
            svg += "<text x=\"" + coord(margin_left - 6) + "\" y=\"" + coord(y + 4) + "\" text-anchor=\"end\">" +
                   fixed(v, yt.decimals) + "</text>\n";
        }

        // Min/max per column as one zigzag line; a column without samples breaks it.
        std::string d;
        bool pen_down = false;
        for (size_t x = 0; x < columns; ++x) {
            if (t.low[x] > t.high[x]) {
                pen_down = false;
                continue;
            }
            const std::string px = coord(margin_left + static_cast<double>(x) + 0.5);
            d += (pen_down ? "L" : "M") + px + " " + coord(y_of(t.low[x]));
            if (t.high[x] != t.low[x] || !pen_down) d += "L" + px + " " + coord(y_of(t.high[x]));
            pen_down = true;
        }
        svg += "<path fill=\"none\" stroke=\"" + std::string(color) + "\" stroke-width=\"1\" d=\"" + d + "\"/>\n";
        svg += "<text x=\"" + coord(margin_left + 6) + "\" y=\"" + coord(strip_top + 14) + "\" fill=\"" + color +
               "\" font-weight=\"bold\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">" + channel_name(static_cast<int32_t>(c)) + " (" + std::string(units) + ")</text>\n";
    }

    // Time axis under the last strip.
    const double axis_y = strip_top - strip_gap;
    const Ticks xt = nice_ticks(p.t0, p.t1, 8);
    for (int k = 0; k < xt.count; ++k) {
        const double v = xt.first + k * xt.step;
        const double x = margin_left + (v - p.t0) / (p.t1 - p.t0) * plot_width;
        svg += "<line x1=\"" + coord(x) + "\" y1=\"" + coord(axis_y) + "\" x2=\"" + coord(x) + "\" y2=\"" +
               coord(axis_y + 5) + "\" stroke=\"#333\"/><text x=\"" + coord(x) + "\" y=\"" + coord(axis_y + 17) +
               "\" text-anchor=\"middle\">" + fixed(v, xt.decimals) + "</text>\n";
    }
    svg += "<text x=\"" + coord(margin_left + plot_width / 2) + "\" y=\"" + coord(axis_y + 34) +
           "\" text-anchor=\"middle\">time (s) from the start of the first block</text>\n";

    // Legend: one coloured line and name per channel.
    const double legend_x = margin_left + plot_width + 14;
    for (size_t c = 0; c < p.traces.size(); ++c) {
        const double y = top + panel_title_height + 12 + 18 * static_cast<double>(c);
        svg += "<line x1=\"" + coord(legend_x) + "\" y1=\"" + coord(y) + "\" x2=\"" + coord(legend_x + 22) + "\" y2=\"" +
               coord(y) + "\" stroke=\"" + channel_colors[c % std::size(channel_colors)] +
               "\" stroke-width=\"2\"/><text x=\"" + coord(legend_x + 28) + "\" y=\"" + coord(y + 4) + "\">" +
               channel_name(static_cast<int32_t>(c)) + "</text>\n";
    }
    svg += "</g>\n";
}

// Writes `text` to `path` ("-": standard output), never over one of `inputs`.
// -> nothing on success, otherwise why not, with the system's reason
std::optional<std::string> write_output(const std::string& path, const std::string& text,
                                        std::span<const std::string> inputs) {
    if (path == "-") {
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
            return std::nullopt;
        return "cannot write standard output: " + system_reason(errno != 0 ? errno : EIO);
    }
    OutputFile out;
    if (auto problem = out.open(path, inputs); problem || (problem = out.write(text.data(), text.size())) ||
                                               (problem = out.close()))
        return problem;
    return std::nullopt;
}

} // namespace

std::optional<std::string> render_plot_svg(Recording& r, std::string_view title, const PlotOptions& options,
                                           std::string& svg) {
    const double w = static_cast<double>(options.width);
    const int64_t width = options.width;
    const bool scaled = options.scaled;
    const auto columns = static_cast<size_t>(w - margin_left - margin_right);
    std::vector<Panel> panels;
    for (int32_t g = 1; g < r.groups.group_count; ++g) {
        Panel p;
        p.code = r.groups.group_codes[static_cast<size_t>(g - 1)];
        if (!fill_panel(r, p, columns, scaled)) return "cannot read the samples of a block";
        panels.push_back(std::move(p));
    }
    double height = title_height;
    for (const Panel& p : panels) height += panel_height(p) + panel_gap;

    svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
          coord(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + coord(height) +
          "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + coord(margin_left) + "\" y=\"22\" font-size=\"15\">" + xml_text(title) + ": " +
           std::to_string(r.scan.block_count) + " blocks, " + std::to_string(r.groups.group_count - 1) +
           " rate groups, span " + fixed(r.scan.time_span, 3) + " s from " + format_iso_utc(r.file_time) + "</text>\n";
    double top = title_height;
    const std::string_view units = scaled ? "scaled" : "counts";
    for (size_t k = 0; k < panels.size(); ++k) {
        draw_panel(svg, panels[k], r.groups, static_cast<int32_t>(k + 1), top, w, units);
        top += panel_height(panels[k]) + panel_gap;
    }
    svg += "</svg>\n";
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

    const std::string& path = parsed.positional[0];
    Recording r;
    if (const auto problem = load_recording(path, r)) return file_error(command, path, *problem);
    PlotOptions o;
    o.width = static_cast<int32_t>(width);
    o.scaled = scaled;
    std::string svg;
    if (const auto problem = render_plot_svg(r, path, o, svg)) return file_error(command, path, *problem);

    if (const auto problem = write_output(*output, svg, parsed.positional)) return file_error(command, *output, *problem);
    return exit_ok;
}

} // namespace orv::eh4_tool
