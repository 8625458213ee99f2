// The item files' folder.
#include "tools/lib/item_folder.h"

#include <vector>

#include "tools/lib/item_files.h"
#include "tools/lib/file_access.h"
#include "tools/lib/output_file.h"

namespace orv::tools {

std::optional<std::string> prepare_item_folder(const std::string& dir, std::span<const std::string> inputs,
                                               bool with_csv, int& removed) {
    removed = 0;
    // "out\" and "out/" name the folder "out".
    std::string name = dir;
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\') && name[name.size() - 2] != ':') name.pop_back();
    if (const PathInfo info = path_info(name); info.name_exists && info.kind != PathKind::folder)
        return std::string("exists and is not a folder");
    if (const auto problem = make_folders(name)) return "cannot be made: " + *problem;
    std::vector<FolderEntry> entries;
    if (const auto problem = list_folder(name, false, entries)) return "cannot be listed: " + *problem;
    std::vector<std::string> earlier;
    for (const FolderEntry& e : entries) {
        const size_t cut = e.path.find_last_of("/\\");
        const std::string file = cut == std::string::npos ? e.path : e.path.substr(cut + 1);
        if (e.folder || !is_item_output(file, with_csv)) continue;
        const std::string shown = name + "/" + file;
        if (auto clash = input_clash(shown, inputs)) return shown + " " + *clash;
        earlier.push_back(e.path);
    }
    for (const std::string& p : earlier) {
        if (const auto problem = remove_file(p)) return "cannot remove " + p + " of an earlier run: " + *problem;
        ++removed;
    }
    return std::nullopt;
}

} // namespace orv::tools
