// The files of a folder named on the command line, for the commands that take folders
// (survey, mth5).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orv::eh4_tool {

// Adds the files of `folder` (the folder as the user gave it; and of its subfolders with
// `recursive`) to `files`, in no particular order, each as `folder` joined to its name; every
// problem becomes a line in `notes`, named by `folder`: one that cannot be listed in full, a
// folder without files. Without `recursive`, the folders inside `folder` are counted in
// `*subfolders_skipped` when it is given.
void gather_folder(const std::string& folder, bool recursive, std::vector<std::string>& files,
                   std::vector<std::string>& notes, size_t* subfolders_skipped = nullptr);

} // namespace orv::eh4_tool
