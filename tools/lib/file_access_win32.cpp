// The tools' file-system calls, Windows side: the wide calls on each path's long form.
#include "tools/lib/file_access.h"

#include "tools/lib/native_path.h"
#include "tools/lib/system_reason.h"
#include "tools/lib/windows_api.h"

namespace orv::tools {
namespace {

bool is_absent(DWORD code) noexcept {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
           code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME || code == ERROR_INVALID_DRIVE ||
           code == ERROR_BAD_PATHNAME || code == ERROR_NOT_READY || code == ERROR_DIRECTORY;
}

// Opens `path` for its attributes only (links followed), or INVALID_HANDLE_VALUE.
HANDLE open_for_attributes(const std::wstring& path, DWORD access = 0) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_separator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

} // namespace

std::string windows_reason(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n > 0 && text != nullptr ? utf8_from_wide(std::wstring_view(text, n)) : std::string();
    if (text != nullptr) LocalFree(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out.empty() ? "error " + std::to_string(code) : out;
}

PathInfo path_info(const std::string& path) {
    PathInfo info;
    if (path.empty()) return info;
    const std::wstring wide = path_from_text(path).native();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = GetLastError();
        if (!is_absent(code)) {
            info.kind = PathKind::unknown;
            info.problem = windows_reason(code);
        }
        return info;
    }
    info.name_exists = true;
    DWORD attributes = data.dwFileAttributes;
    uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A link: what it leads to.
        const HANDLE h = open_for_attributes(wide);
        BY_HANDLE_FILE_INFORMATION target{};
        const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &target);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (!ok) return info; // leads nowhere
        attributes = target.dwFileAttributes;
        size = (static_cast<uint64_t>(target.nFileSizeHigh) << 32) | target.nFileSizeLow;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.kind = PathKind::folder;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        info.kind = PathKind::other;
    } else {
        info.kind = PathKind::file;
        info.size = static_cast<int64_t>(size);
    }
    return info;
}

bool last_write_ticks(const std::string& path, int64_t& ticks) noexcept {
    try {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (path.empty() || !GetFileAttributesExW(path_from_text(path).c_str(), GetFileExInfoStandard, &data))
            return false;
        const FILETIME ft = data.ftLastWriteTime;
        ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
        return true;
    } catch (...) {
        return false;
    }
}

bool set_last_write_time(const std::string& path, int64_t unix_seconds) noexcept {
    try {
        const uint64_t ticks = static_cast<uint64_t>((unix_seconds + 11644473600LL) * 10000000LL);
        FILETIME ft;
        ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
        ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        const HANDLE h = open_for_attributes(path_from_text(path).native(), FILE_WRITE_ATTRIBUTES);
        if (h == INVALID_HANDLE_VALUE) return false;
        const BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
        CloseHandle(h);
        return ok != 0;
    } catch (...) {
        return false;
    }
}

bool same_file(const std::string& a, const std::string& b) {
    FileIdentity ia, ib;
    return file_identity(a, ia) && file_identity(b, ib) && ia == ib;
}

bool file_identity(const std::string& path, FileIdentity& identity) {
    if (path.empty()) return false;
    const HANDLE h = open_for_attributes(path_from_text(path).native());
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool SourceFile::open(const std::string& path) {
    close();
    problem_.clear();
    const HANDLE h = CreateFileW(path_from_text(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        problem_ = windows_reason(GetLastError());
        return false;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        problem_ = "not a regular file (a device, pipe or socket)";
        return false;
    }
    file_.adopt(reinterpret_cast<intptr_t>(h));
    return true;
}

namespace {

// Lists one folder into `entries`, and its folders after each with `recursive`.
// -> nothing, or the system's reason
std::optional<std::string> list_one(const std::string& folder, bool recursive, bool top,
                                    std::vector<FolderEntry>& entries) {
    std::wstring pattern = path_from_text(folder.empty() ? std::string(".") : folder).native();
    if (!pattern.empty() && !is_separator(pattern.back()) && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return std::nullopt;
        if (!top && code == ERROR_ACCESS_DENIED) return std::nullopt;
        return windows_reason(code);
    }
    std::optional<std::string> problem;
    do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..") continue;
        FolderEntry entry;
        entry.path = join_path(folder, utf8_from_wide(name));
        entry.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool enter = recursive && entry.folder && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        entries.push_back(entry);
        if (enter) {
            if (auto inner = list_one(entry.path, true, false, entries); inner && !problem) problem = entry.path + ": " + *inner;
        }
    } while (FindNextFileW(search, &found));
    const DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES && !problem) problem = windows_reason(code);
    return problem;
}

} // namespace

std::optional<std::string> list_folder(const std::string& folder, bool recursive, std::vector<FolderEntry>& entries) {
    return list_one(folder, recursive, true, entries);
}

std::optional<std::string> make_folders(const std::string& folder) {
    const PathInfo info = path_info(folder);
    if (info.kind == PathKind::folder) return std::nullopt;
    if (info.name_exists) return std::string("exists and is not a folder");
    // The folder above: the text before the last separator (none for a bare name or a root).
    std::string text = folder;
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    const size_t cut = text.find_last_of("\\/");
    if (cut != std::string::npos && cut > 0 && text[cut - 1] != ':' && text[cut - 1] != '\\' && text[cut - 1] != '/') {
        if (auto problem = make_folders(text.substr(0, cut))) return problem;
    }
    if (CreateDirectoryW(path_from_text(text).c_str(), nullptr)) return std::nullopt;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS && path_info(text).kind == PathKind::folder) return std::nullopt;
    return windows_reason(code);
}

MoveResult move_file(const std::string& from, const std::string& to, bool replace, bool synced, std::string& reason) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything has the name, in one step.
    const DWORD flags = (replace ? MOVEFILE_REPLACE_EXISTING : 0) | (synced ? MOVEFILE_WRITE_THROUGH : 0);
    if (MoveFileExW(path_from_text(from).c_str(), path_from_text(to).c_str(), flags)) return MoveResult::moved;
    const DWORD code = GetLastError();
    if (!replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) return MoveResult::target_exists;
    reason = windows_reason(code);
    return MoveResult::failed;
}

bool process_runs(unsigned long pid) noexcept {
    if (pid == 0) return false;
    const HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER; // no such process: the parameter
    const bool runs = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return runs;
}

std::optional<std::string> remove_file(const std::string& path) {
    if (DeleteFileW(path_from_text(path).c_str())) return std::nullopt;
    return windows_reason(GetLastError());
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '\\' && out.back() != '/' && !(out.size() == 2 && out[1] == ':')) out += '\\';
    out += name;
    return out;
}

} // namespace orv::tools
