// The file probe: accepts a path whose file or folder exists and has a usable last-write time.
#pragma once

#include <cstdint>

namespace orv {

inline constexpr int32_t probe_kind = 2;

// Core of ORV_Probe. Outputs are written only when the file is accepted; a null output or a
// label capacity below 1 is passed over. Works only in storage of its own call, so it may run
// on another thread while an import runs. [any time] [no re-entry]
//   -> 1 accepted, 0 not (nothing written)
[[nodiscard]] int32_t probe_file(const char* path, char* label_buffer, int32_t label_capacity, int32_t* time_out,
                                 int32_t* kind_out) noexcept;

} // namespace orv
