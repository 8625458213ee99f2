// Every file a tool writes: the rules for where it may write, and a file that is never left
// half written. The bytes go to a temporary file beside the target, which replaces the target
// only after a complete, flushed and synced write and close; on any failure (a size limit, a
// full disk, a write error) the old file stands and the temporary file is removed, as git's
// lock files do.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::tools {

// Where a command may write. No command writes over a file it did not make unless asked, and
// never over what it reads or a recording.
struct OutputRules {
    std::span<const std::string> inputs; // the files the command reads: refused by identity
    bool force = false;                  // an existing file may be replaced (--force)
    bool recording = false;              // the output is a recording (eh4 gen): an EH4 name is fine
    // The bytes reach the disk (fsync) before the file takes the target's name. Off for outputs
    // of thousands of small files that are made again by running the command again (an export's
    // segments), where a sync per file would cost more than the writing: their files are still
    // renamed only after a complete write and a checked close.
    bool synced = true;
};

// Why `path` must not be written under `rules`, as one line, or nothing: it is one of the
// inputs (by identity, so another spelling, a hard link or a symbolic link to an input is caught
// too), a folder, a name the EH4 name rule takes for a recording (unless the output is one),
// or it exists and `force` is not set.
[[nodiscard]] std::optional<std::string> output_refusal(const std::string& path, const OutputRules& rules);
// Why `path` must not be written because it is one of `inputs` (by identity), or nothing.
[[nodiscard]] std::optional<std::string> input_clash(const std::string& path, std::span<const std::string> inputs);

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

private:
    std::FILE* file_ = nullptr;
    bool synced_ = true;   // OutputRules::synced of the open
    bool written_ = false; // closed after a complete write, waiting for commit
    std::string path_;
    std::string temporary_;
};

// The same for a writer that opens its file by name itself (HDF5): a temporary path beside the
// target, made durable and renamed over it on commit, removed otherwise.
class OutputPath {
public:
    OutputPath() = default;
    OutputPath(const OutputPath&) = delete;
    OutputPath& operator=(const OutputPath&) = delete;
    // Removes the temporary file unless committed.
    ~OutputPath();

    // Checks `rules` and makes the (empty) temporary file for `path`, for the writer to replace.
    // -> nothing on success, otherwise why not, as one line
    [[nodiscard]] std::optional<std::string> open(const std::string& path, const OutputRules& rules);
    // The temporary file's narrow path, for the writer.
    [[nodiscard]] const std::string& temporary_path() const noexcept { return file_.temporary_path(); }
    // After the writer closed the file: syncs it and moves it over the target.
    // -> nothing on success; otherwise the system's reason, the target as it was, no
    //    temporary file left
    [[nodiscard]] std::optional<std::string> commit();
    void discard() noexcept { file_.discard(); }

private:
    OutputFile file_;
};

// Writes all of `bytes` to `path` through an OutputFile. -> nothing on success, else why not
[[nodiscard]] std::optional<std::string> write_whole_file(const std::string& path, const OutputRules& rules,
                                                          std::string_view bytes);

} // namespace orv::tools
