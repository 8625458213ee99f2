// The tools' calls on the file system, by the tools' path text: UTF-8 on Windows (where every
// name comes from the system in UTF-16, see native_path.h), the system's bytes on POSIX. They
// work at any path length. On Windows they are the wide calls, and a path of 248 characters or
// more (the full path, once made absolute) goes in its \\?\ form, so that a file deep in a
// campaign's folders is looked at, read, listed and written like any other: the C runtime's
// stat and opendir, under std::filesystem, stop at 260 characters and refuse the \\?\ form.
// One header over a Windows side (file_access_win32.cpp) and a POSIX side
// (file_access_posix.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_source.h"
#include "platform/file_system.h"

namespace orv::tools {

enum class PathKind {
    missing, // nothing there (or a link that leads nowhere)
    file,    // a regular file
    folder,
    other,   // a device, pipe or socket
    unknown, // it cannot be looked at (the reason is in `problem`)
};

struct PathInfo {
    PathKind kind = PathKind::missing;
    bool name_exists = false; // something, a link that leads nowhere included, has the name
    int64_t size = -1;        // bytes, for a file
    std::string problem;      // the system's reason, for unknown
};

// What `path` names, links followed.
[[nodiscard]] PathInfo path_info(const std::string& path);

// The last-write time of `path` as 100-ns ticks since 1601-01-01 UTC (the plug-in's scale).
// -> false when it cannot be had
[[nodiscard]] bool last_write_ticks(const std::string& path, int64_t& ticks) noexcept;
// Sets the last-write time of `path` to `unix_seconds`. -> false when it cannot be set
[[nodiscard]] bool set_last_write_time(const std::string& path, int64_t unix_seconds) noexcept;

// Whether `a` and `b` both exist and are one file (another spelling, a hard or symbolic link).
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

// What makes a file the file it is, whatever its name: the device and inode on POSIX, the
// volume serial number and file index on Windows.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of the file `path` names, links followed. -> false when nothing is there or it
// cannot be looked at
[[nodiscard]] bool file_identity(const std::string& path, FileIdentity& identity);

// One file opened read-only for positioned reads, shared with other programs for reading,
// writing and deleting, as the plug-in opens it.
class SourceFile final : public ByteSource {
public:
    SourceFile() noexcept = default;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    ~SourceFile() override { close(); }

    // Opens an existing regular file. -> false when it cannot be (problem() says why)
    [[nodiscard]] bool open(const std::string& path);
    [[nodiscard]] bool is_open() const noexcept { return file_.is_open(); }
    // Why the last open failed, in the system's words.
    [[nodiscard]] const std::string& problem() const noexcept { return problem_; }
    void close() noexcept { file_.close(); }
    // The plug-in's own reads, whatever opened the file.
    int64_t size() override { return file_.size(); }
    bool read_at(uint64_t offset, std::span<std::byte> dst) override { return file_.read_at(offset, dst); }

private:
    platform::InputFile file_;
    std::string problem_;
};

// One name found in a folder: the folder's text joined to it (see join_path), and whether it
// is a folder itself.
struct FolderEntry {
    std::string path;
    bool folder = false;
};

// Appends what `folder` holds to `entries`, and with `recursive` what its folders hold, each
// folder before what it holds; folders that are links are listed, not entered. A folder inside
// it that may not be read is passed over. -> nothing, or why the listing is not complete
[[nodiscard]] std::optional<std::string> list_folder(const std::string& folder, bool recursive,
                                                     std::vector<FolderEntry>& entries);

// Makes `folder` and the folders above it that are missing. -> nothing, or why not
[[nodiscard]] std::optional<std::string> make_folders(const std::string& folder);
// How move_file ended.
enum class MoveResult {
    moved,
    target_exists, // without `replace`: something has the name `to`; nothing was moved
    failed,
};
// Moves the file `from` to `to` in one step. With `replace`, a file named `to` is replaced;
// without it the move fails when anything has that name, however late it came (renameat2 with
// RENAME_NOREPLACE, or link and unlink where the file system lacks it, on Linux; MoveFileExW
// without MOVEFILE_REPLACE_EXISTING on Windows). With `synced`, the new name is made durable
// too. `reason` gets the system's reason of a failure.
[[nodiscard]] MoveResult move_file(const std::string& from, const std::string& to, bool replace, bool synced,
                                   std::string& reason);
// Whether the process `pid` runs on this machine (true when that cannot be told).
[[nodiscard]] bool process_runs(unsigned long pid) noexcept;
// Removes the file `path`. -> nothing, or the system's reason
[[nodiscard]] std::optional<std::string> remove_file(const std::string& path);

// `folder` and `name` as one path: with the system's separator between them (\ on Windows,
// / elsewhere) unless `folder` ends in one (or is empty or a drive, "D:").
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);

} // namespace orv::tools
