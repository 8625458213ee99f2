// Where the eh4 commands write: never over one of the command's own input files, an existing
// recording only when asked, and every failure with the system's own reason.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace orv::eh4_tool {

// The system's text for an errno value, e.g. "No such file or directory".
[[nodiscard]] std::string system_reason(int error_number);

// Why `path` must not be written, or nothing: it is the same file as one of `inputs` (by
// identity, so another spelling, a hard link or a symbolic link to an input is caught too).
[[nodiscard]] std::optional<std::string> input_clash(const std::string& path, std::span<const std::string> inputs);

enum class Replace { allowed, refused };

// One output file, written in binary and closed with its errors checked.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates `path` for writing. Refused when it is one of `inputs`, and, with Replace::refused,
    // when anything exists at `path`. -> nothing on success, otherwise why not, as one line
    [[nodiscard]] std::optional<std::string> open(const std::string& path, std::span<const std::string> inputs,
                                                  Replace replace = Replace::allowed);
    // -> nothing when every byte was written, otherwise the system's reason
    [[nodiscard]] std::optional<std::string> write(const void* data, size_t bytes);
    // Flushes and closes. -> nothing on success, otherwise the system's reason
    [[nodiscard]] std::optional<std::string> close();
    [[nodiscard]] std::FILE* stream() const noexcept { return file_; }

private:
    std::FILE* file_ = nullptr;
};

} // namespace orv::eh4_tool
