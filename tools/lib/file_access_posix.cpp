// The tools' file-system calls, POSIX side: std::filesystem and the platform layer's reads.
#include "tools/lib/file_access.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <signal.h>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/file_system.h"
#include "tools/lib/system_reason.h"

namespace orv::tools {
namespace {

namespace fs = std::filesystem;

} // namespace

PathInfo path_info(const std::string& path) {
    PathInfo info;
    if (path.empty()) return info;
    std::error_code ec;
    const fs::path p(path);
    info.name_exists = fs::exists(fs::symlink_status(p, ec));
    const fs::file_status status = fs::status(p, ec);
    if (!fs::exists(status)) {
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            info.kind = PathKind::unknown;
            info.problem = ec.message();
        }
        return info;
    }
    if (fs::is_directory(status)) {
        info.kind = PathKind::folder;
    } else if (fs::is_regular_file(status)) {
        info.kind = PathKind::file;
        const auto size = fs::file_size(p, ec);
        info.size = ec ? -1 : static_cast<int64_t>(size);
    } else {
        info.kind = PathKind::other;
    }
    return info;
}

bool last_write_ticks(const std::string& path, int64_t& ticks) noexcept {
    return platform::query_last_write_ticks(path.c_str(), ticks);
}

bool set_last_write_time(const std::string& path, int64_t unix_seconds) noexcept {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(unix_seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Only two existing files can be the same one; an error means they are not.
    return !a.empty() && !b.empty() && fs::equivalent(fs::path(a), fs::path(b), ec) && !ec;
}

bool file_identity(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    identity.volume = static_cast<uint64_t>(st.st_dev);
    identity.file = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool SourceFile::open(const std::string& path) {
    close();
    problem_.clear();
    errno = 0;
    if (file_.open(path.c_str())) return true;
    const int e = errno;
    // The platform layer opens regular files only; what else is there says why.
    struct stat st {};
    if (e == 0 && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        problem_ = "not a regular file (a device, pipe or socket)";
    else
        problem_ = system_reason(e != 0 ? e : EIO);
    return false;
}

std::optional<std::string> list_folder(const std::string& folder, bool recursive, std::vector<FolderEntry>& entries) {
    std::error_code ec;
    const auto how = fs::directory_options::skip_permission_denied;
    const fs::path top(folder.empty() ? std::string(".") : folder);
    const auto add = [&](const fs::directory_entry& e) {
        std::error_code type_ec;
        // A link that leads nowhere, or a file gone since the listing, is still a name to report.
        entries.push_back({e.path().string(), e.is_directory(type_ec)});
    };
    // Folders inside that cannot be read are passed over; the one asked for must open.
    if (fs::directory_iterator first(top, ec); ec) return ec.message();
    if (recursive) {
        fs::recursive_directory_iterator it(top, how, ec), end;
        for (; !ec && it != end; it.increment(ec)) add(*it);
    } else {
        fs::directory_iterator it(top, how, ec), end;
        for (; !ec && it != end; it.increment(ec)) add(*it);
    }
    if (ec) return ec.message();
    return std::nullopt;
}

std::optional<std::string> make_folders(const std::string& folder) {
    std::error_code ec;
    const fs::path p(folder);
    if (fs::exists(fs::symlink_status(p, ec)) && !fs::is_directory(fs::status(p, ec)))
        return std::string("exists and is not a folder");
    fs::create_directories(p, ec);
    if (ec && !fs::is_directory(fs::status(p, ec))) return ec.message();
    return std::nullopt;
}

namespace {

// Makes the name `to` was given durable: the folder holding it is synced.
void sync_folder_of(const std::string& to) noexcept {
    const size_t slash = to.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        ::close(fd);
    }
}

// Moves `from` to `to` unless something has that name, in one step where the system can.
MoveResult move_without_replacing(const std::string& from, const std::string& to, int& error_number) noexcept {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::moved;
    if (errno == EEXIST) return MoveResult::target_exists;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        error_number = errno;
        return MoveResult::failed;
    }
#endif
    // A file system without the flag: a hard link fails as well when the name is taken.
    if (::link(from.c_str(), to.c_str()) == 0) {
        (void)::unlink(from.c_str());
        return MoveResult::moved;
    }
    if (errno == EEXIST) return MoveResult::target_exists;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EXDEV) {
        error_number = errno;
        return MoveResult::failed;
    }
    // Neither (a file system without hard links): the name is looked at just before the rename,
    // which leaves the shortest window this system allows.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return MoveResult::target_exists;
    if (std::rename(from.c_str(), to.c_str()) == 0) return MoveResult::moved;
    error_number = errno;
    return MoveResult::failed;
}

} // namespace

MoveResult move_file(const std::string& from, const std::string& to, bool replace, bool synced, std::string& reason) {
    errno = 0;
    int e = 0;
    MoveResult result = MoveResult::moved;
    if (replace) {
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            e = errno;
            result = MoveResult::failed;
        }
    } else {
        result = move_without_replacing(from, to, e);
    }
    if (result == MoveResult::failed) reason = system_reason(e != 0 ? e : EIO);
    if (result == MoveResult::moved && synced) sync_folder_of(to);
    return result;
}

bool process_runs(unsigned long pid) noexcept {
    if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
    // A process of another user still runs when the signal may not be sent to it.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::string> remove_file(const std::string& path) {
    errno = 0;
    if (std::remove(path.c_str()) == 0) return std::nullopt;
    return system_reason(errno != 0 ? errno : EIO);
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

} // namespace orv::tools
