// The held directory on POSIX: every call takes its descriptor and one
// component (the *at calls), never a path, and never follows a link at the
// component itself; a file is opened close-on-exec, without waiting on a FIFO
// or taking a terminal, and a known one through a handle on its very entry.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/directory.h"
#include "platform/native_posix.h"

namespace didurivu::platform {

void Directory::FreeNative::operator()(Native* native) const { delete native; }

std::size_t nameLimit(const Directory& directory) {
  const Directory::Native* native = directory.native();
  if (native == nullptr) return 255;
  if (native->nameLimit == 0) {
    const long limit = ::fpathconf(native->fd.get(), _PC_NAME_MAX);
    native->nameLimit = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  }
  return native->nameLimit;
}

std::size_t nameLength(const std::string& leaf) { return leaf.size(); }

Lookup lookUp(const Directory& directory, const std::string& leaf) {
  Lookup lookup;
  struct stat info;
  if (::fstatat(fdOf(directory), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    lookup.status = Status::lastErrno(directory.shown(leaf));
  } else if (S_ISREG(info.st_mode)) {
    lookup.found = true;
    lookup.size = static_cast<std::uint64_t>(info.st_size);
    lookup.identity = identityOf(info);
  }
  return lookup;
}

Status identifyEntry(const Directory& directory, const std::string& leaf, FileIdentity* identity) {
  struct stat info;
  if (::fstatat(fdOf(directory), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return Status::lastErrno(directory.shown(leaf));
  }
  *identity = identityOf(info);
  return Status();
}

Status openIn(const Directory& directory, const std::string& leaf, OpenMode mode,
              FileHandle* file) {
  // No FIFO to wait for, no terminal to take over, never through a link.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OpenMode::read:
    case OpenMode::inspect:
      flags |= O_RDONLY;
      break;
    case OpenMode::update:
      flags |= O_RDWR;
      break;
    case OpenMode::createNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  const std::string shown = directory.shown(leaf);
  int fd;
  do {
    fd = ::openat(fdOf(directory), leaf.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::lastErrno(shown);
  *file = FileHandle(fd, shown);
  return Status();
}

Status openKnown(const Directory& directory, const std::string& leaf, OpenMode mode,
                 const FileIdentity& expected, FileHandle* file) {
  const std::string shown = directory.shown(leaf);
  // A handle on the entry itself: no FIFO is opened, no driver runs, and a link
  // is held as the link.
  Descriptor entry = openPath(fdOf(directory), leaf.c_str(), O_NOFOLLOW);
  if (!entry.isOpen()) {
    return errno == ENOENT ? Status::found(Status::Finding::swapped, shown)
                           : Status::lastErrno(shown);
  }
  struct stat info;
  if (::fstat(entry.get(), &info) != 0) return Status::lastErrno(shown);
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != expected.device ||
      static_cast<std::uint64_t>(info.st_ino) != expected.inode) {
    return Status::found(Status::Finding::swapped, shown);
  }
  // Opened through the handle, so it is the file looked at whatever stands at
  // the name by now; the system checks the permissions here as for any open.
  // (No O_NOFOLLOW: the descriptor's name is a link to the file.)
  const int fd = openThroughProc(entry.get(), mode == OpenMode::update ? O_RDWR : O_RDONLY);
  const int error = errno;
  entry = Descriptor();  // the file is open through it now, or is opened by name below
  if (fd < 0 && error == ENOENT) {
    // No /proc: by the name, which leaves the window open.
    return openKnownByName(directory, leaf, mode, expected, file);
  }
  if (fd < 0) return Status::fromErrno(error, shown);
  *file = FileHandle(fd, shown);
  return Status();
}

Status removeIn(const Directory& directory, const std::string& leaf) {
  const bool removed = ::unlinkat(fdOf(directory), leaf.c_str(), 0) == 0;
  return okOrErrno(removed || errno == ENOENT, directory.shown(leaf));
}

Status linkIn(const Directory& directory, const std::string& existing, const std::string& leaf) {
  const int fd = fdOf(directory);
  if (::linkat(fd, existing.c_str(), fd, leaf.c_str(), 0) == 0) return Status();
  switch (errno) {
    case EPERM:  // no hard links on this file system (or not allowed to make one)
    case EMLINK:
    case ENOSYS:
    case EOPNOTSUPP:
#if EOPNOTSUPP != ENOTSUP
    case ENOTSUP:
#endif
      return Status::found(Status::Finding::unsupported, directory.shown(leaf));
    default:
      return Status::lastErrno(directory.shown(leaf));
  }
}

void releaseForReplace(FileHandle&) {}

Status renameIn(const Directory& directory, const std::string& from, const std::string& to) {
  const int fd = fdOf(directory);
  if (::renameat(fd, from.c_str(), fd, to.c_str()) == 0) return Status();
  // In one directory, a name that isn't there is the one to be renamed.
  return Status::lastErrno(directory.shown(errno == ENOENT ? from : to));
}

Status renameExchange(const Directory& directory, const std::string& one,
                      const std::string& other) {
#ifdef RENAME_EXCHANGE
  const int fd = fdOf(directory);
  if (::renameat2(fd, one.c_str(), fd, other.c_str(), RENAME_EXCHANGE) == 0) return Status();
  switch (errno) {
    case EINVAL:  // a file system without it: exFAT, FUSE, ...
    case ENOSYS:  // a kernel without renameat2
    case EOPNOTSUPP:
#if EOPNOTSUPP != ENOTSUP
    case ENOTSUP:
#endif
      return Status::found(Status::Finding::unsupported, directory.shown(one));
    default:
      return Status::lastErrno(directory.shown(one));
  }
#else
  (void)other;
  return Status::found(Status::Finding::unsupported, directory.shown(one));
#endif
}

Status renameOpen(const Directory& directory, const FileHandle&, const std::string& from,
                  const std::string& to) {
  return renameIn(directory, from, to);
}

Status replaceable(const Directory& directory, const std::string& leaf) {
  const std::string shown = directory.shown(leaf);
  struct stat entry;
  if (::fstatat(fdOf(directory), leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Status() : Status::lastErrno(shown);
  }
  if (S_ISDIR(entry.st_mode)) return Status::fromErrno(EISDIR, shown);
  const uid_t self = ::geteuid();
  if (self == 0 || self == entry.st_uid) return Status();
  struct stat holder;
  if (::fstat(fdOf(directory), &holder) != 0) return Status::lastErrno(directory.name());
  const bool sticky = (holder.st_mode & S_ISVTX) != 0;
  return sticky && self != holder.st_uid ? Status::fromErrno(EPERM, shown) : Status();
}

Status syncDirectory(const Directory& directory) {
  const Directory::Native* native = directory.native();
  if (native != nullptr && native->syncError != 0) {
    return Status::fromErrno(native->syncError, directory.name());
  }
  return okOrErrno(::fsync(fdOf(directory)) == 0, directory.name());
}

}  // namespace didurivu::platform
