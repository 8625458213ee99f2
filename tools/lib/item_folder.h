// The folder item files are written into (`orv-host import --out`, `eh4 export --out`): made
// if need be, and holding no item files of an earlier run unless the command may replace
// them, when it is cleared of them and of nothing else.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "tools/lib/output_file.h"

namespace orv::tools {

// Why `dir` cannot hold item files as it stands (a file of that name), checked before any
// work, so that the folder itself can be made only once there is something to write.
// -> nothing when it is a folder or does not exist yet
[[nodiscard]] std::optional<std::string> item_folder_problem(const std::string& dir);

// Makes `dir` and any missing parents, then looks for the item files of an earlier run in it
// (is_item_output names; `with_csv`: the CSV segment files too). Without `replace` their
// presence is refused, naming them; with it they are removed. None of them may be one of
// `reads`. The temporary item files of runs no longer running are removed either way (and
// said, see set_output_notice). `removed` counts the item files removed.
// -> nothing on success, otherwise why not, as one line ("exists and is not a folder", ...)
[[nodiscard]] std::optional<std::string> prepare_item_folder(const std::string& dir, const ReadFiles* reads,
                                                             bool with_csv, bool replace, int& removed);

} // namespace orv::tools
