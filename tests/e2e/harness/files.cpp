// Test files on the Windows side.
#include "tests/e2e/harness/files.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace orv::e2e {

TempFolder::TempFolder() {
    char temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof temp, temp);
    std::string base(temp, n);
    if (!base.empty() && base.back() == '\\') base.pop_back();
    static int serial = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate =
            base + "\\orv-e2e-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path_), ec);
}

std::string TempFolder::file(std::string_view name) const { return path_ + "\\" + std::string(name); }

std::string TempFolder::write(std::string_view name, std::span<const std::byte> bytes, int64_t unix_seconds) {
    const std::string p = file(name);
    if (!fixture::write_file(p, bytes) || !fixture::set_last_write_time(p, unix_seconds)) return {};
    return p;
}

std::string TempFolder::write_eh4(std::string_view name, std::span<const fixture::RecordSpec> records,
                                  int64_t unix_seconds) {
    return write(name, fixture::make_file(records), unix_seconds);
}

std::string TempFolder::make_folder(std::string_view name) {
    const std::string p = file(name);
    return CreateDirectoryA(p.c_str(), nullptr) ? p : std::string();
}

bool resize_file(const std::string& path, int64_t size) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER pos{};
    pos.QuadPart = size;
    const bool ok = SetFilePointerEx(h, pos, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    return ok;
}

bool opens_exclusively(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

} // namespace orv::e2e
