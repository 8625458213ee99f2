// The --scale and coil-table options of the commands that convert counts.
#include "tools/eh4/calibration_options.h"

#include <cstdlib>
#include <string>
#include <utility>

namespace orv::eh4_tool {

std::optional<int> read_scale_option(std::string_view command, const ParsedArgs& parsed,
                                     mth5::Calibration& calibration) {
    const std::string* scale = parsed.value("scale");
    if (scale == nullptr) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(scale->c_str(), &end);
    if (scale->empty() || end != scale->c_str() + scale->size() || !(v > 0.0) || v > 1e6)
        return usage_error(command, "bad value for --scale: '" + *scale + "' (millivolts per count, above 0)");
    calibration.mv_per_count = v;
    return std::nullopt;
}

std::optional<int> check_coil_pair(std::string_view command, const ParsedArgs& parsed) {
    if (parsed.has("coil") && (parsed.has("coil-hx") || parsed.has("coil-hy")))
        return usage_error(command, "--coil gives both coils: not with --coil-hx or --coil-hy");
    if (parsed.has("coil-hx") != parsed.has("coil-hy"))
        return usage_error(command, "--coil-hx and --coil-hy go together (or --coil for both)");
    return std::nullopt;
}

std::optional<int> read_coil_options(std::string_view command, const ParsedArgs& parsed, mth5::CoilTable& hx,
                                     mth5::CoilTable& hy, mth5::Calibration& calibration) {
    for (const auto& [option, coil] : {std::pair<const char*, mth5::CoilTable*>{"coil-hx", &hx},
                                       std::pair<const char*, mth5::CoilTable*>{"coil-hy", &hy}}) {
        const std::string* file = parsed.value(option);
        if (file == nullptr) file = parsed.value("coil");
        if (file == nullptr) continue;
        std::string text;
        if (const auto problem = read_text_file(*file, text)) return file_error(command, *file, *problem);
        if (const auto problem = mth5::read_coil_table(text, *coil))
            return usage_error(command, "--" + std::string(parsed.value(option) ? option : "coil") + " " +
                                            printable(*file) + ": " + *problem);
        (coil == &hx ? calibration.coil_hx : calibration.coil_hy) = coil;
    }
    return std::nullopt;
}

} // namespace orv::eh4_tool
