// An output file that never stands half-written: it is written under a temporary name beside
// the target, flushed to the disk, and only then renamed over the target. On any failure the
// temporary file is removed and whatever was at the target stays as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orv::mth5 {

class SafeOutput {
public:
    explicit SafeOutput(std::filesystem::path target);
    ~SafeOutput(); // removes the temporary file unless committed
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    // Where to write: "<target>.tmp-<process id>" in the target's folder.
    [[nodiscard]] const std::filesystem::path& temp_path() const noexcept { return temp_; }
    // Flushes the written temporary file to the disk and renames it over the target.
    // -> nothing on success, otherwise the system's reason (the temporary file is then gone)
    [[nodiscard]] std::optional<std::string> commit();
    // Removes the temporary file, if there is one.
    void discard() noexcept;

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool committed_ = false;
};

} // namespace orv::mth5
