// Output files of the eh4 commands.
#include "tools/eh4/output.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orv::eh4_tool {

std::string system_reason(int error_number) {
    return std::generic_category().message(error_number);
}

std::optional<std::string> input_clash(const std::string& path, std::span<const std::string> inputs) {
    for (const std::string& input : inputs) {
        std::error_code ec;
        // Only two existing files can be the same one; an error means they are not.
        if (std::filesystem::equivalent(path, input, ec) && !ec)
            return "is the input file " + input + "; refusing to write over it";
    }
    return std::nullopt;
}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

std::optional<std::string> OutputFile::open(const std::string& path, std::span<const std::string> inputs,
                                            Replace replace) {
    if (auto clash = input_clash(path, inputs)) return clash;
    std::error_code ec;
    if (replace == Replace::refused && std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return "already exists; refusing to replace it (--force replaces it)";
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return "cannot create the file: " + system_reason(errno != 0 ? errno : EIO);
    return std::nullopt;
}

std::optional<std::string> OutputFile::write(const void* data, size_t bytes) {
    if (bytes == 0) return std::nullopt;
    errno = 0;
    if (std::fwrite(data, 1, bytes, file_) == bytes) return std::nullopt;
    return "cannot write the file: " + system_reason(errno != 0 ? errno : EIO);
}

std::optional<std::string> OutputFile::close() {
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    const int flush_error = errno;
    const bool closed = std::fclose(file_) == 0;
    const int close_error = errno;
    file_ = nullptr;
    if (flushed && closed) return std::nullopt;
    const int e = !flushed ? flush_error : close_error;
    return "cannot write the file: " + system_reason(e != 0 ? e : EIO);
}

} // namespace orv::eh4_tool
