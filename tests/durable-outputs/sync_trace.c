// A shared library preloaded into a native tool (LD_PRELOAD) that records, in the order they
// happen, every sync of a file and every move of a file to a new name, into the file named by
// ORV_SYNC_TRACE. It stands between the program and the C library's fsync, fdatasync, rename,
// renameat, renameat2, link and linkat, and the same calls made through syscall(); each call
// is passed on unchanged, except that with ORV_SYNC_TRACE_NO_RENAMEAT2 set renameat2 fails with
// EINVAL, as on a file system without its flags. One line per call, tab-separated:
//   sync  KIND DEV INO SIZE                  (KIND f: a regular file, d: a folder, o: other)
//   move  CALL RESULT DEV INO SIZE OPEN FOLDER_DEV FOLDER_INO FROM TO
// where a move's DEV, INO and SIZE are the source's just before the call, OPEN the number of
// this process's file descriptors still open on it, FOLDER_* the identity of the folder the new
// name is made in, and RESULT 0 or the call's errno.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int trace_fd = -1;

static void trace_line(const char* line) {
    if (trace_fd < 0) {
        const char* name = getenv("ORV_SYNC_TRACE");
        if (name == NULL) return;
        trace_fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (trace_fd < 0) return;
    }
    // O_APPEND: each line lands whole, even from several threads.
    (void)!write(trace_fd, line, strlen(line));
}

static char kind_of(mode_t mode) { return S_ISREG(mode) ? 'f' : S_ISDIR(mode) ? 'd' : 'o'; }

static void trace_sync(int fd) {
    struct stat st;
    char line[256];
    if (fstat(fd, &st) != 0) return;
    snprintf(line, sizeof line, "sync\t%c\t%llu\t%llu\t%lld\n", kind_of(st.st_mode), (unsigned long long)st.st_dev,
             (unsigned long long)st.st_ino, (long long)st.st_size);
    trace_line(line);
}

// The number of this process's descriptors open on the file dev:ino (found by trying each
// number, as /proc may not be mounted).
static int open_descriptors(dev_t dev, ino_t ino) {
    long most = sysconf(_SC_OPEN_MAX);
    if (most < 0 || most > 65536) most = 65536;
    int count = 0;
    for (int fd = 0; fd < most; ++fd) {
        struct stat st;
        if (fd == trace_fd || fstat(fd, &st) != 0) continue;
        if (st.st_dev == dev && st.st_ino == ino) ++count;
    }
    return count;
}

struct move_state {
    struct stat source;
    struct stat folder;
    int have_source;
    int have_folder;
    int open;
};

static struct move_state before_move(int from_dir, const char* from, int to_dir, const char* to) {
    struct move_state s;
    memset(&s, 0, sizeof s);
    s.have_source = fstatat(from_dir, from, &s.source, AT_SYMLINK_NOFOLLOW) == 0;
    s.open = s.have_source ? open_descriptors(s.source.st_dev, s.source.st_ino) : -1;
    char folder[4096];
    const char* slash = strrchr(to, '/');
    if (slash == NULL) {
        snprintf(folder, sizeof folder, ".");
    } else if (slash == to) {
        snprintf(folder, sizeof folder, "/");
    } else {
        snprintf(folder, sizeof folder, "%.*s", (int)(slash - to), to);
    }
    s.have_folder = fstatat(to_dir, folder, &s.folder, 0) == 0;
    return s;
}

static void after_move(const char* call, const struct move_state* s, int result, int error, const char* from,
                       const char* to) {
    char line[8192 + 256];
    snprintf(line, sizeof line, "move\t%s\t%d\t%llu\t%llu\t%lld\t%d\t%llu\t%llu\t%s\t%s\n", call, result == 0 ? 0 : error,
             s->have_source ? (unsigned long long)s->source.st_dev : 0ULL,
             s->have_source ? (unsigned long long)s->source.st_ino : 0ULL,
             s->have_source ? (long long)s->source.st_size : -1LL, s->open,
             s->have_folder ? (unsigned long long)s->folder.st_dev : 0ULL,
             s->have_folder ? (unsigned long long)s->folder.st_ino : 0ULL, from, to);
    trace_line(line);
}

