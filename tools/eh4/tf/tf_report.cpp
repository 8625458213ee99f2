// eh4 tf's text, JSON and CSV.
#include "tools/eh4/tf/tf_report.h"

#include <cmath>

#include "tools/eh4/plot/plot_text.h"
#include "tools/lib/text_forms.h"

namespace orv::eh4_tool {
namespace {

using tools::formatted;
using tools::json_number;

std::string complex_json(std::complex<double> z) { return "[" + json_number(z.real()) + "," + json_number(z.imag()) + "]"; }

std::string band_heading(const tf::TfBand& b) {
    return formatted("band %s (%g Hz): ", group_name(b.rate_code).c_str(), b.rate_hz) + tools::plural(b.blocks, "block", "blocks") +
           ", " + tools::plural(b.frames, "frame", "frames") +
           (b.blocks_skipped > 0 ? ", " + tools::plural(b.blocks_skipped, "block", "blocks") + " without Ex, Ey, Hx, Hy left out" : "") +
           ", " + tools::plural(b.clipped_samples, "clipped sample", "clipped samples") +
           (b.windows_clipped > 0 ? " (" + tools::plural(b.windows_clipped, "window", "windows") + " holding one left out)" : "");
}

// "100.2 ± 1.3 %" or "100.2 ± >100 %".
std::string rho_text(double rho, double error) {
    const double share = rho > 0.0 ? 100.0 * error / rho : INFINITY;
    return share < 100.0 ? formatted("%9.4g ± %4.1f %%", rho, share) : formatted("%9.4g ± >100 %%", rho);
}

} // namespace

std::string_view quality_text(tf::PeriodQuality q) noexcept {
    switch (q) {
    case tf::PeriodQuality::ok: return "";
    case tf::PeriodQuality::too_few_windows: return "not enough windows";
    case tf::PeriodQuality::low_coherence: return "coherence too low";
    case tf::PeriodQuality::singular: return "H in one direction only";
    }
    return "";
}

std::string tf_text(const tf::TfEstimate& e, const TfSource& source) {
    std::string out = "eh4 tf: " + tools::plural(static_cast<long long>(source.files.size()), "file", "files") +
                      formatted(", %.12g mV per count, ", source.mv_per_count) +
                      (source.physical ? "H in nT through the coil tables\n"
                                       : "no coil table: H is in mV at the coil's output and rho_a is not physical\n");
    for (const std::string& note : source.notes) out += "  " + tools::printable(note) + "\n";
    if (e.bands.empty()) out += "no band with the four channels Ex, Ey, Hx, Hy\n";
    for (const tf::TfBand& b : e.bands) {
        out += band_heading(b) + "\n";
        out += "    period s   rho_xy ohm-m        phi_xy deg     rho_yx ohm-m        phi_yx deg     coh xy coh yx windows\n";
        for (const tf::TfPeriod& p : b.periods) {
            out += formatted("  %10.4g  ", p.period_s);
            if (p.quality == tf::PeriodQuality::singular || p.quality == tf::PeriodQuality::too_few_windows) {
                out += std::string(quality_text(p.quality)) + formatted(" (%lld)\n", static_cast<long long>(p.windows));
                continue;
            }
            out += rho_text(p.rho_xy, p.rho_xy_error) + formatted("  %6.1f ± %4.1f  ", p.phi_xy, p.phi_xy_error) +
                   rho_text(p.rho_yx, p.rho_yx_error) + formatted("  %6.1f ± %4.1f  ", p.phi_yx, p.phi_yx_error) +
                   formatted("  %5.3f  %5.3f %7lld", p.coherence_xy, p.coherence_yx, static_cast<long long>(p.windows));
            if (p.windows_rejected > 0) out += formatted(" (%lld rejected)", static_cast<long long>(p.windows_rejected));
            if (p.quality != tf::PeriodQuality::ok) out += "  " + std::string(quality_text(p.quality));
            out += "\n";
        }
    }
    return out;
}

std::string tf_json(const tf::TfEstimate& e, const TfSource& source) {
    std::string out = "{\"files\":[";
    for (size_t i = 0; i < source.files.size(); ++i)
        out += std::string(i == 0 ? "" : ",") + "{" + tools::json_text_field("path", source.files[i]) +
               ",\"verdict\":" + source.verdicts_json[i] + "}";
    out += "],\"mv_per_count\":" + json_number(source.mv_per_count) + ",\"physical\":" + (source.physical ? "true" : "false") +
           ",\"h_units\":" + (source.physical ? "\"nanotesla\"" : "\"millivolts\"") +
           ",\"impedance_units\":" + (source.physical ? "\"(mV/km)/nT\"" : "\"(mV/km)/mV\"") +
           ",\"sign_convention\":\"exp(+i omega t)\",\"notes\":[";
    for (size_t i = 0; i < source.notes.size(); ++i) out += std::string(i == 0 ? "" : ",") + tools::json_string(source.notes[i]);
    out += "],\"bands\":[";
    for (size_t i = 0; i < e.bands.size(); ++i) {
        const tf::TfBand& b = e.bands[i];
        out += std::string(i == 0 ? "" : ",") + "{\"rate_code\":" + std::to_string(b.rate_code) + ",\"group\":" +
               tools::json_string(group_name(b.rate_code)) + ",\"rate_hz\":" + json_number(b.rate_hz) +
               ",\"blocks\":" + std::to_string(b.blocks) + ",\"blocks_skipped\":" + std::to_string(b.blocks_skipped) +
               ",\"frames\":" + std::to_string(b.frames) + ",\"clipped_samples\":" + std::to_string(b.clipped_samples) +
               ",\"windows_clipped\":" + std::to_string(b.windows_clipped) + ",\"periods\":[";
        for (size_t k = 0; k < b.periods.size(); ++k) {
            const tf::TfPeriod& p = b.periods[k];
            out += std::string(k == 0 ? "" : ",") + "{\"period_s\":" + json_number(p.period_s) + ",\"quality\":\"" +
                   std::string(tf::quality_key(p.quality)) + "\",\"windows\":" + std::to_string(p.windows) +
                   ",\"windows_rejected\":" + std::to_string(p.windows_rejected) +
                   ",\"rho_xy\":" + json_number(p.rho_xy) + ",\"rho_xy_error\":" + json_number(p.rho_xy_error) +
                   ",\"phi_xy\":" + json_number(p.phi_xy) + ",\"phi_xy_error\":" + json_number(p.phi_xy_error) +
                   ",\"rho_yx\":" + json_number(p.rho_yx) + ",\"rho_yx_error\":" + json_number(p.rho_yx_error) +
                   ",\"phi_yx\":" + json_number(p.phi_yx) + ",\"phi_yx_error\":" + json_number(p.phi_yx_error) +
                   ",\"coherence_xy\":" + json_number(p.coherence_xy) + ",\"coherence_yx\":" + json_number(p.coherence_yx) +
                   ",\"zxx\":" + complex_json(p.zxx) + ",\"zxy\":" + complex_json(p.zxy) + ",\"zyx\":" + complex_json(p.zyx) +
                   ",\"zyy\":" + complex_json(p.zyy) + ",\"zxy_error\":" + json_number(p.zxy_error) +
                   ",\"zyx_error\":" + json_number(p.zyx_error) + "}";
        }
        out += "]}";
    }
    return out + "]}\n";
}

std::string tf_csv(const tf::TfEstimate& e) {
    std::string out = "band,rate_hz,period_s,quality,windows,windows_rejected,rho_xy,rho_xy_error,phi_xy,phi_xy_error,"
                      "rho_yx,rho_yx_error,phi_yx,phi_yx_error,coherence_xy,coherence_yx\r\n";
    for (const tf::TfBand& b : e.bands)
        for (const tf::TfPeriod& p : b.periods)
            out += group_name(b.rate_code) + "," + json_number(b.rate_hz) + "," + json_number(p.period_s) + "," +
                   std::string(tf::quality_key(p.quality)) + "," + std::to_string(p.windows) + "," +
                   std::to_string(p.windows_rejected) + "," + json_number(p.rho_xy) + "," + json_number(p.rho_xy_error) + "," +
                   json_number(p.phi_xy) + "," + json_number(p.phi_xy_error) + "," + json_number(p.rho_yx) + "," +
                   json_number(p.rho_yx_error) + "," + json_number(p.phi_yx) + "," + json_number(p.phi_yx_error) + "," +
                   json_number(p.coherence_xy) + "," + json_number(p.coherence_yx) + "\r\n";
    return out;
}

} // namespace orv::eh4_tool
