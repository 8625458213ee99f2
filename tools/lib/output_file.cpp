// Output files of the tools: the rules, the temporary file, the replacement.
#include "tools/lib/output_file.h"

#include <atomic>
#include <string_view>
#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "common/file_name.h"
#include "tools/lib/file_access.h"
#include "tools/lib/native_path.h"
#include "tools/lib/system_reason.h"

namespace orv::tools {
namespace {

std::atomic<unsigned> temporary_count{0};

unsigned process_id() noexcept {
#ifdef _WIN32
    return static_cast<unsigned>(_getpid());
#else
    return static_cast<unsigned>(getpid());
#endif
}

// Creates `path` for writing; fails when anything exists there (a link included).
std::FILE* create_exclusive(const std::string& path) noexcept {
#ifdef _WIN32
    const int fd = _wopen(path_from_text(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) ::close(fd);
#endif
    return f;
}

// Makes the written bytes durable before the file takes the target's place.
bool sync_file(std::FILE* f) noexcept {
#ifdef _WIN32
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

std::string write_failure(int error_number) { return "cannot write the file: " + system_reason(error_number); }

} // namespace

std::optional<std::string> input_clash(const std::string& path, std::span<const std::string> inputs) {
    for (const std::string& input : inputs)
        if (same_file(path, input)) return "is the input file " + input + "; refusing to write over it";
    return std::nullopt;
}

std::optional<std::string> output_refusal(const std::string& path, const OutputRules& rules) {
    if (auto clash = input_clash(path, rules.inputs)) return clash;
    const PathInfo target = path_info(path);
    if (target.kind == PathKind::folder) return "is a folder, not a file";
    if (!rules.recording && is_eh4_file_name(std::span<const char>(path.data(), path.size())))
        return "has a name the import takes for a recording (Y or y, anything, a dot, digits); "
               "refusing to write anything else under it, even with --force";
    if (!rules.force && target.name_exists)
        return "already exists; refusing to replace it (--force replaces it)";
    return std::nullopt;
}

OutputFile::~OutputFile() { discard(); }

std::optional<std::string> OutputFile::open(const std::string& path, const OutputRules& rules) {
    discard();
    if (auto refusal = output_refusal(path, rules)) return refusal;
    path_ = path;
    synced_ = rules.synced;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = path + "." + std::to_string(process_id()) + "-" + std::to_string(temporary_count++) + ".tmp";
        errno = 0;
        file_ = create_exclusive(temporary_);
        if (file_ != nullptr) return std::nullopt;
        if (errno != EEXIST) break;
    }
    const int e = errno != 0 ? errno : EIO;
    temporary_.clear();
    return "cannot create the file: " + system_reason(e);
}

std::optional<std::string> OutputFile::write(const void* data, size_t bytes) {
    if (bytes == 0) return std::nullopt;
    if (file_ == nullptr) return write_failure(EBADF);
    errno = 0;
    if (std::fwrite(data, 1, bytes, file_) == bytes) return std::nullopt;
    const int e = errno != 0 ? errno : EIO;
    discard();
    return write_failure(e);
}

std::optional<std::string> OutputFile::close() {
    if (file_ == nullptr) return write_failure(EBADF);
    errno = 0;
    int e = 0;
    if (std::ferror(file_) != 0) e = errno != 0 ? errno : EIO;
    if (e == 0 && std::fflush(file_) != 0) e = errno != 0 ? errno : EIO;
    if (e == 0 && synced_ && !sync_file(file_)) e = errno != 0 ? errno : EIO;
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (e == 0 && !closed) e = errno != 0 ? errno : EIO;
    if (e != 0) {
        discard();
        return write_failure(e);
    }
    written_ = true;
    return std::nullopt;
}

std::optional<std::string> OutputFile::commit() {
    if (file_ != nullptr) {
        if (auto problem = close()) return problem;
    }
    if (!written_) return write_failure(EBADF);
    written_ = false;
    if (const auto reason = replace_file(temporary_, path_, synced_)) {
        discard();
        return "cannot write the file: " + *reason;
    }
    temporary_.clear();
    return std::nullopt;
}

void OutputFile::discard() noexcept {
    written_ = false;
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        (void)remove_file(temporary_);
        temporary_.clear();
    }
}

OutputPath::~OutputPath() { file_.discard(); }

std::optional<std::string> OutputPath::open(const std::string& path, const OutputRules& rules) {
    if (auto problem = file_.open(path, rules)) return problem;
    return file_.close();
}

std::optional<std::string> OutputPath::commit() {
    // The writer's bytes reach the disk before the name changes.
    std::FILE* f = nullptr;
#ifdef _WIN32
    f = _wfopen(path_from_text(file_.temporary_path()).c_str(), L"r+b");
#else
    f = std::fopen(file_.temporary_path().c_str(), "r+b");
#endif
    const int e = f == nullptr ? (errno != 0 ? errno : EIO) : sync_file(f) ? 0 : (errno != 0 ? errno : EIO);
    if (f != nullptr) std::fclose(f);
    if (e != 0) {
        file_.discard();
        return write_failure(e);
    }
    return file_.commit();
}

std::optional<std::string> write_whole_file(const std::string& path, const OutputRules& rules, std::string_view bytes) {
    OutputFile out;
    if (auto problem = out.open(path, rules)) return problem;
    if (auto problem = out.write(bytes.data(), bytes.size())) return problem;
    return out.commit();
}

} // namespace orv::tools
