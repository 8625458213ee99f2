// The names the tools give a record's channels, in every output: Hy, Ex, Hx, Ey for the four
// EH4 channels (record order), then Ch5 .. Ch16.
#pragma once

#include <cstdint>
#include <string>

namespace orv::tools {

// The name of the 0-based channel `c`.
[[nodiscard]] inline std::string channel_name(int32_t c) {
    constexpr const char* eh4_names[] = {"Hy", "Ex", "Hx", "Ey"};
    return c >= 0 && c < 4 ? eh4_names[c] : "Ch" + std::to_string(c + 1);
}

} // namespace orv::tools
