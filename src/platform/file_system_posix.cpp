#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/file_system.h"

namespace didurivu::platform {

bool FileHandle::close() {
  if (fd_ < 0) return false;
  int fd = fd_;
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports an error, so no retry.
  return ::close(fd) == 0;
}

bool findRegularFile(const std::string& name, std::uint64_t* size) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

FileHandle openFile(const std::string& name, OpenMode mode) {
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
  return FileHandle(fd);
}

std::size_t readUpTo(const FileHandle& file, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(file.fd(), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool writeAll(const FileHandle& file, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = ::write(file.fd(), bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAllAt(const FileHandle& file, const void* buffer, std::size_t size,
                std::uint64_t offset) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = ::pwrite(file.fd(), bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool setLength(const FileHandle& file, std::uint64_t length) {
  return ::ftruncate(file.fd(), static_cast<off_t>(length)) == 0;
}

bool syncFile(const FileHandle& file) { return ::fsync(file.fd()) == 0; }

bool copyOwnerAndMode(const std::string& model, const FileHandle& file) {
  struct stat info;
  if (::stat(model.c_str(), &info) != 0) return false;
  // Only root may give a file away; chown first, since it clears set-id bits.
  if (::geteuid() == 0 && ::fchown(file.fd(), info.st_uid, info.st_gid) != 0) return false;
  return ::fchmod(file.fd(), info.st_mode & 07777) == 0;
}

bool removeFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool makeBackup(const std::string& name, const std::string& backupName) {
  ::unlink(backupName.c_str());
  if (::link(name.c_str(), backupName.c_str()) == 0) return true;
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
      return false;
  }
  // The backup name was just cleared, so this rename replaces nothing but a
  // file that could not be removed, and that one only by rename's own rules.
  return ::rename(name.c_str(), backupName.c_str()) == 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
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
