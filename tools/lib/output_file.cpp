// Output files of the tools: the rules, the temporary file, the move into place, and the
// removal of temporary files when a run is stopped or was killed.
#include "tools/lib/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include "tools/lib/windows_api.h"
#else
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "common/file_name.h"
#include "tools/lib/file_access.h"
#include "tools/lib/native_path.h"
#include "tools/lib/path_text.h"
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

void (*output_notice)(const std::string&) = nullptr;

// ---- the temporary files being written, for the stop handlers

// The temporary files open now: a copy of each name that the handler may take (and remove)
// at any moment, so that a name is never freed under it.
constexpr size_t temporary_slots = 16;
std::atomic<char*> temporaries[temporary_slots];
std::atomic<bool> stop_asked{false};
// Set when a temporary file of this process could not be registered: a file that bears this
// process's id is then never taken for one of a run that has ended.
std::atomic<bool> unregistered{false};
const char* stop_program = "eh4";

void register_temporary(const std::string& path) noexcept {
    char* copy = new (std::nothrow) char[path.size() + 1];
    if (copy == nullptr) return;
    std::memcpy(copy, path.c_str(), path.size() + 1);
    for (auto& slot : temporaries) {
        char* expected = nullptr;
        if (slot.compare_exchange_strong(expected, copy)) return;
    }
    delete[] copy; // more at once than any command writes: the next run clears it if need be
    unregistered.store(true);
}

// Whether `path` is a temporary file this process is writing now, by its name (NAME.PID-N.tmp
// is this process's only file of that name, however the folder is spelled).
bool is_registered(const std::string& path) noexcept {
    const std::string_view name = std::string_view(path).substr(last_part_start(path));
    for (auto& slot : temporaries) {
        const char* p = slot.load();
        if (p == nullptr) continue;
        const std::string_view other(p);
        if (other.substr(last_part_start(other)) == name) return true;
    }
    return false;
}

void unregister_temporary(const std::string& path) noexcept {
    for (auto& slot : temporaries) {
        char* p = slot.load();
        if (p == nullptr || path != p) continue;
        if (slot.compare_exchange_strong(p, nullptr)) delete[] p;
        return;
    }
}

#ifdef _WIN32
bool temporaries_registered() noexcept {
    for (auto& slot : temporaries)
        if (slot.load() != nullptr) return true;
    return false;
}
#endif

#ifndef _WIN32
// The stop signals are held back while a temporary file is made and registered, so that a
// stop never falls between the two.
class StopSignalsHeld {
public:
    StopSignalsHeld() noexcept {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

private:
    sigset_t before_;
};
#else
struct StopSignalsHeld {
    StopSignalsHeld() noexcept {} // Windows stops through the console handler's flag
};
#endif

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

std::string temporary_name_for(const std::string& path) {
    return path + "." + std::to_string(process_id()) + "-" + std::to_string(temporary_count++) + ".tmp";
}

// Removes the temporary files of `path` that runs no longer running left beside it.
void clear_stale_temporaries(const std::string& path) {
    const size_t start = last_part_start(path);
    const std::string folder = start == 0 ? std::string(".") : path.substr(0, start);
    const std::string_view target = std::string_view(path).substr(start);
    std::vector<FolderEntry> entries;
    (void)list_folder(folder, false, entries); // what cannot be listed is left for a later run
    std::string name_of;
    for (const FolderEntry& e : entries) {
        if (e.folder) continue;
        const std::string_view name = std::string_view(e.path).substr(last_part_start(e.path));
        if (const auto pid = temporary_owner(name, name_of); pid && name_of == target)
            remove_stale_temporary(start == 0 ? std::string(name) : e.path, *pid);
    }
}

} // namespace

// ---- the files a command reads

void ReadFiles::add(const std::string& path, std::string_view what) {
    FileIdentity id;
    if (file_identity(path, id)) files_.try_emplace(id, Entry{path, std::string(what)});
}

void ReadFiles::add(std::span<const std::string> paths, std::string_view what) {
    files_.reserve(files_.size() + paths.size());
    for (const std::string& p : paths) add(p, what);
}

std::optional<std::string> ReadFiles::clash(const std::string& path) const {
    FileIdentity id;
    if (files_.empty() || !file_identity(path, id)) return std::nullopt;
    const auto found = files_.find(id);
    if (found == files_.end()) return std::nullopt;
    return "is " + found->second.what + " " + found->second.path + "; refusing to write over it";
}

std::optional<std::string> input_clash(const std::string& path, const ReadFiles* reads) {
    return reads != nullptr ? reads->clash(path) : std::nullopt;
}

std::optional<std::string> output_refusal(const std::string& path, const OutputRules& rules) {
    if (auto clash = input_clash(path, rules.reads)) return clash;
    const PathInfo target = path_info(path);
    if (target.kind == PathKind::folder) return "is a folder, not a file";
    if (!rules.recording && is_eh4_file_name(std::span<const char>(path.data(), path.size())))
        return "has a name the import takes for a recording (Y or y, anything, a dot, digits); "
               "refusing to write anything else under it, even with --force";
    if (!rules.force && target.name_exists)
        return "already exists; refusing to replace it (--force replaces it)";
    return std::nullopt;
}

// ---- temporary files left by runs that were killed

std::optional<unsigned long> temporary_owner(std::string_view name, std::string& target_name) {
    // TARGET.PID-N.tmp
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return std::nullopt;
    std::string_view rest = name.substr(0, name.size() - suffix.size());
    const size_t dash = rest.find_last_of('-');
    if (dash == std::string_view::npos || dash + 1 == rest.size()) return std::nullopt;
    for (const char c : rest.substr(dash + 1))
        if (c < '0' || c > '9') return std::nullopt;
    rest = rest.substr(0, dash);
    const size_t dot = rest.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size() || rest.size() - dot > 11) return std::nullopt;
    unsigned long pid = 0;
    for (const char c : rest.substr(dot + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + static_cast<unsigned long>(c - '0');
    }
    target_name = std::string(rest.substr(0, dot));
    return pid;
}

