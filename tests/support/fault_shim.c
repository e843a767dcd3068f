/* Preloaded into didurivu by the tests to make file system calls fail the way a
 * full or failing disk makes them fail, where no resource limit can, to stop a
 * run at a call so that another process can act meanwhile, and to record every
 * call a run makes. Every file system call the C library offers is wrapped,
 * under the kind of call it is (openat is an open, renameat2 a rename, or with
 * RENAME_EXCHANGE an exchange, a statx of a descriptor an fstat, an fcntl that
 * takes or asks for a lease a setlease or getlease); the enumeration checks
 * with strace that nothing a run does goes past it. An open of /proc/self/fd/N is about the file
 * that N is open on.
 *
 * By name (a call counts when its file's name ends in the _ON suffix, or always
 * without one; for link and rename either name counts):
 *   DIDURIVU_FAIL        kinds of calls to fail, comma-separated (open, read, write,
 *                        pwrite, fsync, close, ftruncate, link, rename,
 *                        exchange, unlink, fcntl, ...; see CALL_NAMES)
 *   DIDURIVU_FAIL_ON     name suffix
 *   DIDURIVU_FAIL_NTH    fail only the nth counting call (default: all of them)
 *   DIDURIVU_FAIL_ERRNO  the error number to fail with (default: EIO)
 *   DIDURIVU_PAUSE, DIDURIVU_PAUSE_ON, DIDURIVU_PAUSE_NTH
 *                        before that call, write a byte to DIDURIVU_PAUSE_FD and
 *                        wait for one on DIDURIVU_RESUME_FD
 *
 * By position, counting only calls on files in DIDURIVU_TRACE_DIR (the directory
 * itself included), from 1:
 *   DIDURIVU_TRACE       file to record them in, one line each (see traceCall);
 *                        the bytes of every write go to the same name + ".data"
 *   DIDURIVU_FAIL_AT     fail that call with DIDURIVU_FAIL_AT_ERRNO (default: EIO)
 *   DIDURIVU_CRASH_AT    kill the process with SIGKILL just before that call
 *   DIDURIVU_PAUSE_AT    before that call, pause as DIDURIVU_PAUSE does
 *
 * DIDURIVU_FSTYPE        the file system type (f_type, such as 0x65735546 for
 *                        FUSE) that every statfs and fstatfs reports
 * DIDURIVU_NO_EXCHANGE   refuse every RENAME_EXCHANGE with EINVAL, as exFAT and
 *                        FUSE do (counted and recorded as a call failed here)
 * Every other call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

// clang-format off
enum Call {
  OPEN, READ, PREAD, WRITE, PWRITE, FSYNC, FDATASYNC, CLOSE, FTRUNCATE, FCHMOD, FCHOWN, LINK,
  RENAME, EXCHANGE, UNLINK, FLOCK, STAT, LSTAT, FSTAT, READLINK, CHMOD, CHOWN, FCNTL, SETLEASE,
  GETLEASE, LISTXATTR, GETXATTR, SETXATTR, REMOVEXATTR, STATFS, FSTATFS, CALLS
};
static const char* const CALL_NAMES[CALLS] = {
  "open", "read", "pread", "write", "pwrite", "fsync", "fdatasync", "close", "ftruncate",
  "fchmod", "fchown", "link", "rename", "exchange", "unlink", "flock", "stat", "lstat", "fstat",
  "readlink", "chmod", "chown", "fcntl", "setlease", "getlease", "listxattr", "getxattr",
  "setxattr", "removexattr", "statfs", "fstatfs"};
// clang-format on

struct Rule {
  int calls[CALLS];
  const char* suffix;
  long nth;
  long seen;
};

static struct Rule failRule, pauseRule;
static int failErrno = EIO, failAtErrno = EIO;
static int pauseFd = -1, resumeFd = -1;
static const char* traceDir;
static size_t traceDirLength;
static int traceFd = -1, dataFd = -1;
static long failAt, crashAt, pauseAt, position;
static off_t dataOffset;
static char cwd[4096];
static int fakeFsType;
static long fsType;
static int noExchange;

static void readRule(struct Rule* rule, const char* callsVar, const char* suffixVar,
                     const char* nthVar) {
  const char* calls = getenv(callsVar);
  for (int c = 0; calls != NULL && c < CALLS; ++c) {
    size_t n = strlen(CALL_NAMES[c]);
    for (const char* at = calls; (at = strstr(at, CALL_NAMES[c])) != NULL; at += n) {
      int starts = at == calls || at[-1] == ',';
      int ends = at[n] == '\0' || at[n] == ',';
      if (starts && ends) rule->calls[c] = 1;
    }
  }
  rule->suffix = getenv(suffixVar);
  const char* nth = getenv(nthVar);
  rule->nth = nth != NULL ? atol(nth) : 0;
}

static long numberFrom(const char* name) {
  const char* value = getenv(name);
  return value != NULL ? atol(value) : 0;
}

__attribute__((constructor)) static void setUp(void) {
  readRule(&failRule, "DIDURIVU_FAIL", "DIDURIVU_FAIL_ON", "DIDURIVU_FAIL_NTH");
  readRule(&pauseRule, "DIDURIVU_PAUSE", "DIDURIVU_PAUSE_ON", "DIDURIVU_PAUSE_NTH");
  if (getenv("DIDURIVU_FAIL_ERRNO") != NULL) failErrno = atoi(getenv("DIDURIVU_FAIL_ERRNO"));
  if (getenv("DIDURIVU_FAIL_AT_ERRNO") != NULL) {
    failAtErrno = atoi(getenv("DIDURIVU_FAIL_AT_ERRNO"));
  }
  if (getenv("DIDURIVU_PAUSE_FD") != NULL) pauseFd = atoi(getenv("DIDURIVU_PAUSE_FD"));
  if (getenv("DIDURIVU_RESUME_FD") != NULL) resumeFd = atoi(getenv("DIDURIVU_RESUME_FD"));
  failAt = numberFrom("DIDURIVU_FAIL_AT");
  crashAt = numberFrom("DIDURIVU_CRASH_AT");
  pauseAt = numberFrom("DIDURIVU_PAUSE_AT");
  traceDir = getenv("DIDURIVU_TRACE_DIR");
  if (traceDir != NULL) traceDirLength = strlen(traceDir);
  const char* trace = getenv("DIDURIVU_TRACE");
  if (trace != NULL) {
    char data[4096];
    snprintf(data, sizeof data, "%s.data", trace);
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    traceFd = (int)syscall(SYS_openat, AT_FDCWD, trace, flags, 0644);
    dataFd = (int)syscall(SYS_openat, AT_FDCWD, data, flags, 0644);
  }
  if (syscall(SYS_getcwd, cwd, sizeof cwd) < 0) cwd[0] = '\0';
  noExchange = getenv("DIDURIVU_NO_EXCHANGE") != NULL;
  const char* type = getenv("DIDURIVU_FSTYPE");
  if (type != NULL) {
    fakeFsType = 1;
    fsType = strtol(type, NULL, 0);
  }
}

static void nameOf(int fd, char* out, size_t size);

/* The absolute name of a path as the process sees it; a reopen through
 * /proc/self/fd names the file it reaches. */
