// The folder item files are written into (`orv-host import --out`, `eh4 export --out`): made
// if need be, and cleared of the item files an earlier run left in it, and of nothing else.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace orv::tools {

// Why `dir` cannot hold item files as it stands (a file of that name), checked before any
// work, so that the folder itself can be made only once there is something to write.
// -> nothing when it is a folder or does not exist yet
[[nodiscard]] std::optional<std::string> item_folder_problem(const std::string& dir);

// Makes `dir` and any missing parents, then removes the item files of an earlier run in it
// (is_item_output names; `with_csv`: the CSV segment files too). None of them may be one of
// `inputs`. `removed` counts the files removed.
// -> nothing on success, otherwise why not, as one line ("exists and is not a folder", ...)
[[nodiscard]] std::optional<std::string> prepare_item_folder(const std::string& dir, std::span<const std::string> inputs,
                                                             bool with_csv, int& removed);

} // namespace orv::tools
