// Every file a tool writes: the rules for where it may write, and a file that is never left
// half written. The bytes go to a temporary file beside the target, which replaces the target
// only after a complete, flushed and synced write and close; on any failure (a size limit, a
// full disk, a write error) the old file stands and the temporary file is removed, as git's
// lock files do.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/lib/file_access.h"

namespace orv::tools {

// Every file a command reads, each known by its identity (the device and inode on POSIX, the
// volume serial number and file index on Windows), taken once when the file is added: whether
// an output is one of them is one look-up, however many files the command reads. No output is
// ever written over one of them, with --force either. A command adds each kind of file it
// reads with the words that name it in a refusal:
//     ReadFiles reads(inputs);                       // "the input file"
//     reads.add(coil_path, "the --coil table");
//     reads.add(table_path, "the --stations table");
//     reads.add(folder_files, "a file of the folder it surveys");
// and gives it to its OutputRules (`reads = &reads`).
class ReadFiles {
public:
    ReadFiles() = default;
    explicit ReadFiles(std::span<const std::string> inputs) { add(inputs); }
    // Adds `path` (nothing when no file is there: there is nothing to keep).
    void add(const std::string& path, std::string_view what = "the input file");
    void add(std::span<const std::string> paths, std::string_view what = "the input file");
    // Why `path` must not be written because it is one of these files, or nothing:
    // "is the --coil table coil.txt; refusing to write over it".
    [[nodiscard]] std::optional<std::string> clash(const std::string& path) const;
    [[nodiscard]] size_t size() const noexcept { return files_.size(); }

private:
    struct Key {
        size_t operator()(const FileIdentity& id) const noexcept {
            return std::hash<uint64_t>()(id.file * 0x9E3779B97F4A7C15ull ^ id.volume);
        }
    };
    struct Entry {
        std::string path;
        std::string what;
    };
    std::unordered_map<FileIdentity, Entry, Key> files_;
};

// Where a command may write. No command writes over a file it did not make unless asked, and
// never over what it reads or a recording.
struct OutputRules {
    const ReadFiles* reads = nullptr; // every file the command reads: refused by identity
    bool force = false;               // an existing file may be replaced (--force)
    bool recording = false;           // the output is a recording (eh4 gen): an EH4 name is fine
    // The bytes reach the disk (fsync) before the file takes the target's name. Off for outputs
    // of thousands of small files that are made again by running the command again (an export's
    // segments), where a sync per file would cost more than the writing: their files are still
    // renamed only after a complete write and a checked close.
    bool synced = true;
    // The temporary files that runs no longer running left beside the target are removed (and
    // said) when it is opened. Off where the caller clears a whole folder once (the item files).
    bool clear_stale = true;
};

// Why `path` must not be written under `rules`, as one line, or nothing: it is one of the
// files the command reads (by identity, so another spelling, a hard link or a symbolic link to
// one is caught too), a folder, a name the EH4 name rule takes for a recording (unless the
// output is one), or it exists and `force` is not set.
[[nodiscard]] std::optional<std::string> output_refusal(const std::string& path, const OutputRules& rules);
// Why `path` must not be written because it is one of `reads`, or nothing.
[[nodiscard]] std::optional<std::string> input_clash(const std::string& path, const ReadFiles* reads);

// What a run that lost the target to another says: the name was free when it began and taken
// when its file was complete, and nothing was replaced.
constexpr std::string_view appeared_text =
    "appeared while this run was writing it; nothing was replaced (the file there is left as it is; "
    "--force replaces it)";

// The temporary file of `target` (beside it: TARGET.PID-N.tmp) that a run no longer running
// left, as a name in a folder listing: -> the owner's process id when `name` is one, naming
// in `target_name` the file it was written for; nothing otherwise.
[[nodiscard]] std::optional<unsigned long> temporary_owner(std::string_view name, std::string& target_name);
// Removes the temporary file `path` of the process `pid` when that no longer runs, and says
// so through the notice (see set_output_notice). -> whether it was removed
bool remove_stale_temporary(const std::string& path, unsigned long pid);
// Where the notes on stale temporary files removed go (a command's stderr). Without one they
// are not said.
void set_output_notice(void (*notice)(const std::string& line));

// A stopped run leaves nothing. Installed once by a program (`program` names it in the line
// said on a stop): on POSIX a SIGINT, SIGTERM or SIGHUP removes the temporary files being
// written and ends the program by that signal again (the shell's status 128 + its number: 130,
// 143, 129); on Windows Ctrl-C, Ctrl-Break and closing the console do the same, ending with
// stopped_status. A kill that cannot be caught (SIGKILL, a power cut) leaves the temporary
// file, which the next run that writes that target removes (see clear_stale).
void remove_temporaries_when_stopped(const char* program);
// Whether a stop was asked for (Windows: the console's handler runs on a thread of its own,
// so the writer lets go of its file at its next write or commit, which then fail with
// stopped_text, and the program ends with stopped_status; POSIX ends in the handler).
[[nodiscard]] bool stop_requested() noexcept;
#ifdef _WIN32
// The console handler that remove_temporaries_when_stopped installs, as the system calls it on
// a thread of its own with CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, ...: for a test
// where no console can send the event. -> TRUE, or the process ends (with stopped_status)
int console_stop(unsigned long event) noexcept;
#endif
constexpr int stopped_status = 130;
constexpr std::string_view stopped_text = "stopped (Ctrl-C, Ctrl-Break or its console closed): the unfinished file was removed";

// One output file, written through a temporary file beside it.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file of a write that was not committed.
    ~OutputFile();

