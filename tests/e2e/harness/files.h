// Files for end-to-end tests: a fresh folder per test, EH4 files written with the fixture
// writer and given a last-write time, and the few file operations the tests make.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fixture/eh4_fixture.h"

namespace orv::e2e {

// A new empty folder under the Windows temp folder, removed with its content at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's Windows path, without a final backslash.
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // path() + "\" + name.
    [[nodiscard]] std::string file(std::string_view name) const;

    // Writes `bytes` to `name` and sets its last-write time. -> the full path, "" on failure.
    std::string write(std::string_view name, std::span<const std::byte> bytes, int64_t unix_seconds);
    // The same for an EH4 file made of `records`.
    std::string write_eh4(std::string_view name, std::span<const fixture::RecordSpec> records, int64_t unix_seconds);
    // Creates the subfolder `name` (one level). -> the full path, "" on failure.
    std::string make_folder(std::string_view name);

private:
    std::string path_;
};

// Sets a file's or folder's last-write time to `ticks` 100-ns intervals since 1601-01-01 UTC.
using fixture::set_last_write_ticks;
// Cuts (or extends) the file to `size` bytes, through its own handle that shares everything.
bool resize_file(const std::string& path, int64_t size);
// True when the file can be opened with no sharing at all, i.e. nobody else holds a handle.
bool opens_exclusively(const std::string& path);

} // namespace orv::e2e
