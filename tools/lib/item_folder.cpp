// The item files' folder.
#include "tools/lib/item_folder.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/lib/item_files.h"
#include "tools/lib/native_path.h"
#include "tools/lib/output_file.h"

namespace orv::tools {

std::optional<std::string> prepare_item_folder(const std::string& dir, std::span<const std::string> inputs,
                                               bool with_csv, int& removed) {
    namespace fs = std::filesystem;
    removed = 0;
    // "out\" and "out/" name the folder "out".
    std::string name = dir;
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\') && name[name.size() - 2] != ':') name.pop_back();
    const fs::path folder = path_from_text(name);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(fs::status(folder, ec)))
        return "exists and is not a folder";
    fs::create_directories(folder, ec);
    if (ec && !fs::is_directory(fs::status(folder, ec))) return "cannot be made: " + ec.message();
    std::vector<fs::path> earlier;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        std::error_code type_ec;
        if (e.is_directory(type_ec)) continue;
        const auto file = text_from_path(e.path().filename());
        if (!file || !is_item_output(*file, with_csv)) continue;
        const std::string shown = name + "/" + *file;
        if (auto clash = input_clash(shown, inputs)) return shown + " " + *clash;
        earlier.push_back(e.path());
    }
    if (ec) return "cannot be listed: " + ec.message();
    for (const fs::path& p : earlier) {
        if (!fs::remove(p, ec) && ec)
            return "cannot remove " + text_from_path(p).value_or(std::string("an item file")) + " of an earlier run: " +
                   ec.message();
        ++removed;
    }
    return std::nullopt;
}

} // namespace orv::tools