static void absolute(const char* path, char* out, size_t size) {
  const char* self = "/proc/self/fd/";
  if (path == NULL) {
    out[0] = '\0';
  } else if (strncmp(path, self, strlen(self)) == 0) {
    nameOf(atoi(path + strlen(self)), out, size);
  } else if (path[0] == '/') {
    snprintf(out, size, "%s", path);
  } else {
    snprintf(out, size, "%s/%s", cwd, path);
  }
}

/* The name of the file behind `fd`, as the kernel has it now. */
static void nameOf(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
  const char* deleted = " (deleted)";
  size_t length = strlen(out), tail = strlen(deleted);
  if (length > tail && strcmp(out + length - tail, deleted) == 0) out[length - tail] = '\0';
}

static int endsWith(const char* name, const char* suffix) {
  size_t n = strlen(name), m = strlen(suffix);
  return n >= m && strcmp(name + n - m, suffix) == 0;
}

static int applies(struct Rule* rule, enum Call call, const char* name, const char* other) {
  /* Standard input, output and error are never touched. */
  if (!rule->calls[call] || (name[0] == '\0' && other[0] == '\0')) return 0;
  if (rule->suffix != NULL && *rule->suffix != '\0' && !endsWith(name, rule->suffix) &&
      (other[0] == '\0' || !endsWith(other, rule->suffix))) {
    return 0;
  }
  ++rule->seen;
  return rule->nth == 0 || rule->seen == rule->nth;
}