bool remove_stale_temporary(const std::string& path, unsigned long pid) {
    // A process id comes again (Windows hands the ids of ended processes out anew at once): a
    // file bearing this process's own id that it is not writing is one of an ended run too.
    if (pid == process_id() ? unregistered.load() || is_registered(path) : process_runs(pid)) return false;
    if (remove_file(path)) return false;
    if (output_notice != nullptr)
        output_notice("removed " + path + ", the temporary file of a run that no longer runs (process " +
                      std::to_string(pid) + ")");
    return true;
}

void set_output_notice(void (*notice)(const std::string& line)) { output_notice = notice; }

// ---- stopping

bool stop_requested() noexcept { return stop_asked.load(); }

#ifdef _WIN32

namespace {

BOOL WINAPI on_console_stop(DWORD event) {
    return console_stop(event);
}

} // namespace

int console_stop(unsigned long event) noexcept {
    stop_asked.store(true);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        // Nothing being written: the program ends at once. Else the writer, at its next write
        // or commit, closes and removes its temporary file, and the program ends then.
        if (!temporaries_registered()) ExitProcess(stopped_status);
        return TRUE;
    }
    // The console closes (or the user logs off, the system shuts down): the process ends when
    // this returns, and the system allows a few seconds. The writer lets go of its file
    // meanwhile; what it still holds then is removed as far as it can be.
    for (int i = 0; i < 300 && temporaries_registered(); ++i) Sleep(10);
    for (auto& slot : temporaries)
        if (char* p = slot.exchange(nullptr)) {
            try {
                (void)DeleteFileW(path_from_text(p).c_str());
            } catch (...) {
            }
        }
    ExitProcess(stopped_status);
}

void remove_temporaries_when_stopped(const char* program) {
    stop_program = program;
    SetConsoleCtrlHandler(on_console_stop, TRUE);
}

#else

namespace {

void write_text(const char* text) noexcept {
    size_t n = std::strlen(text);
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// Only calls that are safe in a signal handler: unlink, write, signal, raise.
void on_stop_signal(int signal_number) {
    const int saved = errno;
    for (auto& slot : temporaries) {
        // Taken, never freed: the program ends here.
        if (char* p = slot.exchange(nullptr)) {
            if (::unlink(p) == 0) {
                write_text(stop_program);
                write_text(": stopped: removed the unfinished ");
                write_text(p);
                write_text("; nothing replaced\n");
            }
        }
    }
    errno = saved;
    // Ends as the signal ends a program, so that the shell and a script see the stop.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

void remove_temporaries_when_stopped(const char* program) {
    stop_program = program;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        // A signal the caller's shell ignores (nohup, a background job's SIGINT) stays ignored.
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

#endif

// ---- one output file

OutputFile::~OutputFile() { discard(); }

std::optional<std::string> OutputFile::open(const std::string& path, const OutputRules& rules) {
    discard();
    if (auto refusal = output_refusal(path, rules)) return refusal;
    if (stop_requested()) return std::string(stopped_text);
    if (rules.clear_stale) clear_stale_temporaries(path);
    path_ = path;
    synced_ = rules.synced;
    replace_ = rules.force;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = temporary_name_for(path);
        errno = 0;
        const StopSignalsHeld held;
        file_ = create_exclusive(temporary_);
        if (file_ != nullptr) {
            register_temporary(temporary_);
            return std::nullopt;
        }
        if (errno != EEXIST) break;
    }
    const int e = errno != 0 ? errno : EIO;
    temporary_.clear();
    return "cannot create the file: " + system_reason(e);
}

void OutputFile::adopt(const std::string& path, const std::string& temporary, const OutputRules& rules) {
    discard();
    path_ = path;
    temporary_ = temporary;
    synced_ = rules.synced;
    replace_ = rules.force;
    written_ = true;
}

std::optional<std::string> OutputFile::write(const void* data, size_t bytes) {
    if (stop_requested()) {
        discard();
        return std::string(stopped_text);
    }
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
    if (stop_requested()) {
        discard();
        return std::string(stopped_text);
    }
    written_ = false;
    std::string reason;
    switch (move_file(temporary_, path_, replace_, synced_, reason)) {
    case MoveResult::moved: break;
    case MoveResult::target_exists: discard(); return std::string(appeared_text);
    case MoveResult::failed: discard(); return "cannot write the file: " + reason;
    }
    unregister_temporary(temporary_);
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
        unregister_temporary(temporary_);
        temporary_.clear();
    }
}

OutputPath::~OutputPath() { file_.discard(); }

std::optional<std::string> OutputPath::open(const std::string& path, const OutputRules& rules,
                                            const std::function<Create(const std::string& temporary)>& create) {
    file_.discard();
    if (auto refusal = output_refusal(path, rules)) return refusal;
    if (stop_requested()) return std::string(stopped_text);
    if (rules.clear_stale) clear_stale_temporaries(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporary_name_for(path);
        const StopSignalsHeld held;
        switch (create(temporary)) {
        case Create::created:
            register_temporary(temporary);
            file_.adopt(path, temporary, rules);
            return std::nullopt;
        case Create::name_taken: continue;
        case Create::failed: (void)remove_file(temporary); return std::string();
        }
    }
    return "cannot create the file: " + system_reason(EEXIST);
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
