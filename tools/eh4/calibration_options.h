// The options that take counts to physical units, shared by the commands that convert them
// (mth5, tf, survey): --scale, and the coil tables of --coil (both coils), --coil-hx and --coil-hy.
#pragma once

#include <optional>
#include <string_view>

#include "tools/eh4/cli.h"
#include "tools/mth5/channels.h"
#include "tools/mth5/coil_table.h"

namespace orv::eh4_tool {

// --scale MV into `calibration.mv_per_count`. -> the exit status of a bad value, nothing otherwise
[[nodiscard]] std::optional<int> read_scale_option(std::string_view command, const ParsedArgs& parsed,
                                                   mth5::Calibration& calibration);

// --coil against --coil-hx and --coil-hy for a command that needs both coils or none: --coil
// alone, or --coil-hx with --coil-hy. -> the exit status of another mix, nothing otherwise
[[nodiscard]] std::optional<int> check_coil_pair(std::string_view command, const ParsedArgs& parsed);

// The coil tables given into `hx` and `hy` (--coil-hx or --coil-hy before --coil), with
// `calibration` pointing at each one read. The caller keeps `hx` and `hy` as long as
// `calibration`. -> the exit status of a table that cannot be read, nothing otherwise
[[nodiscard]] std::optional<int> read_coil_options(std::string_view command, const ParsedArgs& parsed,
                                                   mth5::CoilTable& hx, mth5::CoilTable& hy,
                                                   mth5::Calibration& calibration);

} // namespace orv::eh4_tool