static int inTraceDir(const char* name) {
  if (traceDir == NULL || strncmp(name, traceDir, traceDirLength) != 0) return 0;
  return name[traceDirLength] == '\0' || name[traceDirLength] == '/';
}

/* What one call is about, gathered before it runs. */
struct Event {
  enum Call call;
  char name[4096];
  char other[4096];
  int fd;
  long long offset;  // where a write lands; the length asked of a truncate
  int flags;
  long number;  // the call's position among those in the trace directory, or 0
};

/* Decides the fate of a call: 0 to let it run, or the error number to fail it
 * with. Pauses or crashes the process first where asked to. */
static int before(struct Event* e) {
  e->number = inTraceDir(e->name) || (e->other[0] != '\0' && inTraceDir(e->other)) ? ++position : 0;
  if (e->number != 0 && e->number == crashAt) syscall(SYS_kill, getpid(), SIGKILL);
  const int pauseHere = e->number != 0 && e->number == pauseAt;
  if ((applies(&pauseRule, e->call, e->name, e->other) || pauseHere) && pauseFd >= 0) {
    char byte = 'p';
    syscall(SYS_write, pauseFd, &byte, 1);
    while (syscall(SYS_read, resumeFd, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (e->number != 0 && e->number == failAt) return failAtErrno;
  if (applies(&failRule, e->call, e->name, e->other)) return failErrno;
  if (e->call == EXCHANGE && noExchange) return EINVAL;
  return 0;
}

/* One line per call: number, call, result, errno, fd, offset, flags, length of
 * the data and where it starts in the data file, the names relative to the
 * trace directory, and whether the shim failed the call itself (so that it never
 * reached the system); fields separated by tabs. */
static void traceCall(const struct Event* e, long result, int error, int injected, const void* data,
                      size_t length) {
  if (traceFd < 0 || e->number == 0) return;
  const char* names[2] = {e->name, e->other};
  const char* relative[2];
  for (int i = 0; i < 2; ++i) {
    relative[i] = names[i];
    if (inTraceDir(names[i])) {
      relative[i] = names[i] + traceDirLength;
      if (*relative[i] == '/') ++relative[i];
      if (*relative[i] == '\0') relative[i] = ".";
    }
  }
  char line[9000];
  int n = snprintf(line, sizeof line, "%ld\t%s\t%ld\t%d\t%d\t%lld\t%d\t%zu\t%lld\t%s\t%s\t%d\n",
                   e->number, CALL_NAMES[e->call], result, result < 0 ? error : 0, e->fd, e->offset,
                   e->flags, length, (long long)dataOffset, relative[0], relative[1], injected);
  syscall(SYS_write, traceFd, line, (size_t)n);
  if (length > 0) {
    syscall(SYS_write, dataFd, data, length);
    dataOffset += (off_t)length;
  }
}

static struct Event onName(enum Call call, const char* path, const char* other) {
  struct Event e = {call, "", "", -1, 0, 0, 0};
  absolute(path, e.name, sizeof e.name);
  if (other != NULL) absolute(other, e.other, sizeof e.other);
  return e;
}

static struct Event onFd(enum Call call, int fd) {
  struct Event e = {call, "", "", fd, 0, 0, 0};
  if (fd > 2) nameOf(fd, e.name, sizeof e.name);
  return e;
}

/* The absolute name of `path` taken from the directory open as `dirfd`. */
static void fromDirectory(int dirfd, const char* path, char* out, size_t size) {
  if (path != NULL && path[0] != '/' && dirfd != AT_FDCWD) {
    char directory[4096];
    nameOf(dirfd, directory, sizeof directory);
    snprintf(out, size, "%s/%s", directory, path);
  } else {
    absolute(path, out, size);
  }
}

static struct Event onNameAt(enum Call call, int dirfd, const char* path, int otherDirfd,
                             const char* other) {
  struct Event e = {call, "", "", -1, 0, 0, 0};
  fromDirectory(dirfd, path, e.name, sizeof e.name);
  if (other != NULL) fromDirectory(otherDirfd, other, e.other, sizeof e.other);
  return e;
}

/* What a stat of `path` from `dirfd` with `flags` looks at: the descriptor
 * itself (an empty path), the entry itself, or what it links to. */
static struct Event onStatAt(int dirfd, const char* path, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && path != NULL && path[0] == '\0') return onFd(FSTAT, dirfd);
  return onNameAt((flags & AT_SYMLINK_NOFOLLOW) != 0 ? LSTAT : STAT, dirfd, path, AT_FDCWD, NULL);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* Runs `expression` unless the call is to fail, records it, and returns its result. */
#define PASS(e, type, expression, data, carriesData)                                    \
  do {                                                                                  \
    int fault = before(&(e));                                                           \
    type result;                                                                        \
    if (fault != 0) {                                                                   \
      result = (type)-1;                                                                \
      errno = fault;                                                                    \
    } else {                                                                            \
      result = (expression);                                                            \
    }                                                                                   \
    int error = errno;                                                                  \
    size_t done = result > 0 ? (size_t)result : 0;                                      \
    traceCall(&(e), (long)result, error, fault != 0, (data), (carriesData) ? done : 0); \
    errno = error;                                                                      \
    return result;                                                                      \
  } while (0)

static int modeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(args, int) : 0;
}

static int traceOpen(const char* path, int flags, int mode) {
  struct Event e = onName(OPEN, path, NULL);
  e.flags = flags;
  PASS(e, int, (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode), NULL, 0);
}

static int traceOpenAt(int dirfd, const char* path, int flags, int mode) {
  struct Event e = onNameAt(OPEN, dirfd, path, AT_FDCWD, NULL);
  e.flags = flags;
  PASS(e, int, (int)syscall(SYS_openat, dirfd, path, flags, mode), NULL, 0);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = modeOf(flags, args);
  va_end(args);
  return traceOpenAt(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = modeOf(flags, args);
  va_end(args);
  return traceOpenAt(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char* path, int flags) {
  return traceOpenAt(dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char* path, int flags) {
  return traceOpenAt(dirfd, path, flags, 0);
}

int creat(const char* path, mode_t mode) {
  return traceOpen(path, O_CREAT | O_WRONLY | O_TRUNC, (int)mode);
}
int creat64(const char* path, mode_t mode) { return creat(path, mode); }

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = modeOf(flags, args);
  va_end(args);
  return traceOpen(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = modeOf(flags, args);
  va_end(args);
  return traceOpen(path, flags, mode);
}

int __open_2(const char* path, int flags) { return traceOpen(path, flags, 0); }
int __open64_2(const char* path, int flags) { return traceOpen(path, flags, 0); }

ssize_t read(int fd, void* buffer, size_t size) {
  struct Event e = onFd(READ, fd);
  PASS(e, ssize_t, NEXT(read)(fd, buffer, size), NULL, 0);
}

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t room) {
  (void)room;
  return read(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  struct Event e = onFd(PREAD, fd);
  e.offset = offset;
  PASS(e, ssize_t, NEXT(pread)(fd, buffer, size, offset), NULL, 0);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  return pread(fd, buffer, size, offset);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  struct Event e = onFd(WRITE, fd);
  if (e.name[0] != '\0') e.offset = (long long)syscall(SYS_lseek, fd, 0, SEEK_CUR);
  PASS(e, ssize_t, NEXT(write)(fd, buffer, size), buffer, 1);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  struct Event e = onFd(PWRITE, fd);
  e.offset = offset;
  PASS(e, ssize_t, NEXT(pwrite)(fd, buffer, size, offset), buffer, 1);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
  return pwrite(fd, buffer, size, offset);
}

int fsync(int fd) {
  struct Event e = onFd(FSYNC, fd);
  PASS(e, int, NEXT(fsync)(fd), NULL, 0);
}

int fdatasync(int fd) {
  struct Event e = onFd(FDATASYNC, fd);
  PASS(e, int, NEXT(fdatasync)(fd), NULL, 0);
}

int close(int fd) {
  struct Event e = onFd(CLOSE, fd);
  int fault = before(&e);
  /* A failed close has still closed the descriptor. */
  int result = NEXT(close)(fd);
  if (fault != 0) {
    result = -1;
    errno = fault;
  }
  int error = errno;
  traceCall(&e, result, error, 0, NULL, 0);
  errno = error;
  return result;
}

int ftruncate(int fd, off_t length) {
  struct Event e = onFd(FTRUNCATE, fd);
  e.offset = length;
  PASS(e, int, NEXT(ftruncate)(fd, length), NULL, 0);
}

int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int fchmod(int fd, mode_t mode) {
  struct Event e = onFd(FCHMOD, fd);
  e.flags = (int)mode;
  PASS(e, int, NEXT(fchmod)(fd, mode), NULL, 0);
}

int fchown(int fd, uid_t owner, gid_t group) {
  struct Event e = onFd(FCHOWN, fd);
  PASS(e, int, NEXT(fchown)(fd, owner, group), NULL, 0);
}

int chmod(const char* path, mode_t mode) {
  struct Event e = onName(CHMOD, path, NULL);
  e.flags = (int)mode;
  PASS(e, int, NEXT(chmod)(path, mode), NULL, 0);
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  struct Event e = onNameAt(CHMOD, dirfd, path, AT_FDCWD, NULL);
  e.flags = (int)mode;
  PASS(e, int, NEXT(fchmodat)(dirfd, path, mode, flags), NULL, 0);
}

int chown(const char* path, uid_t owner, gid_t group) {
  struct Event e = onName(CHOWN, path, NULL);
  PASS(e, int, NEXT(chown)(path, owner, group), NULL, 0);
}

int lchown(const char* path, uid_t owner, gid_t group) {
  struct Event e = onName(CHOWN, path, NULL);
  PASS(e, int, NEXT(lchown)(path, owner, group), NULL, 0);
}

int fchownat(int dirfd, const char* path, uid_t owner, gid_t group, int flags) {
  struct Event e = onNameAt(CHOWN, dirfd, path, AT_FDCWD, NULL);
  PASS(e, int, NEXT(fchownat)(dirfd, path, owner, group, flags), NULL, 0);
}

int link(const char* from, const char* to) {
  struct Event e = onName(LINK, to, from);
  PASS(e, int, NEXT(link)(from, to), NULL, 0);
}

int linkat(int fromDirfd, const char* from, int toDirfd, const char* to, int flags) {
  struct Event e = onNameAt(LINK, toDirfd, to, fromDirfd, from);
  PASS(e, int, NEXT(linkat)(fromDirfd, from, toDirfd, to, flags), NULL, 0);
}

int rename(const char* from, const char* to) {
  struct Event e = onName(RENAME, from, to);
  PASS(e, int, NEXT(rename)(from, to), NULL, 0);
}

int renameat(int fromDirfd, const char* from, int toDirfd, const char* to) {
  struct Event e = onNameAt(RENAME, fromDirfd, from, toDirfd, to);
  PASS(e, int, NEXT(renameat)(fromDirfd, from, toDirfd, to), NULL, 0);
}

int renameat2(int fromDirfd, const char* from, int toDirfd, const char* to, unsigned flags) {
  struct Event e =
      onNameAt((flags & RENAME_EXCHANGE) != 0 ? EXCHANGE : RENAME, fromDirfd, from, toDirfd, to);
  e.flags = (int)flags;
  PASS(e, int, NEXT(renameat2)(fromDirfd, from, toDirfd, to, flags), NULL, 0);
}

int unlink(const char* path) {
  struct Event e = onName(UNLINK, path, NULL);
  PASS(e, int, NEXT(unlink)(path), NULL, 0);
}

int unlinkat(int dirfd, const char* path, int flags) {
  struct Event e = onNameAt(UNLINK, dirfd, path, AT_FDCWD, NULL);
  e.flags = flags;
  PASS(e, int, NEXT(unlinkat)(dirfd, path, flags), NULL, 0);
}

int remove(const char* path) {
  struct Event e = onName(UNLINK, path, NULL);
  PASS(e, int, NEXT(remove)(path), NULL, 0);
}

/* fcntl's third argument is an int or a pointer, as the command says; passed on
 * as a pointer-sized word, as the C library itself does. */
static int traceFcntl(int fd, int command, void* argument) {
  struct Event e = onFd(command == F_SETLEASE   ? SETLEASE
                        : command == F_GETLEASE ? GETLEASE
                                                : FCNTL,
                        fd);
  e.flags = command;
  PASS(e, int, NEXT(fcntl)(fd, command, argument), NULL, 0);
}

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return traceFcntl(fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return traceFcntl(fd, command, argument);
}

int flock(int fd, int operation) {
  struct Event e = onFd(FLOCK, fd);
  e.flags = operation;
  PASS(e, int, NEXT(flock)(fd, operation), NULL, 0);
}

int stat(const char* path, struct stat* info) {
  struct Event e = onName(STAT, path, NULL);
  PASS(e, int, NEXT(stat)(path, info), NULL, 0);
}

int stat64(const char* path, struct stat64* info) {
  struct Event e = onName(STAT, path, NULL);
  PASS(e, int, NEXT(stat64)(path, info), NULL, 0);
}

int lstat(const char* path, struct stat* info) {
  struct Event e = onName(LSTAT, path, NULL);
  PASS(e, int, NEXT(lstat)(path, info), NULL, 0);
}

int lstat64(const char* path, struct stat64* info) {
  struct Event e = onName(LSTAT, path, NULL);
  PASS(e, int, NEXT(lstat64)(path, info), NULL, 0);
}

int fstat(int fd, struct stat* info) {
  struct Event e = onFd(FSTAT, fd);
  PASS(e, int, NEXT(fstat)(fd, info), NULL, 0);
}

int fstat64(int fd, struct stat64* info) {
  struct Event e = onFd(FSTAT, fd);
  PASS(e, int, NEXT(fstat64)(fd, info), NULL, 0);
}

int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
  struct Event e = onStatAt(dirfd, path, flags);
  PASS(e, int, NEXT(fstatat)(dirfd, path, info, flags), NULL, 0);
}

int fstatat64(int dirfd, const char* path, struct stat64* info, int flags) {
  struct Event e = onStatAt(dirfd, path, flags);
  PASS(e, int, NEXT(fstatat64)(dirfd, path, info, flags), NULL, 0);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* info) {
  struct Event e = onStatAt(dirfd, path, flags);
  PASS(e, int, NEXT(statx)(dirfd, path, flags, mask, info), NULL, 0);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  struct Event e = onName(READLINK, path, NULL);
  PASS(e, ssize_t, NEXT(readlink)(path, buffer, size), NULL, 0);
}

ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size) {
  struct Event e = onNameAt(READLINK, dirfd, path, AT_FDCWD, NULL);
  PASS(e, ssize_t, NEXT(readlinkat)(dirfd, path, buffer, size), NULL, 0);
}

ssize_t flistxattr(int fd, char* list, size_t size) {
  struct Event e = onFd(LISTXATTR, fd);
  PASS(e, ssize_t, NEXT(flistxattr)(fd, list, size), NULL, 0);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  struct Event e = onFd(GETXATTR, fd);
  PASS(e, ssize_t, NEXT(fgetxattr)(fd, name, value, size), NULL, 0);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  struct Event e = onFd(SETXATTR, fd);
  PASS(e, int, NEXT(fsetxattr)(fd, name, value, size, flags), NULL, 0);
}

int fremovexattr(int fd, const char* name) {
  struct Event e = onFd(REMOVEXATTR, fd);
  PASS(e, int, NEXT(fremovexattr)(fd, name), NULL, 0);
}

/* A statfs that succeeded reports the faked type, where one is set. */
static int withFsType(int result, __fsword_t* type) {
  if (result == 0 && fakeFsType) *type = (__fsword_t)fsType;
  return result;
}

int statfs(const char* path, struct statfs* info) {
  struct Event e = onName(STATFS, path, NULL);
  PASS(e, int, withFsType(NEXT(statfs)(path, info), &info->f_type), NULL, 0);
}

int statfs64(const char* path, struct statfs64* info) {
  struct Event e = onName(STATFS, path, NULL);
  PASS(e, int, withFsType(NEXT(statfs64)(path, info), &info->f_type), NULL, 0);
}

int fstatfs(int fd, struct statfs* info) {
  struct Event e = onFd(FSTATFS, fd);
  PASS(e, int, withFsType(NEXT(fstatfs)(fd, info), &info->f_type), NULL, 0);
}

int fstatfs64(int fd, struct statfs64* info) {
  struct Event e = onFd(FSTATFS, fd);
  PASS(e, int, withFsType(NEXT(fstatfs64)(fd, info), &info->f_type), NULL, 0);
}

/* What the file system allows, asked of it as a statfs (the C library's own,
 * which no wrapper of it would see). */
long fpathconf(int fd, int name) {
  struct Event e = onFd(FSTATFS, fd);
  PASS(e, long, NEXT(fpathconf)(fd, name), NULL, 0);
}

long pathconf(const char* path, int name) {
  struct Event e = onName(STATFS, path, NULL);
  PASS(e, long, NEXT(pathconf)(path, name), NULL, 0);
}
