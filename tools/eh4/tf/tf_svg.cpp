// eh4 tf's plot: apparent resistivity above, phase below, both against period on a log axis;
// xy as filled circles, yx as open squares, one colour per band, error bars of one deviation.
// Periods whose estimate is not to be trusted (too few windows, coherence too low) are drawn as
// grey crosses along the panel's foot, not as points of the curve.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tools/eh4/plot/plot_text.h"
#include "tools/eh4/tf/tf_report.h"
#include "tools/lib/text_forms.h"

namespace orv::eh4_tool {
namespace {

// The survey timeline's colours for its bands, highest rate first, so that a site's curves read
// with its timeline; no red, which marks damage there.
constexpr const char* band_colors[] = {"#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2", "#bcbd22"};
constexpr double margin_left = 70, margin_right = 20, margin_top = 64, gap = 34, margin_bottom = 50;
constexpr double legend_char_px = 7.0, legend_line_px = 18;

struct Axis {
    double lo, hi;       // data range: decades for a log axis
    double from, to;     // pixels
    bool log;
    [[nodiscard]] double at(double v) const {
        const double x = log ? std::log10(v) : v;
        return from + (x - lo) / (hi - lo) * (to - from);
    }
};

std::string num(double v) { return tools::formatted("%.1f", v); }

void decade_axis(std::string& svg, const Axis& x, double top, double bottom, bool labels) {
    for (int d = static_cast<int>(x.lo); d <= static_cast<int>(x.hi); ++d) {
        const double px = x.at(std::pow(10.0, d));
        svg += "<line x1=\"" + num(px) + "\" y1=\"" + num(top) + "\" x2=\"" + num(px) + "\" y2=\"" + num(bottom) +
               "\" stroke=\"#ddd\"/>";
        if (labels)
            svg += "<text x=\"" + num(px) + "\" y=\"" + num(bottom + 21) + "\" text-anchor=\"middle\">" + decade_text(d) + "</text>";
    }
}

} // namespace

std::string tf_svg(const tf::TfEstimate& e, std::string_view title, int32_t width) {
    const double w = width, panel_h = std::max(160.0, w * 0.32), phase_h = std::max(110.0, w * 0.2);
    // The legend's entries, laid out in lines under the period axis: bands, then the marks.
    struct Entry { std::string label; double x; int line; };
    std::vector<Entry> legend;
    double lx = margin_left;
    int lines = 0;
    for (const tf::TfBand& b : e.bands) {
        int ok = 0;
        for (const tf::TfPeriod& p : b.periods) ok += p.quality == tf::PeriodQuality::ok ? 1 : 0;
        std::string label = group_name(b.rate_code) + tools::formatted(" %g Hz", b.rate_hz) + (ok == 0 ? " (no usable period)" : "");
        const double room = 14 + legend_char_px * static_cast<double>(label.size());
        if (lx > margin_left && lx + room > w - margin_right) lx = margin_left, ++lines;
        legend.push_back({std::move(label), lx, lines});
        lx += room + 14;
    }
    const double height = margin_top + panel_h + gap + phase_h + margin_bottom + legend_line_px * (lines + 3);
    // The ranges: every period drawn; resistivities of the trusted points with their bars.
    double p_lo = INFINITY, p_hi = -INFINITY, r_lo = INFINITY, r_hi = -INFINITY, f_lo = 0.0, f_hi = 90.0;
    for (const tf::TfBand& b : e.bands)
        for (const tf::TfPeriod& p : b.periods) {
            p_lo = std::min(p_lo, p.period_s);
            p_hi = std::max(p_hi, p.period_s);
            if (p.quality != tf::PeriodQuality::ok) continue;
            f_lo = std::min({f_lo, p.phi_xy, p.phi_yx});
            f_hi = std::max({f_hi, p.phi_xy, p.phi_yx});
            for (const auto& [rho, err] : {std::pair{p.rho_xy, p.rho_xy_error}, std::pair{p.rho_yx, p.rho_yx_error}}) {
                if (!(rho > 0.0)) continue;
                r_lo = std::min(r_lo, std::max(rho - err, rho / 3.0));
                r_hi = std::max(r_hi, std::min(rho + err, rho * 3.0));
            }
        }
    if (!(p_lo < INFINITY)) p_lo = 1e-3, p_hi = 1.0;
    if (!(r_lo < INFINITY)) r_lo = 1.0, r_hi = 1000.0;
    Axis x{std::floor(std::log10(p_lo)), std::ceil(std::log10(p_hi)), margin_left, w - margin_right, true};
    if (x.hi <= x.lo) x.hi = x.lo + 1;
    const double r_top = margin_top, r_bottom = margin_top + panel_h;
    const double f_top = r_bottom + gap, f_bottom = f_top + phase_h;
    Axis rho{std::floor(std::log10(r_lo)), std::ceil(std::log10(r_hi)), r_bottom, r_top, true};
    if (rho.hi <= rho.lo) rho.hi = rho.lo + 1;
    // Phases from 0 to 90 degrees, widened in steps of 45 to what lies outside.
    const Axis phi{std::max(-180.0, 45.0 * std::floor(f_lo / 45.0)), std::min(180.0, 45.0 * std::ceil(f_hi / 45.0)), f_bottom, f_top, false};

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(w) + "\" height=\"" + num(height) +
                      "\" viewBox=\"0 0 " + num(w) + " " + num(height) +
                      "\" style=\"max-width:100%;height:auto\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // The title on one line: smaller type where a long name would run past the edge.
    const std::string heading = std::string("Apparent resistivity and phase: ") + std::string(title);
    const double title_px = std::clamp((w - 16) / (0.62 * static_cast<double>(heading.size())), 8.0, 15.0);
    svg += "<text x=\"8\" y=\"20\" font-size=\"" + num(title_px) + "\" font-weight=\"bold\">" + tools::xml_text(heading) + "</text>\n";
    const std::string units = e.physical ? "H in nT through the coil tables" : "no coil table: H in mV, ρa not physical (its shape only)";
    svg += std::string("<text x=\"8\" y=\"38\"") + (e.physical ? "" : " fill=\"#b00\"") + ">" +
           tools::xml_text(units) + "</text>\n";

    // Frames, grid and axes.
    for (const auto& [top, bottom] : {std::pair{r_top, r_bottom}, std::pair{f_top, f_bottom}}) {
        decade_axis(svg, x, top, bottom, bottom == f_bottom);
        svg += "<rect x=\"" + num(x.from) + "\" y=\"" + num(top) + "\" width=\"" + num(x.to - x.from) + "\" height=\"" +
               num(bottom - top) + "\" fill=\"none\" stroke=\"#444\"/>\n";
    }
    for (int d = static_cast<int>(rho.lo); d <= static_cast<int>(rho.hi); ++d) {
        const double py = rho.at(std::pow(10.0, d));
        svg += "<line x1=\"" + num(x.from) + "\" y1=\"" + num(py) + "\" x2=\"" + num(x.to) + "\" y2=\"" + num(py) + "\" stroke=\"#ddd\"/>";
        svg += "<text x=\"" + num(x.from - 6) + "\" y=\"" + num(py + 4) + "\" text-anchor=\"end\">" + decade_text(d) + "</text>\n";
    }
    const double step = phi.hi - phi.lo > 90.0 ? 45.0 : 15.0;
    for (double deg = phi.lo; deg <= phi.hi + 1e-9; deg += step) {
        const double py = phi.at(deg);
        svg += "<line x1=\"" + num(x.from) + "\" y1=\"" + num(py) + "\" x2=\"" + num(x.to) + "\" y2=\"" + num(py) +
               "\" stroke=\"" + (deg == 45.0 ? "#bbb" : "#eee") + "\"/>";
        svg += "<text x=\"" + num(x.from - 6) + "\" y=\"" + num(py + 4) + "\" text-anchor=\"end\">" + num(deg).substr(0, num(deg).size() - 2) + "</text>\n";
    }
    svg += "<text transform=\"translate(16," + num((r_top + r_bottom) / 2) + ") rotate(-90)\" text-anchor=\"middle\">" +
           std::string(e.physical ? "ρa (Ω m)" : "ρa (not physical)") + "</text>\n";
    svg += "<text transform=\"translate(16," + num((f_top + f_bottom) / 2) + ") rotate(-90)\" text-anchor=\"middle\">phase (deg)</text>\n";
    svg += "<text x=\"" + num((x.from + x.to) / 2) + "\" y=\"" + num(f_bottom + 38) + "\" text-anchor=\"middle\">period (s)</text>\n";

    // The points, band by band.
    const auto clamp_y = [](double v, double a, double b) { return std::clamp(v, std::min(a, b), std::max(a, b)); };
    bool any_flagged = false;
    for (size_t bi = 0; bi < e.bands.size(); ++bi) {
        const tf::TfBand& b = e.bands[bi];
        const std::string colour = band_colors[bi % std::size(band_colors)];
        svg += "<g class=\"band\" data-band=\"" + group_name(b.rate_code) + "\" stroke=\"" + colour + "\" fill=\"" + colour + "\">\n";
        for (int component = 1; component >= 0; --component) {
            std::string rho_line, phi_line;
            for (const tf::TfPeriod& p : b.periods) {
                const double px = x.at(p.period_s);
                if (p.quality != tf::PeriodQuality::ok) {
                    if (component == 1) {
                        any_flagged = true;
                        for (const double foot : {r_bottom - 6, f_bottom - 6})
                            svg += "<path class=\"flagged\" d=\"M" + num(px - 4) + " " + num(foot - 4) + "l8 8m0 -8l-8 8\" stroke=\"#999\" fill=\"none\"><title>" +
                                   tools::xml_text(tools::formatted("%.4g s: ", p.period_s) + std::string(quality_text(p.quality))) + "</title></path>\n";
                    }
                    continue;
                }
                const double r = component == 0 ? p.rho_xy : p.rho_yx, re = component == 0 ? p.rho_xy_error : p.rho_yx_error;
                const double f = component == 0 ? p.phi_xy : p.phi_yx, fe = component == 0 ? p.phi_xy_error : p.phi_yx_error;
                const double ry = clamp_y(rho.at(r), r_top, r_bottom);
                const double r1 = clamp_y(rho.at(std::max(r - re, r * 1e-3)), r_top, r_bottom), r2 = clamp_y(rho.at(r + re), r_top, r_bottom);
                const double fy = clamp_y(phi.at(f), f_top, f_bottom);
                const double f1 = clamp_y(phi.at(f - fe), f_top, f_bottom), f2 = clamp_y(phi.at(f + fe), f_top, f_bottom);
                svg += "<path d=\"M" + num(px) + " " + num(r1) + "V" + num(r2) + "M" + num(px) + " " + num(f1) + "V" + num(f2) + "\"/>";
                const std::string tip = "<title>" + tools::xml_text(tools::formatted("%s %.4g s: rho %.4g ± %.2g, phi %.1f ± %.1f", component == 0 ? "xy" : "yx", p.period_s, r, re, f, fe)) + "</title>";
                if (component == 0) {
                    svg += "<circle class=\"xy\" cx=\"" + num(px) + "\" cy=\"" + num(ry) + "\" r=\"3.5\">" + tip + "</circle>";
                    svg += "<circle cx=\"" + num(px) + "\" cy=\"" + num(fy) + "\" r=\"3.5\">" + tip + "</circle>\n";
                } else {
                    svg += "<rect class=\"yx\" x=\"" + num(px - 5) + "\" y=\"" + num(ry - 5) + "\" width=\"10\" height=\"10\" fill=\"white\" stroke-width=\"1.5\">" + tip + "</rect>";
                    svg += "<rect x=\"" + num(px - 5) + "\" y=\"" + num(fy - 5) + "\" width=\"10\" height=\"10\" fill=\"white\" stroke-width=\"1.5\">" + tip + "</rect>\n";
                }
                rho_line += (rho_line.empty() ? "M" : "L") + num(px) + " " + num(ry);
                phi_line += (phi_line.empty() ? "M" : "L") + num(px) + " " + num(fy);
            }
            const std::string dash = component == 0 ? "" : " stroke-dasharray=\"4 3\"";
            if (!rho_line.empty())
                svg += "<path d=\"" + rho_line + "\" fill=\"none\" stroke-opacity=\"0.5\"" + dash + "/><path d=\"" + phi_line +
                       "\" fill=\"none\" stroke-opacity=\"0.5\"" + dash + "/>\n";
        }
        svg += "</g>\n";
    }

    // The legend.
    const double legend_top = f_bottom + 56;
    for (size_t bi = 0; bi < legend.size(); ++bi) {
        const double ly = legend_top + legend_line_px * legend[bi].line;
        svg += "<rect x=\"" + num(legend[bi].x) + "\" y=\"" + num(ly - 9) + "\" width=\"10\" height=\"10\" fill=\"" +
               band_colors[bi % std::size(band_colors)] + "\"/><text x=\"" + num(legend[bi].x + 14) + "\" y=\"" + num(ly) + "\">" +
               tools::xml_text(legend[bi].label) + "</text>";
    }
    const double marks_y = legend_top + legend_line_px * (lines + 1);
    svg += "\n<text x=\"8\" y=\"" + num(marks_y) + "\" fill=\"#444\">● xy (Ex/Hy)   □ yx (Ey/Hx, phase of −Zyx)</text>\n";
    if (any_flagged)
        svg += "<text x=\"8\" y=\"" + num(marks_y + legend_line_px) +
               "\" fill=\"#444\">× at the foot: too few windows or coherence too low</text>\n";
    if (e.bands.empty())
        svg += "<text x=\"" + num((x.from + x.to) / 2) + "\" y=\"" + num((r_top + r_bottom) / 2) +
               "\" text-anchor=\"middle\" fill=\"#b00\">no band with the four channels Ex, Ey, Hx, Hy</text>\n";
    return svg + "</svg>\n";
}

} // namespace orv::eh4_tool
