// A layered earth and its magnetotelluric impedance: layers of resistivity and thickness over a
// half-space, the 1-D recursion from the bottom up, and the apparent resistivity and phase an
// impedance stands for. Time goes as exp(+i omega t), as mt_metadata and Aurora take it: over a
// half-space the impedance leads by 45 degrees (first quadrant).
#pragma once

#include <complex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::tf {

// The magnetic constant the field formulas are written for (H/m): rho_a = 0.2 T |Z|^2 takes it.
inline constexpr double mu0 = 4.0e-7 * 3.14159265358979323846;

struct Layer {
    double resistivity_ohm_m = 100.0; // > 0
    double thickness_m = 0.0;         // > 0; 0 for the half-space at the bottom
};

struct EarthModel {
    std::vector<Layer> layers; // top first; the last is the half-space
};

// "RHO" (a half-space) or "RHO1:H1,RHO2:H2,...,RHON" (ohm-m and metres, the last a half-space),
// at most 32 layers. -> nothing and `problem` set when the text is not such a model
[[nodiscard]] std::optional<EarthModel> parse_earth_model(std::string_view text, std::string& problem);
// The model as parse_earth_model reads it back ("100", "100:500,10:1000,1000").
[[nodiscard]] std::string earth_model_text(const EarthModel& model);

// The impedance E / H at `frequency_hz` (> 0) in (mV/km)/nT, the field units: Zxy of the model;
// its Zyx is the negative.
[[nodiscard]] std::complex<double> earth_impedance(const EarthModel& model, double frequency_hz) noexcept;

// 0.2 T |Z|^2 in ohm-m, for Z in (mV/km)/nT at `frequency_hz`.
[[nodiscard]] double apparent_resistivity(std::complex<double> z, double frequency_hz) noexcept;
// The phase of Z in degrees, -180 .. 180.
[[nodiscard]] double phase_deg(std::complex<double> z) noexcept;

} // namespace orv::tf
