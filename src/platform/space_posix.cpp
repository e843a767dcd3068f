// A dry run's questions on POSIX: access asked as the effective user
// (faccessat's AT_EACCESS), the sticky bit and the groups read as the kernel
// would judge them, and the room from statvfs, where the file system is local.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/native_posix.h"
#include "platform/process.h"
#include "platform/space.h"

namespace didurivu::platform {

Status mayChangeEntriesIn(const Directory& directory) {
  return okOrErrno(::faccessat(fdOf(directory), ".", W_OK | X_OK, AT_EACCESS) == 0,
                   directory.name());
}

bool mayRemoveEntry(const Directory& directory, const FileIdentity& entry) {
  struct stat info;
  if (::fstat(fdOf(directory), &info) != 0 || (info.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = ::geteuid();
  return user == 0 || user == info.st_uid || user == entry.owner;
}

bool canGiveOwner(const Directory& directory, const FileIdentity& model) {
  const uid_t user = ::geteuid();
  if (user == 0) return true;
  if (model.owner != user) return false;
  // A new file takes the group of a set-group-ID directory, else the user's own;
  // the owner may give it any group they are in.
  struct stat info;
  if (::fstat(fdOf(directory), &info) == 0 && (info.st_mode & S_ISGID) != 0 &&
      info.st_gid == model.group) {
    return true;
  }
  if (model.group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 &&
         std::find(groups.begin(), groups.begin() + got, model.group) != groups.begin() + got;
}

Room roomIn(const Directory& directory) {
  Room room;
  struct statfs volume;
  struct statvfs space;
  const int fd = fdOf(directory);
  if (::fstatfs(fd, &volume) != 0) return room;
  const Volume kind = volumeOf(volume);
  room.hardLinks = kind != Volume::dos;
  // FUSE, NFS and SMB refuse RENAME_EXCHANGE too.
  room.exchange = kind == Volume::local;
  if (kind == Volume::elsewhere || ::fstatvfs(fd, &space) != 0) return room;
  room.known = true;
  room.unit = space.f_frsize > 0 ? space.f_frsize : 1;
  // Root may take the blocks kept back for it too.
  room.available =
      static_cast<std::uint64_t>(runsAsRoot() ? space.f_bfree : space.f_bavail) * room.unit;
  return room;
}

}  // namespace didurivu::platform