    // Checks `rules`, then creates the temporary file for `path`.
    // -> nothing on success, otherwise why not, as one line
    [[nodiscard]] std::optional<std::string> open(const std::string& path, const OutputRules& rules);
    // -> nothing when every byte was written, otherwise the system's reason (and the write is
    //    dropped: the temporary file is removed, the target left alone)
    [[nodiscard]] std::optional<std::string> write(const void* data, size_t bytes);
    // Flushes, syncs and closes the temporary file, which stays until commit or discard (a
    // last-write time set on it now is the one the target gets).
    // -> nothing on success; otherwise the system's reason, and the temporary file removed
    [[nodiscard]] std::optional<std::string> close();
    // Closes the temporary file (when still open) and moves it over the target.
    // -> nothing on success; otherwise the system's reason, the target as it was, no
    //    temporary file left
    [[nodiscard]] std::optional<std::string> commit();
    // Drops what was written: the temporary file is removed, the target left alone.
    void discard() noexcept;

    // The temporary file's stream, for formatted writes (checked at commit); null when closed.
    [[nodiscard]] std::FILE* stream() const noexcept { return file_; }
    [[nodiscard]] bool is_open() const noexcept { return file_ != nullptr; }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // The temporary file's path while open.
    [[nodiscard]] const std::string& temporary_path() const noexcept { return temporary_; }

    // Keeps the rules of an open that made its file another way (OutputPath).
    void adopt(const std::string& path, const std::string& temporary, const OutputRules& rules);

private:
    std::FILE* file_ = nullptr;
    bool synced_ = true;   // OutputRules::synced of the open
    bool replace_ = false; // OutputRules::force of the open: the target may be replaced
    bool written_ = false; // closed after a complete write, waiting for commit
    std::string path_;
    std::string temporary_;
};

// The same for a writer that opens its file by name itself (HDF5): a temporary path beside the
// target, which the writer creates exclusively (failing when anything has the name, so that
// the file written is the one made for this run), made durable and moved to the target on
// commit, removed otherwise.
class OutputPath {
public:
    OutputPath() = default;
    OutputPath(const OutputPath&) = delete;
    OutputPath& operator=(const OutputPath&) = delete;
    // Removes the temporary file unless committed.
    ~OutputPath();

    // How the writer's exclusive create ended: `created`, or the name was taken (another name
    // is tried), or it failed (the writer knows why).
    enum class Create { created, name_taken, failed };
    // Checks `rules`, then has `create` make the temporary file under a fresh name.
    // -> nothing on success, otherwise why not, as one line (empty when `create` failed: the
    //    writer says why)
    [[nodiscard]] std::optional<std::string> open(const std::string& path, const OutputRules& rules,
                                                  const std::function<Create(const std::string& temporary)>& create);
    // The temporary file's narrow path, for the writer.
    [[nodiscard]] const std::string& temporary_path() const noexcept { return file_.temporary_path(); }
    // After the writer closed the file: syncs it and moves it to the target.
    // -> nothing on success; otherwise the system's reason (or appeared_text), the target as it
    //    was, no temporary file left
    [[nodiscard]] std::optional<std::string> commit();
    void discard() noexcept { file_.discard(); }

private:
    OutputFile file_;
};

// Writes all of `bytes` to `path` through an OutputFile. -> nothing on success, else why not
[[nodiscard]] std::optional<std::string> write_whole_file(const std::string& path, const OutputRules& rules,
                                                          std::string_view bytes);

} // namespace orv::tools
