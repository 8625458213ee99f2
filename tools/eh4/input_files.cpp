// The files of a folder named on the command line, listed by the tools library at any path
// length.
#include "tools/eh4/input_files.h"

#include "tools/lib/file_access.h"

namespace orv::eh4_tool {

void gather_folder(const std::string& folder, bool recursive, std::vector<std::string>& files,
                   std::vector<std::string>& notes, size_t* subfolders_skipped) {
    std::vector<tools::FolderEntry> entries;
    const auto problem = tools::list_folder(folder, recursive, entries);
    const size_t before = files.size();
    size_t skipped = 0;
    for (const tools::FolderEntry& e : entries) {
        if (!e.folder) files.push_back(e.path);
        else if (!recursive) ++skipped;
    }
    if (problem) notes.push_back(folder + ": cannot be listed in full: " + *problem);
    if (subfolders_skipped) *subfolders_skipped += skipped;
    if (files.size() == before && !problem)
        notes.push_back(folder + ": no files" +
                        (skipped > 0 ? ", only " + std::to_string(skipped) + (skipped == 1 ? " folder" : " folders") +
                                           " (--recursive looks into them)"
                                     : std::string()));
}

} // namespace orv::eh4_tool
