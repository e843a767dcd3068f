#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"

namespace didurivu::platform {

std::string Status::reason() const { return std::strerror(code_); }

Status FileHandle::close() {
  if (fd_ < 0) return Status::fromErrno(EBADF);
  int fd = fd_;
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports an error, so no retry.
  return ::close(fd) == 0 ? Status() : Status::lastErrno();
}

Lookup findRegularFile(const std::string& name) {
  Lookup lookup;
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) {
    lookup.status = Status::lastErrno();
  } else if (S_ISREG(info.st_mode)) {
    lookup.found = true;
    lookup.size = static_cast<std::uint64_t>(info.st_size);
  }
  return lookup;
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
    case OpenMode::create:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  int fd;
  do {
    fd = ::open(name.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::lastErrno();
  *file = FileHandle(fd);
  return Status();
}

ReadResult readUpTo(const FileHandle& file, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  ReadResult result;
  while (result.bytes < size) {
    ssize_t n = ::read(file.fd(), bytes + result.bytes, size - result.bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result.status = Status::lastErrno();
    if (n <= 0) break;
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

Status writeAll(const FileHandle& file, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = ::write(file.fd(), bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::lastErrno();
    if (n == 0) return Status::fromErrno(EIO);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status();
}

Status writeAllAt(const FileHandle& file, const void* buffer, std::size_t size,
                  std::uint64_t offset) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = ::pwrite(file.fd(), bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::lastErrno();
    if (n == 0) return Status::fromErrno(EIO);
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return Status();
}

Status setLength(const FileHandle& file, std::uint64_t length) {
  return ::ftruncate(file.fd(), static_cast<off_t>(length)) == 0 ? Status() : Status::lastErrno();
}

Status syncFile(const FileHandle& file) {
  return ::fsync(file.fd()) == 0 ? Status() : Status::lastErrno();
}

Status copyOwnerAndMode(const std::string& model, const FileHandle& file) {
  struct stat info;
  if (::stat(model.c_str(), &info) != 0) return Status::lastErrno();
  // Only root may give a file away; chown first, since it clears set-id bits.
  if (::geteuid() == 0 && ::fchown(file.fd(), info.st_uid, info.st_gid) != 0) {
    return Status::lastErrno();
  }
  return ::fchmod(file.fd(), info.st_mode & 07777) == 0 ? Status() : Status::lastErrno();
}

Status removeFile(const std::string& name) {
  return ::unlink(name.c_str()) == 0 ? Status() : Status::lastErrno();
}

Status makeBackup(const std::string& name, const std::string& backupName) {
  ::unlink(backupName.c_str());
  if (::link(name.c_str(), backupName.c_str()) == 0) return Status();
  switch (errno) {
    case EPERM:  // no hard links on this file system (or not allowed to make one)
    case EMLINK:
    case ENOSYS:
    case EOPNOTSUPP:
#if EOPNOTSUPP != ENOTSUP
    case ENOTSUP:
#endif
      break;
    default:
      return Status::lastErrno();
  }
  // The backup name was just cleared, so this rename replaces nothing but a
  // file that could not be removed, and that one only by rename's own rules.
  return ::rename(name.c_str(), backupName.c_str()) == 0 ? Status() : Status::lastErrno();
}

Status replaceFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? Status() : Status::lastErrno();
}

void syncDirectoryOf(const std::string& name) {
  PathParts parts = splitPath(name);
  const std::string directory = parts.drive.empty() && parts.directory.empty()
                                    ? std::string(".")
                                    : parts.drive + parts.directory;
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void FreePageAligned::operator()(std::uint8_t* bytes) const { std::free(bytes); }

PageBuffer allocatePageAligned(std::size_t size) {
  void* bytes = nullptr;
  if (::posix_memalign(&bytes, 4096, size == 0 ? 1 : size) != 0) return PageBuffer();
  return PageBuffer(static_cast<std::uint8_t*>(bytes));
}

bool isConsole(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace didurivu::platform
