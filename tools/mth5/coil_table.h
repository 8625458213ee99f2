// A coil's response as its calibration sheet gives it: per frequency, the amplitude in
// millivolts per nanotesla and the phase in degrees. Read from text, one row per line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::mth5 {

struct CoilTable {
    std::vector<double> frequencies_hz; // strictly increasing, > 0
    std::vector<double> amplitudes;     // mV per nT, > 0
    std::vector<double> phases_deg;     // degrees, -360 .. 360
};

// Reads rows of three numbers "frequency amplitude phase" separated by blanks, tabs, commas or
// semicolons. Blank lines and lines starting with # are skipped; so is a first line that is not
// numbers (a heading). At least one row. -> nothing, or the problem with its line number
[[nodiscard]] std::optional<std::string> read_coil_table(std::string_view text, CoilTable& out);

} // namespace orv::mth5