// (__extension__: POSIX allows what ISO C does not, a data pointer taken for a function.)
#define REAL(name, type) (__extension__(type)dlsym(RTLD_NEXT, name))

int fsync(int fd) {
    const int r = REAL("fsync", int (*)(int))(fd);
    const int e = errno;
    if (r == 0) trace_sync(fd);
    errno = e;
    return r;
}

int fdatasync(int fd) {
    const int r = REAL("fdatasync", int (*)(int))(fd);
    const int e = errno;
    if (r == 0) trace_sync(fd);
    errno = e;
    return r;
}

int rename(const char* from, const char* to) {
    const struct move_state s = before_move(AT_FDCWD, from, AT_FDCWD, to);
    const int r = REAL("rename", int (*)(const char*, const char*))(from, to);
    const int e = errno;
    after_move("rename", &s, r, e, from, to);
    errno = e;
    return r;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    const struct move_state s = before_move(from_dir, from, to_dir, to);
    const int r = REAL("renameat", int (*)(int, const char*, int, const char*))(from_dir, from, to_dir, to);
    const int e = errno;
    after_move("renameat", &s, r, e, from, to);
    errno = e;
    return r;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    if (getenv("ORV_SYNC_TRACE_NO_RENAMEAT2") != NULL) {
        errno = EINVAL;
        return -1;
    }
    const struct move_state s = before_move(from_dir, from, to_dir, to);
    const int r = REAL("renameat2", int (*)(int, const char*, int, const char*, unsigned int))(from_dir, from, to_dir,
                                                                                                 to, flags);
    const int e = errno;
    after_move("renameat2", &s, r, e, from, to);
    errno = e;
    return r;
}

int link(const char* from, const char* to) {
    const struct move_state s = before_move(AT_FDCWD, from, AT_FDCWD, to);
    const int r = REAL("link", int (*)(const char*, const char*))(from, to);
    const int e = errno;
    after_move("link", &s, r, e, from, to);
    errno = e;
    return r;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    const struct move_state s = before_move(from_dir, from, to_dir, to);
    const int r = REAL("linkat", int (*)(int, const char*, int, const char*, int))(from_dir, from, to_dir, to, flags);
    const int e = errno;
    after_move("linkat", &s, r, e, from, to);
    errno = e;
    return r;
}

// The same calls made by number (a C library without a renameat2 wrapper is called so).
long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
    va_end(ap);
    long (*real)(long, ...) = REAL("syscall", long (*)(long, ...));
    struct move_state s;
    const char* from = NULL;
    const char* to = NULL;
    const char* call = NULL;
    switch (number) {
    case SYS_rename: call = "rename", from = (const char*)a[0], to = (const char*)a[1];
        s = before_move(AT_FDCWD, from, AT_FDCWD, to);
        break;
    case SYS_link: call = "link", from = (const char*)a[0], to = (const char*)a[1];
        s = before_move(AT_FDCWD, from, AT_FDCWD, to);
        break;
    case SYS_renameat2:
        if (getenv("ORV_SYNC_TRACE_NO_RENAMEAT2") != NULL) {
            errno = EINVAL;
            return -1;
        }
        // fall through
    case SYS_renameat: case SYS_linkat:
        call = number == SYS_renameat ? "renameat" : number == SYS_renameat2 ? "renameat2" : "linkat";
        from = (const char*)a[1], to = (const char*)a[3];
        s = before_move((int)a[0], from, (int)a[2], to);
        break;
    default: break;
    }
    const long r = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    const int e = errno;
    if (call != NULL) after_move(call, &s, r == 0 ? 0 : -1, e, from, to);
    else if ((number == SYS_fsync || number == SYS_fdatasync) && r == 0) trace_sync((int)a[0]);
    errno = e;
    return r;
}
