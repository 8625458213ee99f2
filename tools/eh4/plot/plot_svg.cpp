// How eh4 plot draws what it read as one SVG document: a title and summary, then per band a
// panel with a strip per channel (min/max per pixel column, shading for blocks passed over and
// samples at the int16 limits, block boundaries, the end of a damaged file's usable part), its
// time or packed axis, and the amplitude spectrum with the 50 Hz line and the noise floor.
#include "tools/eh4/plot/plot_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "eh4/record.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/plot/plot_text.h"
#include "tools/eh4/plot/plot_ticks.h"

namespace orv::eh4_tool {
namespace {

// Both trace_columns and draw_plot_svg clamp the width to this range. They must use the same
// limits, or the traces would have a different number of columns than the drawing has pixels.
constexpr int32_t narrowest_px = 400, widest_px = 20000;
// Keep this a whole number: the trace path and the spectrum line cast it to an integer for their
// x, so a fraction would shift them against the frames and shading, which use the exact value.
constexpr double margin_left = 70.0;
constexpr double margin_right = 14.0;
constexpr double strip_label_height = 16.0;
constexpr double strip_height = 72.0;
constexpr double strip_gap = 6.0;
constexpr double spectrum_height = 120.0;
constexpr double panel_gap = 22.0;
constexpr double boundary_label_spacing = 110.0; // px between block labels of a packed axis
constexpr double mains_hz = 50.0;

// Sixteen distinguishable hues, one per channel a record can hold.
constexpr const char* channel_colors[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b",
                                          "#e377c2", "#555555", "#a8a800", "#17becf", "#000080", "#6b8e23",
                                          "#b8860b", "#800000", "#ff1493", "#00a86b"};
// The table is indexed with a 0-based channel number and no bounds check, so it must be as long as
// the largest channel count.
static_assert(std::size(channel_colors) == max_channels);

// Lines of text from `y` down; -> the y below the last line.
double text_lines(std::string& svg, std::string_view text, double y, double width, double font_px,
                  std::string_view attributes) {
    // There are no font metrics here, so a character is taken as 0.62 of the font size. At 11 px
    // in a 1000 px drawing that gives 916 / 6.82, so 134 characters a line.
    const double char_px = font_px * 0.62;
    const auto max_chars = static_cast<size_t>((width - margin_left - margin_right) / char_px);
    for (const std::string& line : wrap(text, max_chars)) {
        // The step comes before the drawing because SVG places text by its baseline, here 4 px
        // above the new y. An 11 px line started at 100 has its baseline at 111 and returns 115,
        // where the next item can start.
        y += font_px + 4;
        // The text is escaped here, so callers pass it raw. The attributes go in unchanged and
        // must already be valid markup.
        svg += "<text x=\"" + coord(margin_left) + "\" y=\"" + coord(y - 4) + "\" font-size=\"" + coord(font_px) +
               "\" " + std::string(attributes) + ">" + xml_text(line) + "</text>\n";
    }
    return y;
}

// Lines and labels of a time axis in UTC under the strips.
double draw_time_axis(std::string& svg, const Panel& p, double axis_y, double plot_width) {
    // Ticks counted from the start of the UTC day, so that the clock reads whole minutes and hours.
    const int64_t day = day_start(p.axis0);
    // Ticks are chosen in seconds of the day and this offset is taken off again when they are
    // placed. An axis starting at 01:00:00 has offset 3600, and a tick at v = 3660 lies 60 s from
    // the left edge.
    const double offset = p.axis0 - static_cast<double>(day);
    // Asks for about one tick per 110 px, so that clock labels do not collide, but for no fewer
    // than two: 916 px gives 8 and the narrowest drawing, 316 px, gives 2.
    const Ticks t = clock_ticks(offset, offset + p.axis_span, std::max(2, static_cast<int>(plot_width / 110)));
    svg += "<g class=\"time-axis\">";
    for (int k = 0; k < t.count; ++k) {
        const double v = t.first + k * t.step;
        const double x = margin_left + (v - offset) / p.axis_span * plot_width;
        if (x > margin_left + plot_width - 24) continue; // its label would leave the drawing
        svg += "<line x1=\"" + coord(x) + "\" y1=\"" + coord(axis_y) + "\" x2=\"" + coord(x) + "\" y2=\"" +
               coord(axis_y + 5) + "\" stroke=\"#333\"/><text class=\"tick\" x=\"" + coord(x) + "\" y=\"" +
               coord(axis_y + 17) + "\" text-anchor=\"middle\">" + clock_text(v, t.decimals) + "</text>\n";
    }
    // text_lines expects the width of the whole drawing and takes the margins off itself, so they
    // are added back here.
    const double y = text_lines(svg, "time (UTC) from " + iso_utc(static_cast<int64_t>(std::floor(p.axis0))) +
                                         ", the axis of every panel on UTC time",
                                axis_y + 20, plot_width + margin_left + margin_right, 11, "class=\"caption\"");
    svg += "</g>\n";
    return y + 4;
}

// Block numbers and UTC starts under a packed panel, as many as fit.
double draw_packed_axis(std::string& svg, const Panel& p, double axis_y, double plot_width, bool boundary_lines) {
    svg += "<g class=\"packed-axis\">";
    // Minus infinity lets the first boundary pass the spacing test wherever it lies.
    double last_x = -std::numeric_limits<double>::infinity();
    for (const BoundaryMark& m : p.boundaries) {
        const double x = margin_left + m.x / p.axis_span * plot_width;
        // Spacing is measured from the last label drawn, not from the last boundary. With
        // boundaries at 70, 130 and 190 px, the second is skipped (60 px away) and the third is
        // labelled (120 px away). The limit on the right leaves room for text that starts at the
        // tick.
        if (x - last_x < boundary_label_spacing || x > margin_left + plot_width - 40) continue;
        last_x = x;
        const int64_t day = day_start(m.start);
        svg += "<line x1=\"" + coord(x) + "\" y1=\"" + coord(axis_y) + "\" x2=\"" + coord(x) + "\" y2=\"" +
               coord(axis_y + 5) + "\" stroke=\"#333\"/><text class=\"block-label\" data-block=\"" +
               std::to_string(m.block) + "\" x=\"" + coord(x + 2) + "\" y=\"" + coord(axis_y + 16) + "\">#" +
               std::to_string(m.block) + "</text><text class=\"tick\" x=\"" + coord(x + 2) + "\" y=\"" +
               coord(axis_y + 28) + "\">" + clock_text(m.start - static_cast<double>(day), 3) + "</text>\n";
    }
    // The caption has to name the style draw_panel used for the boundaries, which is why that
    // choice is passed in and not made again here.
    const std::string how = boundary_lines ? "dashed lines" : "ticks above the strips";
    const double y = text_lines(svg, "blocks side by side in file order, labelled with number and UTC start; boundaries: " + how,
                                axis_y + 32, plot_width + margin_left + margin_right, 11, "class=\"caption\"");
    svg += "</g>\n";
    return y + 4;
}

// The spectrum of every channel shown, log-log, with the 50 Hz line and the noise floor.
double draw_spectrum(std::string& svg, const Panel& p, const std::vector<int32_t>& shown, double top, double width,
                     std::string_view units) {
    const double plot_width = width - margin_left - margin_right;
    // With no segments the traces hold no SpectrumAverage, so this return must come before the
    // pointers are used. The order of the reasons matters: a band without drawn frames also has
    // segment length 0. Once a length is set, the longest block holds at least one whole segment,
    // so only the frame budget can have brought the count to 0.
    if (p.segments == 0) {
        return text_lines(svg, p.frames == 0            ? "no spectrum: no block of this band is drawn"
                               : p.segment_length == 0 ? "no spectrum: the blocks hold fewer than 16 samples"
                                                       : "no spectrum: the frame budget leaves no room for one",
                          top, width, 11, "fill=\"#555\"");
    }
    const double rate = rate_of_code(p.code);
    const auto n = p.segment_length;
    // Bin k lies at k times this spacing. At 1500 Hz, segments of 4096 samples give bins about
    // 0.366 Hz apart.
    const double resolution = rate / static_cast<double>(n);
    std::vector<std::vector<double>> amplitude;
    double lo = std::numeric_limits<double>::infinity(), hi = 0.0;
    for (const ChannelTrace& t : p.traces) {
        amplitude.push_back(t.spectrum->amplitudes());
        // Bin 0 is 0 Hz, which has no place on a logarithmic axis, so the loops over bins start at
        // 1.
        for (size_t k = 1; k < amplitude.back().size(); ++k) {
            // Zero amplitudes are kept out of the minimum, as their logarithm would be minus
            // infinity.
            if (amplitude.back()[k] > 0) lo = std::min(lo, amplitude.back()[k]);
            hi = std::max(hi, amplitude.back()[k]);
        }
    }
    // A spectrum that is zero throughout gets hi = 1 and, through the next line, lo = 0.001, so an
    // axis of three decades is still drawn.
    if (!(hi > 0)) hi = 1.0;
    // The axis reaches at most a factor of a million below the largest bin, so that one tiny value
    // cannot flatten the rest. With hi = 50 and a smallest bin of 1e-9, lo becomes 5e-5 and the
    // decades run from -5 to 2.
    lo = std::max(std::isfinite(lo) ? lo : hi / 1e3, hi * 1e-6);
    const int lo_decade = static_cast<int>(std::floor(std::log10(lo)));
    // At least one decade, since y_of divides by the difference. If lo and hi are both exactly 1,
    // both round to decade 0 and the top is raised to 1.
    const int hi_decade = std::max(lo_decade + 1, static_cast<int>(std::ceil(std::log10(hi))));
    const double f_min = resolution, f_max = rate / 2;
    const double log_f_min = std::log10(f_min), log_f_span = std::max(std::log10(f_max) - log_f_min, 1e-9);
    const auto x_of = [&](double f) { return margin_left + (std::log10(f) - log_f_min) / log_f_span * plot_width; };
    // The caption is laid out first because the number of lines it wraps to decides where the
    // plot's top edge y0 lies.
    const double y0 = text_lines(svg, "amplitude spectrum (" + std::string(units) + ", Hann window): mean of " +
                                          plural(p.segments, "segment", "segments") + " of " + std::to_string(n) +
                                          " samples, " + general(resolution) + " Hz apart",
                                 top, width, 11, "class=\"caption\"") + 4;
    const auto y_of = [&](double a) {
        // A zero amplitude is lifted to 1e-300 to keep the logarithm finite, then clamped onto the
        // bottom edge. On decades -3 to 0, an amplitude of 0.1 is two thirds of the way up, 40 px
        // below y0.
        const double d = std::clamp(std::log10(std::max(a, 1e-300)), static_cast<double>(lo_decade), static_cast<double>(hi_decade));
        return y0 + spectrum_height - (d - lo_decade) / (hi_decade - lo_decade) * spectrum_height;
    };
    // The data attributes carry the limits of both axes in pixels, hertz and decades, so that a
    // program reading the document can turn a point of a line back into a frequency and an
    // amplitude.
    svg += "<g class=\"spectrum\" data-code=\"" + std::to_string(p.code) + "\" data-length=\"" + std::to_string(n) +
           "\" data-segments=\"" + std::to_string(p.segments) + "\" data-f-min=\"" + json_number(f_min) +
           "\" data-f-max=\"" + json_number(f_max) + "\" data-x0=\"" + json_number(margin_left) + "\" data-x1=\"" +
           json_number(margin_left + plot_width) + "\" data-decades=\"" + std::to_string(lo_decade) + " " +
           std::to_string(hi_decade) + "\" data-y0=\"" + json_number(y0) + "\" data-height=\"" +
           json_number(spectrum_height) + "\">\n";
    svg += "<rect x=\"" + coord(margin_left) + "\" y=\"" + coord(y0) + "\" width=\"" + coord(plot_width) +
           "\" height=\"" + coord(spectrum_height) + "\" fill=\"none\" stroke=\"#999\"/>\n";
    for (int d = lo_decade; d <= hi_decade; ++d) {
        const double y = y_of(std::pow(10.0, d));
        svg += "<line x1=\"" + coord(margin_left - 4) + "\" y1=\"" + coord(y) + "\" x2=\"" + coord(margin_left + plot_width) +
               "\" y2=\"" + coord(y) + "\" stroke=\"#eee\"/><text x=\"" + coord(margin_left - 6) + "\" y=\"" +
               coord(y + 4) + "\" text-anchor=\"end\">" + decade_text(d) + "</text>\n";
    }
    // The small tolerances keep a decade that falls exactly on either end of the axis from being
    // lost to rounding. From 0.366 Hz to 750 Hz, lines are drawn at 1, 10 and 100 Hz.
    for (int d = static_cast<int>(std::ceil(log_f_min - 1e-9)); std::pow(10.0, d) <= f_max * (1 + 1e-9); ++d) {
        const double x = x_of(std::pow(10.0, d));
        svg += "<line x1=\"" + coord(x) + "\" y1=\"" + coord(y0) + "\" x2=\"" + coord(x) + "\" y2=\"" +
               coord(y0 + spectrum_height + 4) + "\" stroke=\"#eee\"/><text x=\"" + coord(x) + "\" y=\"" +
               coord(y0 + spectrum_height + 16) + "\" text-anchor=\"middle\">" + decade_text(d) + " Hz</text>\n";
    }
    // A short segment can put the lowest bin above the mains frequency: 16 samples at 1500 Hz
    // start at 93.75 Hz. The line and the readings below then have to be left out.
    const bool mains_in_band = mains_hz >= f_min && mains_hz <= f_max;
    if (mains_in_band) {
        const double x = x_of(mains_hz);
        svg += "<line class=\"mains-mark\" x1=\"" + coord(x) + "\" y1=\"" + coord(y0) + "\" x2=\"" + coord(x) + "\" y2=\"" +
               coord(y0 + spectrum_height) + "\" stroke=\"#888\" stroke-dasharray=\"3 3\"/><text x=\"" + coord(x + 3) +
               "\" y=\"" + coord(y0 + 11) + "\" fill=\"#666\">50 Hz</text>\n";
    }
    // Per two pixel columns the largest bin, so that a line stays visible where bins crowd.
    constexpr size_t spectrum_column_px = 2;
    for (size_t c = 0; c < amplitude.size(); ++c) {
        // One entry more than half the width, because a bin at the highest frequency maps to
        // plot_width itself: 316 px needs index 158, so 159 entries. The value -1 marks a column
        // no bin fell into, which a real amplitude of 0 must not be taken for.
        std::vector<double> column_max(static_cast<size_t>(plot_width) / spectrum_column_px + 1, -1.0);
        for (size_t k = 1; k < amplitude[c].size(); ++k) {
            // The clamp comes before the cast because rounding can put the first bin slightly left
            // of the edge, and converting a negative double to size_t is undefined.
            const auto x = static_cast<size_t>(std::clamp(x_of(resolution * static_cast<double>(k)) - margin_left, 0.0, plot_width));
            column_max[x / spectrum_column_px] = std::max(column_max[x / spectrum_column_px], amplitude[c][k]);
        }
        std::string points;
        // Empty columns are left out, so the line runs straight across the gaps between the widely
        // spaced bins at the low end.
        for (size_t x = 0; x < column_max.size(); ++x)
            if (column_max[x] >= 0)
                points += std::to_string(static_cast<int64_t>(margin_left) + static_cast<int64_t>(x * spectrum_column_px)) +
                          "," + coord(y_of(column_max[x])) + " ";
        svg += "<polyline class=\"spectrum-line\" data-channel=\"" + std::to_string(shown[c] + 1) +
               "\" fill=\"none\" stroke-width=\"1\" stroke=\"" + channel_colors[shown[c]] + "\" points=\"" + points + "\"/>\n";
    }
    // The 50 Hz line's height and the noise floor (median bin) per channel.
    double y = y0 + spectrum_height + 32;
    double x = margin_left;
    for (size_t c = 0; c < amplitude.size(); ++c) {
        // A copy without bin 0, because nth_element reorders its input and the peak search below
        // needs the bins in frequency order.
        std::vector<double> bins(amplitude[c].begin() + 1, amplitude[c].end());
        std::nth_element(bins.begin(), bins.begin() + static_cast<ptrdiff_t>(bins.size() / 2), bins.end());
        // With an even number of bins this is the upper of the two middle ones, not their mean.
        const double floor_amplitude = bins[bins.size() / 2];
        std::string text = channel_name(shown[c]) + ": ";
        std::string attributes;
        // Bin 0 is never searched, so 0 can stand for no bin found yet.
        size_t peak = 0;
        for (size_t k = 1; k < amplitude[c].size(); ++k) {
            const double f = resolution * static_cast<double>(k);
            // Looks within 5 Hz of the mains frequency, or within one bin spacing where bins are
            // wider apart than that. With bins 11.72 Hz apart it compares those at 46.9 and 58.6
            // Hz, where a fixed 5 Hz would see only the first.
            if (std::abs(f - mains_hz) <= std::max(5.0, resolution) && (peak == 0 || amplitude[c][k] > amplitude[c][peak]))
                peak = k;
        }
        // A peak alone is not enough: with bins 93.75 Hz apart, the first one is within one
        // spacing of 50 Hz although the band starts above it.
        if (mains_in_band && peak > 0) {
            text += "50 Hz " + general(amplitude[c][peak]) + " (bin " + general(resolution * static_cast<double>(peak)) + " Hz), ";
            attributes = " data-peak-hz=\"" + json_number(resolution * static_cast<double>(peak)) + "\" data-peak=\"" +
                         json_number(amplitude[c][peak]) + "\"";
        } else {
            text += "50 Hz outside the band, ";
        }
        text += "floor " + general(floor_amplitude);
        // The width is estimated at 6.2 px a character plus an 18 px gap, so 40 characters take
        // 266 px.
        const double entry_width = 6.2 * static_cast<double>(text.size()) + 18;
        // An entry that does not fit moves to the next row, unless it already starts one: moving
        // it again would gain no room and leave an empty row.
        if (x + entry_width > margin_left + plot_width && x > margin_left) {
            x = margin_left;
            y += 15;
        }
        svg += "<text class=\"mains\" data-channel=\"" + std::to_string(shown[c] + 1) + "\" data-floor=\"" +
               json_number(floor_amplitude) + "\"" + attributes + " x=\"" + coord(x) + "\" y=\"" + coord(y) +
               "\" fill=\"" + channel_colors[shown[c]] + "\">" + text + "</text>\n";
        x += entry_width;
    }
    svg += "</g>\n";
    return y + 8;
}

// Draws from `top` down and returns the y below the panel's axis. SVG paints later elements over
// earlier ones, so the order of the appends is also the stacking order.
double draw_panel(std::string& svg, const Recording& r, const Panel& p, const std::vector<int32_t>& shown, double top,
                  double width, std::string_view units, bool damaged) {
    const double plot_width = width - margin_left - margin_right;
    // One column is drawn as one pixel, so the panel must have been read with trace_columns of the
    // same width. With another count the traces would not line up with the axis, the boundaries
    // and the shading, which are scaled to plot_width.
    const size_t columns = p.columns;
    svg += "<g class=\"panel\" data-code=\"" + std::to_string(p.code) + "\" data-view=\"" +
           (p.packed ? "packed" : "time") + "\" data-blocks=\"" + std::to_string(p.blocks) + "\" data-passed-over=\"" +
           std::to_string(p.passed_over) + "\" data-frames=\"" + std::to_string(p.frames) + "\" data-frames-read=\"" +
           std::to_string(p.frames_read) + "\">\n";
    const std::string title = group_name(p.code) + ": " + json_number(rate_of_code(p.code)) + " Hz, code " +
                              std::to_string(p.code) + ", " + plural(p.blocks, "block", "blocks") +
                              (p.packed ? ", packed" : ", on UTC time");
    double y = text_lines(svg, title, top, width, 13, "font-weight=\"bold\"");
    std::string notes;
    const auto note = [&](const std::string& text) { notes += (notes.empty() ? "" : "; ") + text; };
    if (p.passed_over > 0)
        note(plural(p.passed_over, "block", "blocks") + " passed over by the import (channel count not " +
             std::to_string(r.scan.dataset_channels) + "), shaded grey");
    if (p.thinned())
        note("thinned: " + std::to_string(p.frames_read) + " of " + std::to_string(p.frames) +
             " frames read, evenly spread");
    int64_t saturated = 0;
    // Summed over channels, so a frame at the limits in two channels counts as two samples.
    for (const ChannelTrace& t : p.traces) saturated += t.saturated_samples;
    // Thinned, only the frames read are counted: said so, since eh4 info counts every sample.
    if (saturated > 0)
        note(plural(saturated, "sample", "samples") + (p.thinned() ? " of those read" : "") +
             " at the int16 limits, shaded red");
    // end_x is set only in the panel whose band holds the file's last block, and only when that
    // block is selected, so the note and the line appear in no other panel.
    if (damaged && p.end_x) note("red line: the end of the usable part");
    if (!notes.empty()) y = text_lines(svg, notes, y, width, 11, "class=\"notes\" fill=\"#a02020\"");

    const double x_scale = plot_width / p.axis_span;
    // Leaves room for the first channel's label, which is drawn above its strip.
    const double strips_top = y + strip_label_height;
    std::string ink; // traces and dots, drawn over the shading and the boundaries
    double strip_top = strips_top;
    for (size_t k = 0; k < p.traces.size(); ++k, strip_top += strip_label_height + strip_height + strip_gap) {
        const ChannelTrace& t = p.traces[k];
        const char* color = channel_colors[shown[k]];
        // A channel without samples still has infinite limits. It gets 0 for both and, through the
        // widening below, an empty strip from -1 to 1.
        double lo = std::isfinite(t.min) ? t.min : 0.0, hi = std::isfinite(t.max) ? t.max : 0.0;
        // A constant trace has no height, and y_of would divide by zero. A channel that stays at 5
        // is drawn on the range 4 to 6, along the middle of the strip.
        if (hi - lo < 1e-6) {
            lo -= 1.0;
            hi += 1.0;
        }
        const Ticks yt = nice_ticks(lo, hi, 3);
        // The range is stretched to take in the outer ticks, so that no tick line leaves the
        // strip. Values from -7 to 12 with ticks from -10 to 10 would give a range of -10 to 12.
        lo = std::min(lo, yt.first);
        hi = std::max(hi, yt.first + (yt.count - 1) * yt.step);
        const auto y_of = [&](double v) { return strip_top + strip_height - (v - lo) / (hi - lo) * strip_height; };

        // The channel's name and range above its strip, clear of the trace.
        const std::string name = channel_name(shown[k]);
        svg += "<text class=\"channel\" x=\"" + coord(margin_left) + "\" y=\"" + coord(strip_top - 4) + "\" fill=\"" +
               color + "\" font-weight=\"bold\">" + name + "</text><text x=\"" +
               coord(margin_left + 8.0 * static_cast<double>(name.size()) + 6) + "\" y=\"" + coord(strip_top - 4) +
               "\" fill=\"#555\">(" + std::string(units) + ")" +
               (std::isfinite(t.min) ? " " + value_text(t.min) + " .. " + value_text(t.max) : ", no samples drawn") +
               "</text>\n";
        svg += "<rect x=\"" + coord(margin_left) + "\" y=\"" + coord(strip_top) + "\" width=\"" + coord(plot_width) +
               "\" height=\"" + coord(strip_height) + "\" fill=\"none\" stroke=\"#999\"/>\n";
        for (int i = 0; i < yt.count; ++i) {
            const double v = yt.first + i * yt.step;
            const double yy = y_of(v);
            svg += "<line x1=\"" + coord(margin_left - 4) + "\" y1=\"" + coord(yy) + "\" x2=\"" +
                   coord(margin_left + plot_width) + "\" y2=\"" + coord(yy) + "\" stroke=\"#ececec\"/>";
            svg += "<text x=\"" + coord(margin_left - 6) + "\" y=\"" + coord(yy + 4) + "\" text-anchor=\"end\">" +
                   fixed(v, yt.decimals) + "</text>\n";
        }
        // Columns at the int16 limits, merged into runs.
        for (size_t x = 0; x < columns; ++x) {
            if (t.saturated[x] == 0) continue;
            // For saturated columns 4, 5 and 6, e stops at 6 and one rectangle of width 3 is
            // written. Setting x to e afterwards lets the loop go on at column 7. Separate
            // translucent rectangles would also cost one element per column.
            size_t e = x;
            while (e + 1 < columns && t.saturated[e + 1] != 0) ++e;
            svg += "<rect class=\"saturated\" x=\"" + coord(margin_left + static_cast<double>(x)) + "\" y=\"" +
                   coord(strip_top) + "\" width=\"" + coord(static_cast<double>(e - x + 1)) + "\" height=\"" +
                   coord(strip_height) + "\" fill=\"#d62728\" fill-opacity=\"0.18\"/>\n";
            x = e;
        }
        // Min/max per column as one zigzag line; a column without samples breaks it, and a
        // column alone between empty ones is a dot.
        const auto has = [&](size_t x) { return t.low[x] <= t.high[x]; };
        std::string d, dots;
        bool pen_down = false;
        for (size_t x = 0; x < columns; ++x) {
            if (!has(x)) {
                pen_down = false;
                continue;
            }
            // The pen is already up at such a column, since the one before is empty or does not
            // exist, so drawing it as a dot needs no change to pen_down.
            const bool alone = (x == 0 || !has(x - 1)) && (x + 1 == columns || !has(x + 1));
            // Only a column less than 1.5 px high becomes a dot; a taller one is visible as a
            // vertical stroke of the path.
            if (alone && y_of(t.low[x]) - y_of(t.high[x]) < 1.5) {
                // The half pixel matches the shift applied to the path, so dots and lines are
                // centred on the same columns.
                dots += "<circle class=\"single\" cx=\"" + coord(margin_left + static_cast<double>(x) + 0.5) + "\" cy=\"" +
                        coord(y_of(t.high[x])) + "\" r=\"2.2\"/>";
                continue;
            }
            // Whole-pixel x (the path is moved by half a pixel), the column's top as a V.
            d += (pen_down ? "L" : "M") + std::to_string(static_cast<int64_t>(margin_left) + static_cast<int64_t>(x)) +
                 " " + coord(y_of(t.low[x]));
            // Each column is entered at its low and left at its high, from where the next L
            // starts. A flat column needs no V while the line goes on, but the first column of a
            // run gets one even when flat, so that its M is followed by a segment. A run starting
            // in column 3 reads M73 low, V high, L74 low.
            if (t.high[x] != t.low[x] || !pen_down) d += "V" + coord(y_of(t.high[x]));
            pen_down = true;
        }
        if (!d.empty())
            ink += "<path class=\"trace\" transform=\"translate(0.5 0)\" fill=\"none\" stroke=\"" + std::string(color) +
                   "\" stroke-width=\"1\" d=\"" + d +
                   "\"/>\n";
        if (!dots.empty()) ink += "<g fill=\"" + std::string(color) + "\">" + dots + "</g>\n";
    }
    // The loop leaves strip_top one full step of 94 px past the last strip's top. Taking off the
    // gap and the label height leaves 72 px, the strip's own height, so this is its bottom edge.
    const double strips_bottom = strip_top - strip_gap - strip_label_height;

    // Blocks the import passes over: shaded, not drawn.
    for (const Span& s : p.passed_spans) {
        // Kept at least one pixel wide, as a short block on a long axis would otherwise shrink out
        // of sight.
        const double x0 = margin_left + s.x0 * x_scale, w = std::max(1.0, (s.x1 - s.x0) * x_scale);
        svg += "<rect class=\"passed-over\" data-block=\"" + std::to_string(s.block) + "\" data-blocks=\"" +
               std::to_string(s.blocks) + "\" x=\"" + coord(x0) + "\" y=\"" + coord(strips_top) + "\" width=\"" +
               coord(w) + "\" height=\"" + coord(strips_bottom - strips_top) +
               "\" fill=\"#888\" fill-opacity=\"0.3\"/>\n";
        // Narrower spans have no room for the words, so they are shaded without them.
        if (w >= 70)
            svg += "<text x=\"" + coord(x0 + w / 2) + "\" y=\"" + coord(strips_top + 14) +
                   "\" text-anchor=\"middle\" fill=\"#444\">passed over</text>\n";
    }
    // Block boundaries of a packed panel: dashed lines where they are few, ticks otherwise.
    const bool boundary_lines = static_cast<double>(p.boundaries.size()) <= plot_width / 6;
    if (p.packed) {
        std::string d;
        for (const BoundaryMark& m : p.boundaries) {
            // A boundary at 0 falls on the left edge of the frame, which is already drawn.
            if (m.x <= 0.0) continue;
            const std::string x = coord(margin_left + m.x * x_scale);
            if (!boundary_lines) {
                d += "M" + x + " " + coord(strips_top - 5) + "V" + coord(strips_top);
                continue;
            }
            // Through each strip, not across the channel labels between them.
            for (size_t k = 0; k < p.traces.size(); ++k) {
                // Must follow the same step from strip to strip as the drawing loop above, or the
                // lines would miss the strips.
                const double strip_y = strips_top + static_cast<double>(k) * (strip_label_height + strip_height + strip_gap);
                d += "M" + x + " " + coord(strip_y) + "V" + coord(strip_y + strip_height);
            }
        }
        if (!d.empty())
            svg += "<path class=\"boundaries\" data-count=\"" + std::to_string(p.boundaries.size()) +
                   "\" fill=\"none\" stroke=\"#666\" stroke-dasharray=\"" + (boundary_lines ? "4 3" : "none") + "\" d=\"" + d +
                   "\"/>\n";
    }
    // This list does not depend on the view, so a panel on UTC time gets it too, although its
    // boundaries are not drawn.
    if (boundary_lines) {
        // Which block starts where, for a reader of the document.
        svg += "<g class=\"boundary-list\">";
        for (const BoundaryMark& m : p.boundaries)
            svg += "<desc data-block=\"" + std::to_string(m.block) + "\" data-x=\"" + coord(margin_left + m.x * x_scale) +
                   "\"/>";
        svg += "</g>\n";
    }
    if (damaged && p.end_x) {
        // The end is summed separately from the axis length, so rounding could put it slightly
        // past the right edge; the minimum holds it there.
        const double x = margin_left + std::min(*p.end_x, p.axis_span) * x_scale;
        svg += "<line class=\"damaged-end\" x1=\"" + coord(x) + "\" y1=\"" + coord(strips_top - 8) + "\" x2=\"" + coord(x) +
               "\" y2=\"" + coord(strips_bottom) + "\" stroke=\"#d00\" stroke-width=\"2\"/>\n";
    }

    svg += ink;
    y = p.packed ? draw_packed_axis(svg, p, strips_bottom, plot_width, boundary_lines)
                 : draw_time_axis(svg, p, strips_bottom, plot_width);
    svg += "</g>\n";
    return y;
}

} // namespace

size_t trace_columns(int32_t width) noexcept {
    // The clamped width less both margins, so 400 px or less gives 316 columns. That also meets
    // read_plot_data's need for at least one column.
    return static_cast<size_t>(static_cast<double>(std::clamp(width, narrowest_px, widest_px)) - margin_left - margin_right);
}

// `data` must have been read with the same options: `scaled` only picks the unit's name here, as
// the values were scaled while reading, and `spectrum` decides whether a spectrum is expected. The
// recording must hold at least one block, since the first and the last are used unchecked.
std::string draw_plot_svg(const Recording& r, const PlotData& data, std::string_view title,
                          const std::optional<std::string>& damage, bool mark_end, const PlotOptions& options) {
    const int32_t width = std::clamp(options.width, narrowest_px, widest_px);
    const double w = width;
    const FileScan& s = r.scan;
    // The drawing goes into its own string because the svg element states the height, which is
    // known only once the last panel is laid out.
    std::string body;
    double y = text_lines(body, title, 4, w, 15, "font-weight=\"bold\" class=\"title\"");
    // The last block in file order gives the end time in the summary, whatever blocks the options
    // select. It is rounded up below, so that the second shown is not before the last sample.
    const BlockEntry& last = s.blocks().back();
    const double end_time = static_cast<double>(last.start_time) + duration_of(last.rate_code, last.sample_count);
    y = text_lines(body,
                   plural(s.block_count, "block", "blocks") + ", " + plural(r.groups.group_count - 1, "band", "bands") +
                       ", " + plural(s.dataset_channels, "channel", "channels") + ", span " + fixed(s.time_span, 3) +
                       " s, from " + iso_utc(s.blocks()[0].start_time) + " to " +
                       iso_utc(static_cast<int64_t>(std::ceil(end_time))) + " (UTC)",
                   y, w, 11, "class=\"summary\"");
    // The damage text and the red end line are switched separately, so a damaged file can have its
    // message shown without a line in the panels.
    if (damage) y = text_lines(body, *damage, y, w, 11, "class=\"damage\" fill=\"#d00\"");
    y += 8;
    const std::string_view units = options.scaled ? "scaled" : "counts";
    for (const Panel& p : data.panels) {
        // Each drawing step returns the y where the next may start, so panels stack without their
        // heights being known beforehand.
        y = draw_panel(body, r, p, data.shown, y, w, units, mark_end);
        if (options.spectrum) y = draw_spectrum(body, p, data.shown, y + 4, w, units);
        y += panel_gap;
    }
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" + coord(y) +
                      "\" viewBox=\"0 0 " + std::to_string(width) + " " + coord(y) +
                      "\" font-family=\"sans-serif\" font-size=\"11\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += body;
    svg += "</svg>\n";
    return svg;
}

} // namespace orv::eh4_tool
