// The system's own words for a failed call, as every tool's messages give them.
#pragma once

#include <string>
#include <system_error>

namespace orv::tools {

// The system's text for an errno value, e.g. "No such file or directory".
[[nodiscard]] inline std::string system_reason(int error_number) {
    return std::generic_category().message(error_number);
}

#ifdef _WIN32
// The system's text for a Windows error code (GetLastError), on one line, in UTF-8.
[[nodiscard]] std::string windows_reason(unsigned long code);
#endif

} // namespace orv::tools
