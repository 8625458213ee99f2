// Path names as text: where their parts begin, by the system's separators (\ and / on
// Windows, / elsewhere, where a name may hold a backslash).
#pragma once

#include <cstddef>
#include <string_view>

namespace orv::tools {

[[nodiscard]] constexpr bool is_path_separator(char c) noexcept {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// The position of the last separator in `path`, npos for none.
[[nodiscard]] constexpr size_t last_separator(std::string_view path) noexcept {
    for (size_t i = path.size(); i > 0; --i)
        if (is_path_separator(path[i - 1])) return i - 1;
    return std::string_view::npos;
}

// Where the last part of `path` begins: after its last separator, or on Windows after the
// drive of "D:Y*.001" (a name on the drive's working folder).
[[nodiscard]] constexpr size_t last_part_start(std::string_view path) noexcept {
    const size_t cut = last_separator(path);
    size_t start = cut == std::string_view::npos ? 0 : cut + 1;
#ifdef _WIN32
    if (start < 2 && path.size() >= 2 && path[1] == ':') start = 2;
#endif
    return start;
}

} // namespace orv::tools
