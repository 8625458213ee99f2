// What path the plug-in can be handed. The host gives it 8-bit text in the ANSI code page, and
// it opens the file and asks its time with Windows' 8-bit calls (CreateFileA,
// GetFileAttributesExA), which take at most 259 characters (MAX_PATH with its terminating zero)
// unless Windows has long paths enabled and the host program declares that it can use them;
// its own time query cuts a path at 1022 bytes. The tools read a file at any path; these say
// where the plug-in could not, so that a tool says "too long" and not "cannot be opened".
// Part of the verdict (verdict.h): tools ask judge_file, which holds every path against these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orv::tools::detail {

// The longest path, in characters of the full path, that Windows' 8-bit calls open.
inline constexpr size_t plugin_path_characters = 259;

// Why the plug-in could not open the file at `path` (the tools' text), as one line, or nothing:
// on Windows a full path longer than 259 characters, or characters the ANSI code page cannot
// hold; on POSIX a path longer than the 1022 bytes the plug-in's time query takes.
[[nodiscard]] std::optional<std::string> plugin_path_problem(const std::string& path);

} // namespace orv::tools::detail
