// The POSIX side of the platform layer. The maintenance lock is an
// open-file-description lock on one byte far beyond any dupe file's data (the
// range the Windows build locks), which neither a whole-file flock(1) nor the
// mail processor's locks on its data meet; where such locks don't exist, flock.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/file_system.h"

namespace didurivu::platform {

namespace {

Status okOrErrno(bool succeeded, const std::string& file) {
  return succeeded ? Status() : Status::lastErrno(file);
}

FileIdentity identityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  identity.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  identity.regular = S_ISREG(info.st_mode);
  return identity;
}

// Repeats `transfer(done)` (a read of the rest from `done` on) until `size` bytes
// are in, the file ends or a read fails.
template <typename Transfer>
ReadResult readLoop(const FileHandle& file, std::size_t size, Transfer transfer) {
  ReadResult result;
  while (result.bytes < size) {
    ssize_t n = transfer(result.bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result.status = Status::lastErrno(file.name());
    if (n <= 0) break;
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

// Repeats `transfer(done)` until all of `size` bytes are written.
template <typename Transfer>
Status writeLoop(const FileHandle& file, std::size_t size, Transfer transfer) {
  for (std::size_t done = 0; done < size;) {
    ssize_t n = transfer(done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::lastErrno(file.name());
    if (n == 0) return Status::fromErrno(EIO, file.name());
    done += static_cast<std::size_t>(n);
  }
  return Status();
}

// One byte at 2^63 - 2^32, where no file of 4 GiB or less has data.
constexpr off_t LOCK_BYTE = static_cast<off_t>((std::uint64_t{1} << 63) - (std::uint64_t{1} << 32));

// `*list` is the extended attributes' names, each ending in a NUL; empty where
// the file system has none.
Status attributeNames(const FileHandle& file, std::string* list) {
  for (;;) {
    ssize_t size = ::flistxattr(file.fd(), nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) size = 0;
    if (size < 0) return Status::lastErrno(file.name());
    list->assign(static_cast<std::size_t>(size), '\0');
    if (size == 0) return Status();
    ssize_t got = ::flistxattr(file.fd(), list->data(), list->size());
    if (got >= 0) {
      list->resize(static_cast<std::size_t>(got));
      return Status();
    }
    if (errno != ERANGE) return Status::lastErrno(file.name());  // else it grew: again
  }
}

std::set<std::string> namesIn(const std::string& list) {
  std::set<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) names.insert(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// `*value` is the attribute `name`; `*present` false where the file lacks it.
Status attributeValue(const FileHandle& file, const std::string& name, std::string* value,
                      bool* present) {
  *present = true;
  for (;;) {
    ssize_t size = ::fgetxattr(file.fd(), name.c_str(), nullptr, 0);
    if (size < 0 && errno == ENODATA) {
      *present = false;
      return Status();
    }
    if (size < 0) return Status::lastErrno(file.name());
    value->assign(static_cast<std::size_t>(size), '\0');
    if (size == 0) return Status();
    ssize_t got = ::fgetxattr(file.fd(), name.c_str(), value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<std::size_t>(got));
      return Status();
    }
    if (errno != ERANGE) return Status::lastErrno(file.name());
  }
}

}  // namespace

std::string Status::reason() const { return std::strerror(code_); }

bool Status::deniesAccess() const { return code_ == EACCES || code_ == EPERM || code_ == EROFS; }

bool Status::nameTaken() const { return code_ == EEXIST; }

bool Status::noSuchFile() const { return code_ == ENOENT; }

Status FileHandle::close() {
  if (fd_ < 0) return Status::fromErrno(EBADF, name_);
  int fd = fd_;
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports an error, so no retry.
  return okOrErrno(::close(fd) == 0, name_);
}

void openMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

Lookup findRegularFile(const std::string& name) {
  Lookup lookup;
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) {
    lookup.status = Status::lastErrno(name);
  } else if (S_ISREG(info.st_mode)) {
    lookup.found = true;
    lookup.size = static_cast<std::uint64_t>(info.st_size);
  }
  return lookup;
}

Status resolveLinks(const std::string& name, std::string* target) {
  std::string current = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT) return Status::lastErrno(current);
      *target = current;
      return Status();
    }
    if (!S_ISLNK(info.st_mode)) {
      *target = current;
      return Status();
    }
    std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return Status::lastErrno(current);
    // A link that grew since the lstat: read it again.
    if (static_cast<std::size_t>(n) == link.size()) continue;
    link.resize(static_cast<std::size_t>(n));
    std::size_t slash = current.find_last_of('/');
    bool relative = link.empty() || link[0] != '/';
    if (relative && slash != std::string::npos) {
      current.resize(slash + 1);
      current += link;
    } else {
      current = link;
    }
  }
  return Status::fromErrno(ELOOP, name);
}

