// Layered earths and their impedance.
#include "tools/tf/earth_model.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace orv::tf {
namespace {

// Ohms of E (V/m) over H (A/m) in (mV/km)/nT: E x 1e6 over B / mu0 x 1e-9.
constexpr double field_units_per_ohm = 1.0e-3 / mu0;

std::optional<double> number_of(std::string_view text) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// tanh(x) for Re x >= 0 without overflow: (1 - e^-2x) / (1 + e^-2x).
std::complex<double> stable_tanh(std::complex<double> x) noexcept {
    const std::complex<double> e = std::exp(-2.0 * x);
    return (1.0 - e) / (1.0 + e);
}

} // namespace

std::optional<EarthModel> parse_earth_model(std::string_view text, std::string& problem) {
    EarthModel model;
    const std::string expected = "expected RHO (ohm-m) or RHO1:H1,RHO2:H2,...,RHON (ohm-m, thickness in m)";
    while (!text.empty() || model.layers.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const bool last = comma == std::string_view::npos;
        text = last ? std::string_view() : text.substr(comma + 1);
        if (!last && text.empty()) return problem = expected, std::nullopt;
        const size_t colon = item.find(':');
        Layer layer;
        const auto rho = number_of(item.substr(0, colon));
        if (!rho || *rho <= 0.0 || *rho > 1e8) return problem = "resistivity '" + std::string(item.substr(0, colon)) + "': " + expected + ", resistivity above 0 and at most 1e8", std::nullopt;
        layer.resistivity_ohm_m = *rho;
        if (last != (colon == std::string_view::npos))
            return problem = last ? "the last layer is a half-space: no thickness (" + expected + ")"
                                  : "layer " + std::to_string(model.layers.size() + 1) + " needs a thickness (" + expected + ")",
                   std::nullopt;
        if (!last) {
            const auto h = number_of(item.substr(colon + 1));
            if (!h || *h <= 0.0 || *h > 1e7) return problem = "thickness '" + std::string(item.substr(colon + 1)) + "': above 0 and at most 1e7 m", std::nullopt;
            layer.thickness_m = *h;
        }
        model.layers.push_back(layer);
        if (model.layers.size() > 32) return problem = "more than 32 layers", std::nullopt;
        if (last) break;
    }
    return model;
}

std::string earth_model_text(const EarthModel& model) {
    std::string text;
    char number[64];
    for (const Layer& layer : model.layers) {
        std::snprintf(number, sizeof number, "%.10g", layer.resistivity_ohm_m);
        text += (text.empty() ? "" : ",") + std::string(number);
        if (layer.thickness_m > 0.0) {
            std::snprintf(number, sizeof number, ":%.10g", layer.thickness_m);
            text += number;
        }
    }
    return text;
}

std::complex<double> earth_impedance(const EarthModel& model, double frequency_hz) noexcept {
    const double omega = 2.0 * std::numbers::pi * frequency_hz;
    const std::complex<double> i_omega_mu(0.0, omega * mu0);
    // From the half-space up: Z_j = zeta_j (Z_below + zeta_j t) / (zeta_j + Z_below t), with
    // t = tanh(k_j h_j), k_j = sqrt(i omega mu0 / rho_j) and zeta_j = sqrt(i omega mu0 rho_j).
    std::complex<double> z(0.0, 0.0);
    for (size_t n = model.layers.size(); n-- > 0;) {
        const Layer& layer = model.layers[n];
        const std::complex<double> zeta = std::sqrt(i_omega_mu * layer.resistivity_ohm_m);
        if (n + 1 == model.layers.size()) {
            z = zeta;
            continue;
        }
        const std::complex<double> k = std::sqrt(i_omega_mu / layer.resistivity_ohm_m);
        const std::complex<double> t = stable_tanh(k * layer.thickness_m);
        z = zeta * (z + zeta * t) / (zeta + z * t);
    }
    return z * field_units_per_ohm;
}

double apparent_resistivity(std::complex<double> z, double frequency_hz) noexcept {
    return 0.2 / frequency_hz * std::norm(z);
}

double phase_deg(std::complex<double> z) noexcept { return std::arg(z) * 180.0 / std::numbers::pi; }

} // namespace orv::tf
