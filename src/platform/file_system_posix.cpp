#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "platform/temp_file.h"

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

}  // namespace

std::string Status::reason() const { return std::strerror(code_); }

bool Status::deniesAccess() const { return code_ == EACCES || code_ == EPERM || code_ == EROFS; }

Status FileHandle::close() {
  if (fd_ < 0) return Status::fromErrno(EBADF, name_);
  int fd = fd_;
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports an error, so no retry.
  return okOrErrno(::close(fd) == 0, name_);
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
      flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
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

Status lockAgainstOtherRuns(const FileHandle& file, bool exclusive, bool* inUse) {
  *inUse = false;
  int result;
  do {
    result = ::flock(file.fd(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return Status();
  *inUse = errno == EWOULDBLOCK;
  return Status::lastErrno(file.name());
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

Status syncDirectoryOf(const std::string& name) {
  const std::string directory = directoryOf(name);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::lastErrno(directory);
  Status synced = okOrErrno(::fsync(fd) == 0, directory);
  ::close(fd);
  return synced;
}

void ignoreFileSizeLimitSignal() { ::signal(SIGXFSZ, SIG_IGN); }

namespace {

// The file to remove if the process is interrupted, and whether it still must go.
std::string interruptVictim;
volatile std::sig_atomic_t interruptArmed = 0;
constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void removeAndDie(int signal) {
  if (interruptArmed != 0) ::unlink(interruptVictim.c_str());
  // Dies of the same signal once the handler returns, as without the handler.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void TempFile::removeOnInterrupt() {
  interruptArmed = 0;
  interruptVictim = name_;
  for (int signal : INTERRUPTS) {
    struct sigaction old;
    // A signal that was ignored when the run started (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = removeAndDie;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
  interruptArmed = 1;
}

void TempFile::keepOnInterrupt() { interruptArmed = 0; }

void FreePageAligned::operator()(std::uint8_t* bytes) const { std::free(bytes); }

PageBuffer allocatePageAligned(std::size_t size) {
  void* bytes = nullptr;
  if (::posix_memalign(&bytes, 4096, size == 0 ? 1 : size) != 0) return PageBuffer();
  return PageBuffer(static_cast<std::uint8_t*>(bytes));
}

bool isConsole(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace didurivu::platform