Status openFile(const std::string& name, OpenMode mode, FileHandle* file) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::read:
      flags |= O_RDONLY;
      break;
    case OpenMode::update:
      flags |= O_RDWR;
      break;
    case OpenMode::createNew:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case OpenMode::inspect:
      // No FIFO to wait for, no terminal to take over.
      flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
      break;
  }
  int fd;
  do {
    fd = ::open(name.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::lastErrno(name);
  *file = FileHandle(fd, name);
  return Status();
}

Status lockAgainstOtherRuns(const FileHandle& file, LockRole role, bool* inUse) {
  *inUse = false;
#ifdef F_OFD_SETLK
  // A read lock needs no write access, which a run on a file it only reads
  // lacks. Two runs exclude each other by asking, with their own lock held,
  // whether a write lock would be refused: it is exactly when another holds one.
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = LOCK_BYTE + (role == LockRole::purgeOutput ? 1 : 0);
  lock.l_len = 1;
  if (::fcntl(file.fd(), F_OFD_SETLK, &lock) != 0) {
    *inUse = errno == EAGAIN || errno == EACCES;
    return Status::lastErrno(file.name());
  }
  struct flock probe = lock;
  probe.l_type = F_WRLCK;
  if (::fcntl(file.fd(), F_OFD_GETLK, &probe) != 0) return Status::lastErrno(file.name());
  if (probe.l_type == F_UNLCK) return Status();
  lock.l_type = F_UNLCK;
  ::fcntl(file.fd(), F_OFD_SETLK, &lock);
  *inUse = true;
  return Status::fromErrno(EWOULDBLOCK, file.name());
#else
  (void)role;
  int result;
  do {
    result = ::flock(file.fd(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return Status();
  *inUse = errno == EWOULDBLOCK;
  return Status::lastErrno(file.name());
#endif
}

bool isOpenForWriting(const FileHandle& file) {
#ifdef F_SETLEASE
  // A read lease is refused exactly while some descriptor has the file open for
  // writing. It is asked for through a descriptor of its own, whose close ends
  // any lease granted, so that none outlives the question; and a program that
  // opens the file in that moment breaks it with SIGIO, which must not end the
  // run. Any other refusal (not this user's file, no leases on this file
  // system) tells nothing.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.fd());
  int probe = ::open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (probe < 0) return false;
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGIO, &ignore, &old);
  const bool writing = ::fcntl(probe, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
  ::close(probe);
  ::sigaction(SIGIO, &old, nullptr);
  return writing;
#else
  (void)file;
  return false;
#endif
}

Status identify(const FileHandle& file, FileIdentity* identity) {
  struct stat info;
  if (::fstat(file.fd(), &info) != 0) return Status::lastErrno(file.name());
  *identity = identityOf(info);
  return Status();
}

Status identifyName(const std::string& name, FileIdentity* identity) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return Status::lastErrno(name);
  *identity = identityOf(info);
  return Status();
}

Status identifyEntry(const std::string& name, FileIdentity* identity) {
  struct stat info;
  if (::lstat(name.c_str(), &info) != 0) return Status::lastErrno(name);
  *identity = identityOf(info);
  return Status();
}

ReadResult readUpTo(const FileHandle& file, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  return readLoop(file, size,
                  [&](std::size_t done) { return ::read(file.fd(), bytes + done, size - done); });
}

ReadResult readUpToAt(const FileHandle& file, void* buffer, std::size_t size,
                      std::uint64_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  return readLoop(file, size, [&](std::size_t done) {
    return ::pread(file.fd(), bytes + done, size - done, static_cast<off_t>(offset + done));
  });
}

Status writeAll(const FileHandle& file, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  return writeLoop(file, size,
                   [&](std::size_t done) { return ::write(file.fd(), bytes + done, size - done); });
}

Status writeAllAt(const FileHandle& file, const void* buffer, std::size_t size,
                  std::uint64_t offset) {
  const auto* bytes = static_cast<const char*>(buffer);
  return writeLoop(file, size, [&](std::size_t done) {
    return ::pwrite(file.fd(), bytes + done, size - done, static_cast<off_t>(offset + done));
  });
}

Status setLength(const FileHandle& file, std::uint64_t length) {
  return okOrErrno(::ftruncate(file.fd(), static_cast<off_t>(length)) == 0, file.name());
}

Status syncFile(const FileHandle& file) { return okOrErrno(::fsync(file.fd()) == 0, file.name()); }

Status checkClose(const FileHandle& file) {
  int second = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (second < 0) return Status::lastErrno(file.name());
  return okOrErrno(::close(second) == 0, file.name());
}

Status copyOwner(const FileHandle& model, const FileHandle& file) {
  struct stat want, have;
  if (::fstat(model.fd(), &want) != 0) return Status::lastErrno(model.name());
  if (::fstat(file.fd(), &have) != 0) return Status::lastErrno(file.name());
  if (want.st_uid == have.st_uid && want.st_gid == have.st_gid) return Status();
  // Leaving the owner alone where it already agrees lets a group member keep the group.
  const uid_t owner = want.st_uid == have.st_uid ? static_cast<uid_t>(-1) : want.st_uid;
  return okOrErrno(::fchown(file.fd(), owner, want.st_gid) == 0, file.name());
}

Status copyMode(const FileHandle& model, const FileHandle& file) {
  struct stat want;
  if (::fstat(model.fd(), &want) != 0) return Status::lastErrno(model.name());
  return okOrErrno(::fchmod(file.fd(), want.st_mode & 07777) == 0, file.name());
}

Status copyAttributes(const FileHandle& model, const FileHandle& file) {
  std::string wantedList, presentList;
  Status status = attributeNames(model, &wantedList);
  if (status.ok()) status = attributeNames(file, &presentList);
  if (!status.ok()) return status;
  const std::set<std::string> wanted = namesIn(wantedList);
  for (const std::string& name : wanted) {
    std::string value, current;
    bool present = false, has = false;
    status = attributeValue(model, name, &value, &present);
    if (status.ok() && present) status = attributeValue(file, name, &current, &has);
    if (!status.ok()) return status;
    if (!present || (has && current == value)) continue;
    if (::fsetxattr(file.fd(), name.c_str(), value.data(), value.size(), 0) != 0) {
      return Status::lastErrno(file.name());
    }
  }
  for (const std::string& name : namesIn(presentList)) {
    if (wanted.count(name) != 0 || name.rfind("security.", 0) == 0) continue;
    if (::fremovexattr(file.fd(), name.c_str()) != 0 && errno != ENODATA) {
      return Status::lastErrno(file.name());
    }
  }
  return Status();
}

std::string describeOwner(const FileHandle& file) {
  struct stat info;
  if (::fstat(file.fd(), &info) != 0) return "?";
  const struct passwd* user = ::getpwuid(info.st_uid);
  std::string text = user != nullptr ? user->pw_name : std::to_string(info.st_uid);
  const struct group* group = ::getgrgid(info.st_gid);
  return text + ":" + (group != nullptr ? group->gr_name : std::to_string(info.st_gid));
}

Status removeIfPresent(const std::string& name) {
  return okOrErrno(::unlink(name.c_str()) == 0 || errno == ENOENT, name);
}

Status linkFile(const std::string& existing, const std::string& name, bool* unsupported) {
  *unsupported = false;
  if (::link(existing.c_str(), name.c_str()) == 0) return Status();
  switch (errno) {
    case EPERM:  // no hard links on this file system (or not allowed to make one)
    case EMLINK:
    case ENOSYS:
    case EOPNOTSUPP:
#if EOPNOTSUPP != ENOTSUP
    case ENOTSUP:
#endif
      *unsupported = true;
      break;
    default:
      break;
  }
  return Status::lastErrno(name);
}

void releaseForReplace(FileHandle&) {}

Status replaceFile(const std::string& from, const std::string& to) {
  return okOrErrno(::rename(from.c_str(), to.c_str()) == 0, to);
}

// Only '/' separates directories here: "orv\dupes.dat" is a file of that name
// in the current directory.
std::string directoryOf(const std::string& name) {
  std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

Status syncDirectoryOf(const std::string& name) {
  const std::string directory = directoryOf(name);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::lastErrno(directory);
  Status synced = okOrErrno(::fsync(fd) == 0, directory);
  ::close(fd);
  return synced;
}

void ignoreFileSizeLimitSignal() { ::signal(SIGXFSZ, SIG_IGN); }

void FreePageAligned::operator()(std::uint8_t* bytes) const { std::free(bytes); }

PageBuffer allocatePageAligned(std::size_t size) {
  void* bytes = nullptr;
  if (::posix_memalign(&bytes, 4096, size == 0 ? 1 : size) != 0) return PageBuffer();
  return PageBuffer(static_cast<std::uint8_t*>(bytes));
}

bool isConsole(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace didurivu::platform
