// The item files' folder.
#include "tools/lib/item_folder.h"

#include <algorithm>
#include <vector>

#include "tools/lib/item_files.h"
#include "tools/lib/file_access.h"
#include "tools/lib/output_file.h"
#include "tools/lib/path_text.h"

namespace orv::tools {

namespace {

// "out\" and "out/" name the folder "out"; "D:\" stays the drive's root.
std::string folder_name(const std::string& dir) {
    std::string name = dir;
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\') && name[name.size() - 2] != ':') name.pop_back();
    return name;
}

} // namespace

std::optional<std::string> item_folder_problem(const std::string& dir) {
    if (const PathInfo info = path_info(folder_name(dir)); info.name_exists && info.kind != PathKind::folder)
        return std::string("exists and is not a folder");
    return std::nullopt;
}

std::optional<std::string> prepare_item_folder(const std::string& dir, const ReadFiles* reads, bool with_csv,
                                               bool replace, int& removed) {
    removed = 0;
    const std::string name = folder_name(dir);
    if (const auto problem = item_folder_problem(name)) return problem;
    if (const auto problem = make_folders(name)) return "cannot be made: " + *problem;
    std::vector<FolderEntry> entries;
    if (const auto problem = list_folder(name, false, entries)) return "cannot be listed: " + *problem;
    std::vector<std::string> earlier;
    std::string target;
    for (const FolderEntry& e : entries) {
        const std::string file = e.path.substr(last_part_start(e.path));
        if (e.folder) continue;
        if (const auto pid = temporary_owner(file, target); pid && is_item_output(target, with_csv)) {
            remove_stale_temporary(e.path, *pid);
            continue;
        }
        if (!is_item_output(file, with_csv)) continue;
        const std::string shown = join_path(name, file);
        if (auto clash = input_clash(shown, reads)) return shown + " " + *clash;
        earlier.push_back(e.path);
    }
    if (!replace && !earlier.empty()) {
        std::sort(earlier.begin(), earlier.end());
        std::string list;
        for (size_t i = 0; i < earlier.size() && i < 3; ++i)
            list += (i > 0 ? ", " : "") + earlier[i].substr(last_part_start(earlier[i]));
        if (earlier.size() > 3) list += ", ...";
        return "holds " + std::to_string(earlier.size()) + (earlier.size() == 1 ? " item file" : " item files") +
               " of an earlier run (" + list + "); refusing to replace them (--force replaces them)";
    }
    for (const std::string& p : earlier) {
        if (const auto problem = remove_file(p)) return "cannot remove " + p + " of an earlier run: " + *problem;
        ++removed;
    }
    return std::nullopt;
}

} // namespace orv::tools
