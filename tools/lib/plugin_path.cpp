// What path the plug-in can be handed.
#include "tools/lib/plugin_path.h"

#include "common/file_time.h"
#include "tools/lib/native_path.h"
#include "tools/lib/windows_api.h"

namespace orv::tools::detail {

#ifdef _WIN32

std::optional<std::string> plugin_path_problem(const std::string& path) {
    if (!ansi_from_text(path))
        return "the path has characters that the system's code page (" + std::to_string(ansi_code_page()) +
               ") cannot hold, so the plug-in cannot be handed it: rename the file or its folders";
    // The 8-bit calls count the path as the system completes it (drive, working folder).
    const std::wstring wide = wide_from_text(path);
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    const size_t length = n > 0 ? static_cast<size_t>(n - 1) : wide.size();
    if (length > plugin_path_characters)
        return "the path is too long for the plug-in: " + std::to_string(length) + " characters, more than the " +
               std::to_string(plugin_path_characters) + " that Windows' 8-bit file calls take: move the file to a "
               "shorter path";
    return std::nullopt;
}

#else

std::optional<std::string> plugin_path_problem(const std::string& path) {
    if (path.size() > file_time_path_limit)
        return "path longer than " + std::to_string(file_time_path_limit) +
               " bytes, too long for the plug-in: move the file to a shorter path";
    return std::nullopt;
}

#endif

} // namespace orv::tools::detail
