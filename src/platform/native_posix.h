// What the POSIX sources of the platform layer share and no file above them
// sees: the one owner of every descriptor the layer holds for itself (a
// Directory's, a walk's, a probe's), how a Directory is held, and a file's
// identity as stat gives it. Every descriptor here is opened close-on-exec and
// closed exactly once, by its owner.
#ifndef DIDURIVU_PLATFORM_NATIVE_POSIX_H_
#define DIDURIVU_PLATFORM_NATIVE_POSIX_H_

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/status.h"

namespace didurivu::platform {

/// A descriptor of the platform layer's own, closed when it goes out of scope
/// or is replaced; move-only, so that it has one owner.
class Descriptor {
 public:
  /// None.
  Descriptor() = default;
  /// Owns `fd` (none if negative).
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }

  /// Whether it holds one.
  bool isOpen() const { return fd_ >= 0; }
  /// The descriptor, still owned here; -1 for none.
  int get() const { return fd_; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

/// `name` in `directory` opened with `flags`, close-on-exec, again where a
/// signal interrupted it; none, errno set, where it can't be.
inline Descriptor openAt(int directory, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(directory, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return Descriptor(fd);
}

/// The entry `name` in `directory` held as a path (O_PATH): nothing is opened,
/// no FIFO waited for, no driver run.
inline Descriptor openPath(int directory, const char* name, int flags) {
  return openAt(directory, name, flags | O_PATH);
}

/// The file open as `fd` opened once more through /proc/self/fd, as that very
/// file, with `flags` (and close-on-exec, no terminal taken, no wait), again
/// where a signal interrupted it; -1, errno set, where it can't be (no /proc:
/// ENOENT). The caller owns what it returns. (In file_posix.cpp.)
int openThroughProc(int fd, int flags);

/// How a Directory is held on POSIX.
struct Directory::Native {
  Descriptor fd;                      // for reading where it could be, else for search alone
  int syncError = 0;                  // why it could be held but not read, which a sync needs
  mutable std::size_t nameLimit = 0;  // asked of the system once, when first needed
};

/// The descriptor `directory` is held by; -1 when it isn't open, which every
/// call on it then fails with (EBADF).
inline int fdOf(const Directory& directory) {
  const Directory::Native* native = directory.native();
  return native != nullptr ? native->fd.get() : -1;
}

/// Ok, or the error of the call on `file` that just failed.
inline Status okOrErrno(bool succeeded, const std::string& file) {
  return succeeded ? Status() : Status::lastErrno(file);
}

/// The identity stat gives as `info`.
inline FileIdentity identityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  identity.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  identity.changedSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  identity.changedNanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  identity.owner = static_cast<std::uint32_t>(info.st_uid);
  identity.group = static_cast<std::uint32_t>(info.st_gid);
  identity.mode = static_cast<std::uint32_t>(info.st_mode);
  identity.links = static_cast<std::uint64_t>(info.st_nlink);
  identity.regular = S_ISREG(info.st_mode);
  identity.directory = S_ISDIR(info.st_mode);
  return identity;
}

/// What the run must know of a file system, by its type.
enum class Volume {
  local,
  dos,        // FAT, exFAT: times in coarse steps, no hard links
  elsewhere,  // FUSE, NFS, SMB: times and room kept by a server or a daemon
};
/// The kind of the file system statfs describes as `volume`.
inline Volume volumeOf(const struct statfs& volume) {
  switch (static_cast<unsigned long>(volume.f_type)) {
    case 0x4d44:      // FAT
    case 0x2011BAB0:  // exFAT
      return Volume::dos;
    case 0x65735546:  // FUSE
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
      return Volume::elsewhere;
    default:
      return Volume::local;
  }
}

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_NATIVE_POSIX_H_
