// The POSIX side of the platform layer. The maintenance lock is an
// open-file-description lock on one byte far beyond any dupe file's data (the
// range the Windows build locks), which neither a whole-file flock(1) nor the
// mail processor's locks on its data meet; where such locks don't exist, flock.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// What the run must know of a file system, by its type.
enum class Volume {
  local,
  dos,        // FAT, exFAT: times in coarse steps, no hard links
  elsewhere,  // FUSE, NFS, SMB: times and room kept by a server or a daemon
};

Volume volumeOf(const struct statfs& volume) {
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

// `*value` is the attribute `name`, or none where the file lacks it.
Status attributeValue(const FileHandle& file, const std::string& name,
                      std::optional<std::string>* value) {
  for (;;) {
    value->reset();
    ssize_t size = ::fgetxattr(file.fd(), name.c_str(), nullptr, 0);
    if (size < 0 && errno == ENODATA) return Status();
    if (size < 0) return Status::lastErrno(file.name());
    std::string& bytes = value->emplace(static_cast<std::size_t>(size), '\0');
    if (size == 0) return Status();
    ssize_t got = ::fgetxattr(file.fd(), name.c_str(), bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return Status();
    }
    if (errno != ERANGE) return Status::lastErrno(file.name());
  }
}

}  // namespace

std::string Status::reason() const {
  return code_ == 0 ? findingText(finding_) : std::strerror(code_);
}

bool Status::deniesAccess() const { return code_ == EACCES || code_ == EPERM || code_ == EROFS; }

bool Status::nameTaken() const { return code_ == EEXIST; }

bool Status::noSuchFile() const { return code_ == ENOENT; }

bool Status::leased() const { return code_ == EWOULDBLOCK || code_ == EAGAIN; }

bool Status::heldForWriting() const { return false; }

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

bool runsAsRoot() { return ::geteuid() == 0; }

// The one place that may reach into a Directory.
class DirectoryAccess {
 public:
  static void hold(Directory* directory, int fd, int syncError, const std::string& shown) {
    directory->open_ = true;
    directory->fd_ = fd;
    directory->syncError_ = syncError;
    const std::size_t slash = shown.find_last_of('/');
    directory->prefix_ = slash == std::string::npos ? "" : shown.substr(0, slash + 1);
    directory->name_ = slash == std::string::npos ? "." : slash == 0 ? "/" : shown.substr(0, slash);
  }
  static void release(Directory* directory) {
    if (directory->fd_ >= 0) ::close(directory->fd_);
    directory->fd_ = -1;
    directory->open_ = false;
  }
  static void move(Directory* to, Directory* from) {
    to->open_ = from->open_;
    to->fd_ = from->fd_;
    to->name_ = std::move(from->name_);
    to->prefix_ = std::move(from->prefix_);
    to->syncError_ = from->syncError_;
    to->nameLimit_ = from->nameLimit_;
    from->fd_ = -1;
    from->open_ = false;
  }
  static std::size_t nameLimit(const Directory& directory) {
    if (directory.nameLimit_ == 0) {
      const long limit = ::fpathconf(directory.fd_, _PC_NAME_MAX);
      directory.nameLimit_ = limit > 0 ? static_cast<std::size_t>(limit) : 255;
    }
    return directory.nameLimit_;
  }
  static Status syncError(const Directory& directory) {
    return directory.syncError_ != 0 ? Status::fromErrno(directory.syncError_, directory.name_)
                                     : Status();
  }
};

Directory::Directory(Directory&& other) noexcept { DirectoryAccess::move(this, &other); }

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    DirectoryAccess::release(this);
    DirectoryAccess::move(this, &other);
  }
  return *this;
}

Directory::~Directory() { DirectoryAccess::release(this); }

namespace {

// Links followed before a name counts as a loop, as the system counts them.
constexpr int MAX_LINKS = 40;

// A descriptor of the walk's own, closed when it goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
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

  bool isOpen() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Hands it over: no longer closed here.
  int release() { return std::exchange(fd_, -1); }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

Descriptor openPath(int directory, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(directory, name, flags | O_PATH | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return Descriptor(fd);
}

// The directory `name` in `directory`, opened as `*opened`, and what it is;
// errno set where it can't be.
bool openDirectory(int directory, const char* name, Descriptor* opened, struct stat* info) {
  *opened = openPath(directory, name, O_DIRECTORY);
  return opened->isOpen() && ::fstat(opened->get(), info) == 0;
}

// The components of `name` between its slashes, empty ones and "." left out.
std::deque<std::string> componentsOf(const std::string& name) {
  std::deque<std::string> components;
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(at, end - at);
    if (!component.empty() && component != ".") components.push_back(std::move(component));
    at = end + 1;
  }
  return components;
}

// The text of the link open (O_PATH, not followed) as `fd`, of `size` bytes or so.
Status linkText(int fd, std::size_t size, const std::string& name, std::string* text) {
  for (std::size_t room = size + 1;; room *= 2) {
    text->assign(room, '\0');
    ssize_t n = ::readlinkat(fd, "", text->data(), text->size());
    if (n < 0) return Status::lastErrno(name);
    if (static_cast<std::size_t>(n) < room) {
      text->resize(static_cast<std::size_t>(n));
      return Status();
    }
  }
}

// Whether the step from the directory `from` into an entry that `owner` owns
// is one that another user than root or `runner` could have laid. Whoever owns
// a directory decides what it holds, so only root, the runner and the entry's
// own owner may; whoever may write it without the sticky bit may swap any
// entry; with it, anyone may still put an entry of their own there. Group
// write is trusted, as the group's members are.
bool unsafeStep(const struct stat& from, uid_t owner, uid_t runner) {
  if (from.st_uid != 0 && from.st_uid != runner && from.st_uid != owner) return true;
  if ((from.st_mode & S_IWOTH) == 0) return false;
  return (from.st_mode & S_ISVTX) == 0 || (owner != 0 && owner != runner);
}

// `component` in the directory the walk reached as `directory` ("" where it
// started, in the current directory).
std::string within(const std::string& directory, const std::string& component) {
  if (directory.empty()) return component;
  return directory.back() == '/' ? directory + component : directory + "/" + component;
}

std::string shownAsDirectory(const std::string& reached) { return reached.empty() ? "." : reached; }

// One walk of chase: the directory it stands in, and what is left of the name.
class Walk {
 public:
  explicit Walk(const std::string& name)
      : name_(name),
        todo_(componentsOf(name)),
        shown_(name),
        mustBeDirectory_(name.back() == '/'),
        runner_(::geteuid()) {}

  // From the root or the current directory.
  Status start() {
    const bool absolute = name_[0] == '/';
    Descriptor directory;
    struct stat info;
    if (!openDirectory(AT_FDCWD, absolute ? "/" : ".", &directory, &info)) return failed(errno);
    moveTo(std::move(directory), info, absolute ? "/" : "");
    return Status();
  }

  bool done() const { return ended_ || todo_.empty(); }

  // Takes the next component: a step into a directory or up, a link to
  // follow, or the leaf, which ends the walk.
  Status next() {
    const std::string component = std::move(todo_.front());
    todo_.pop_front();
    const bool last = todo_.empty();
    if (component == "..") return up();
    Descriptor entry = openPath(here_.get(), component.c_str(), O_NOFOLLOW);
    if (!entry.isOpen()) {
      // Nothing by that name: the lookup will say so.
      if (last && errno == ENOENT && !mustBeDirectory_) return end(component);
      return failed(errno);
    }
    struct stat info;
    if (::fstat(entry.get(), &info) != 0) return failed(errno);
    if (S_ISLNK(info.st_mode)) return follow(entry, info, last);
    if (S_ISDIR(info.st_mode) && (!last || mustBeDirectory_)) {
      if (unsafeStep(hereInfo_, info.st_uid, runner_)) return unsafe(reached_);
      moveTo(std::move(entry), info, within(reached_, component));
      return Status();
    }
    if (!last || (mustBeDirectory_ && !S_ISDIR(info.st_mode))) return failed(ENOTDIR);
    return end(component);
  }

  // Held for reading where it can be, which a sync of its entries needs; a
  // directory this user may only search is held all the same, for a run that
  // never syncs it.
  Status hold(Chased* chased) {
    int fd;
    do {
      fd = ::openat(here_.get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const int error = fd < 0 ? errno : 0;
    if (error != 0 && error != EACCES) return failed(error);
    Descriptor held = error == 0 ? Descriptor(fd) : std::move(here_);
    chased->leaf = leaf_;
    chased->shown = shown_;
    chased->reached = shownAsDirectory(reached_);
    DirectoryAccess::hold(&chased->directory, held.release(), error, shown_);
    return Status();
  }

 private:
  Status failed(int error) const { return Status::fromErrno(error, name_); }
  static Status unsafe(const std::string& reached) {
    return Status::found(Status::Finding::unsafeDirectory, shownAsDirectory(reached));
  }

  void moveTo(Descriptor directory, const struct stat& info, std::string reached) {
    here_ = std::move(directory);
    hereInfo_ = info;
    reached_ = std::move(reached);
  }

  Status end(const std::string& leaf) {
    leaf_ = leaf;
    ended_ = true;
    return Status();
  }

  // Up: judged as the step down from the parent that it retraces, since
  // whoever can change the parent chose what stands in it.
  Status up() {
    Descriptor parent;
    struct stat info;
    if (!openDirectory(here_.get(), "..", &parent, &info)) return failed(errno);
    std::string reached = within(reached_, "..");
    if (unsafeStep(info, hereInfo_.st_uid, runner_)) return unsafe(reached);
    moveTo(std::move(parent), info, std::move(reached));
    return Status();
  }

  // A link in the directory the walk stands in: its text is walked from there
  // (or from the root), in the link's place.
  Status follow(const Descriptor& link, const struct stat& info, bool last) {
    if (info.st_uid != 0 && info.st_uid != runner_) {
      return Status::found(Status::Finding::strangersLink, name_);
    }
    if (unsafeStep(hereInfo_, info.st_uid, runner_)) return unsafe(reached_);
    if (++links_ > MAX_LINKS) return failed(ELOOP);
    std::string target;
    Status read = linkText(link.get(), static_cast<std::size_t>(info.st_size), name_, &target);
    if (!read.ok()) return read;
    if (target.empty()) return failed(ENOENT);
    if (last) {
      // As the report has always shown a linked dupe file: where it lies.
      const std::size_t slash = shown_.find_last_of('/');
      if (target[0] != '/' && slash != std::string::npos) {
        shown_.resize(slash + 1);
        shown_ += target;
      } else {
        shown_ = target;
      }
      mustBeDirectory_ = mustBeDirectory_ || target.back() == '/';
    }
    std::deque<std::string> inner = componentsOf(target);
    todo_.insert(todo_.begin(), inner.begin(), inner.end());
    if (target[0] != '/') return Status();
    Descriptor root;
    struct stat rootInfo;
    if (!openDirectory(AT_FDCWD, "/", &root, &rootInfo)) return failed(errno);
    moveTo(std::move(root), rootInfo, "/");
    return Status();
  }

  const std::string& name_;
  std::deque<std::string> todo_;
  std::string shown_;  // the name as the report shows it
  bool mustBeDirectory_;
  const uid_t runner_;
  int links_ = 0;
  Descriptor here_;            // the directory the walk stands in
  struct stat hereInfo_ = {};  // what it is
  std::string reached_;        // and the way to it: "" from the current directory
  std::string leaf_ = ".";
  bool ended_ = false;
};

}  // namespace

// Walked as the kernel walks a name, but through handles of our own, so that
// every step and link on the way is judged, and the directory reached is the
// one held for the rest of the run.
Status chase(const std::string& name, Chased* chased) {
  if (name.empty()) return Status::fromErrno(ENOENT, name);
  Walk walk(name);
  Status status = walk.start();
  while (status.ok() && !walk.done()) status = walk.next();
  return status.ok() ? walk.hold(chased) : status;
}

Status judgeLeaf(const Chased& place, const FileIdentity& entry) {
  struct stat info;
  if (::fstat(place.directory.fd(), &info) != 0) return Status::lastErrno(place.directory.name());
  if (!unsafeStep(info, static_cast<uid_t>(entry.owner), ::geteuid())) return Status();
  return Status::found(Status::Finding::unsafeDirectory, place.reached);
}

namespace {

// One entry of a POSIX access list, as Linux keeps it in system.posix_acl_access
// (little-endian: a 4-byte version, then 8-byte entries).
constexpr std::size_t ACL_HEADER_SIZE = 4;
constexpr std::size_t ACL_ENTRY_SIZE = 8;
constexpr unsigned ACL_TAG_USER = 0x02;
constexpr unsigned ACL_TAG_GROUP_OBJ = 0x04;
constexpr unsigned ACL_TAG_GROUP = 0x08;
constexpr unsigned ACL_TAG_MASK = 0x10;
constexpr unsigned ACL_PERM_WRITE = 0x02;

unsigned little16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

std::uint32_t little32(const std::string& bytes, std::size_t at) {
  return little16(bytes, at) | static_cast<std::uint32_t>(little16(bytes, at + 2)) << 16;
}

// Whether the access list `acl` of a directory of the group `group` lets
// others than root and `runner` write: the owning group (where it isn't
// root's), or a user or group it names, through the mask. With an access
// list, the mode's group bits are the mask, not the owning group's rights.
bool aclLetsOthersWrite(const std::string& acl, std::uint32_t group, std::uint32_t runner) {
  bool maskWrites = true;  // no mask: the entries count as they stand
  bool othersWrite = false;
  for (std::size_t at = ACL_HEADER_SIZE; at + ACL_ENTRY_SIZE <= acl.size(); at += ACL_ENTRY_SIZE) {
    const unsigned tag = little16(acl, at);
    const bool writes = (little16(acl, at + 2) & ACL_PERM_WRITE) != 0;
    const std::uint32_t id = little32(acl, at + 4);
    switch (tag) {
      case ACL_TAG_MASK:
        maskWrites = writes;
        break;
      case ACL_TAG_GROUP_OBJ:
        othersWrite = othersWrite || (writes && group != 0);
        break;
      case ACL_TAG_USER:
        othersWrite = othersWrite || (writes && id != 0 && id != runner);
        break;
      case ACL_TAG_GROUP:
        othersWrite = othersWrite || (writes && id != 0);
        break;
      default:
        break;
    }
  }
  return othersWrite && maskWrites;
}

}  // namespace

Status onlyRootCanWrite(const Directory& directory) {
  const int fd = directory.fd();
  auto others = [&] { return Status::found(Status::Finding::writableByOthers, directory.name()); };
  struct stat info;
  if (::fstat(fd, &info) != 0) return Status::lastErrno(directory.name());
  if (info.st_uid != 0 || (info.st_mode & S_IWOTH) != 0) return others();
  std::string acl(ACL_HEADER_SIZE + 64 * ACL_ENTRY_SIZE, '\0');
  for (;;) {
    ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", acl.data(), acl.size());
    if (n >= 0) {
      acl.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno == ENODATA || errno == ENOTSUP) {
      // None: the mode says it all.
      return (info.st_mode & S_IWGRP) != 0 && info.st_gid != 0 ? others() : Status();
    }
    if (errno != ERANGE) return Status::lastErrno(directory.name());
    acl.resize(acl.size() * 2);
  }
  return aclLetsOthersWrite(acl, info.st_gid, ::geteuid()) ? others() : Status();
}

std::size_t nameLimit(const Directory& directory) { return DirectoryAccess::nameLimit(directory); }

std::size_t nameLength(const std::string& leaf) { return leaf.size(); }

Lookup lookUp(const Directory& directory, const std::string& leaf) {
  Lookup lookup;
  struct stat info;
  if (::fstatat(directory.fd(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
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
  if (::fstatat(directory.fd(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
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
    fd = ::openat(directory.fd(), leaf.c_str(), flags, 0600);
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
  Descriptor entry = openPath(directory.fd(), leaf.c_str(), O_NOFOLLOW);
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
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", entry.get());
  const int flags =
      O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (mode == OpenMode::update ? O_RDWR : O_RDONLY);
  int fd;
  do {
    fd = ::open(self, flags);
  } while (fd < 0 && errno == EINTR);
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

namespace {

// The lock another process holds that a lock of `type` on `length` bytes from
// `start` would meet: F_UNLCK in `*found` where there is none.
bool conflictingLock(const FileHandle& file, short type, off_t start, off_t length,
                     struct flock* found) {
  *found = {};
  found->l_type = type;
  found->l_whence = SEEK_SET;
  found->l_start = start;
  found->l_len = length;
#ifdef F_OFD_GETLK
  return ::fcntl(file.fd(), F_OFD_GETLK, found) == 0;
#else
  return ::fcntl(file.fd(), F_GETLK, found) == 0;
#endif
}

}  // namespace

Status lockAgainstOtherRuns(const FileHandle& file, LockRole role) {
#ifdef F_OFD_SETLK
  // A read lock needs no write access, which a run on a file it only reads
  // lacks. Two runs exclude each other by asking, with their own lock held,
  // whether a write lock would be refused: it is exactly when another holds
  // one on this byte. A lock that covers more than the byte is another
  // program's.
  const off_t byte = LOCK_BYTE + (role == LockRole::purgeOutput ? 1 : 0);
  auto whoHolds = [&](const struct flock& found) {
    return found.l_start == byte && found.l_len == 1 ? Status::Finding::inUse
                                                     : Status::Finding::lockedByProgram;
  };
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (::fcntl(file.fd(), F_OFD_SETLK, &lock) != 0) {
    if (errno != EAGAIN && errno != EACCES) return Status::lastErrno(file.name());
    struct flock found;
    return Status::found(conflictingLock(file, F_RDLCK, byte, 1, &found) && found.l_type != F_UNLCK
                             ? whoHolds(found)
                             : Status::Finding::lockedByProgram,
                         file.name());
  }
  struct flock found;
  if (!conflictingLock(file, F_WRLCK, byte, 1, &found)) return Status::lastErrno(file.name());
  if (found.l_type == F_UNLCK || whoHolds(found) == Status::Finding::lockedByProgram) {
    return Status();
  }
  lock.l_type = F_UNLCK;
  ::fcntl(file.fd(), F_OFD_SETLK, &lock);
  return Status::found(Status::Finding::inUse, file.name());
#else
  (void)role;
  int result;
  do {
    result = ::flock(file.fd(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return Status();
  if (errno == EWOULDBLOCK) return Status::found(Status::Finding::inUse, file.name());
  return Status::lastErrno(file.name());
#endif
}

bool lockedByAnotherRun(const FileHandle& file, LockRole role) {
#ifdef F_OFD_SETLK
  const off_t byte = LOCK_BYTE + (role == LockRole::purgeOutput ? 1 : 0);
  struct flock found;
  return conflictingLock(file, F_WRLCK, byte, 1, &found) && found.l_type != F_UNLCK;
#else
  (void)role;
  if (::flock(file.fd(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(file.fd(), LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
#endif
}

bool lockedByAnotherProgram(const FileHandle& file) {
  // Every byte but the runs' own two: below them, and from the purge output's on.
  struct flock found;
  if (conflictingLock(file, F_WRLCK, 0, LOCK_BYTE, &found) && found.l_type != F_UNLCK) return true;
  return conflictingLock(file, F_WRLCK, LOCK_BYTE + 2, 0, &found) && found.l_type != F_UNLCK;
}

bool timesAreCoarse(const FileHandle& file, const FileIdentity& identity) {
  if (identity.modifiedNanoseconds == 0 && identity.changedNanoseconds == 0) return true;
  struct statfs volume;
  return ::fstatfs(file.fd(), &volume) != 0 || volumeOf(volume) != Volume::local;
}

Status mayChangeEntriesIn(const Directory& directory) {
  return okOrErrno(::faccessat(directory.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0,
                   directory.name());
}

bool mayRemoveEntry(const Directory& directory, const FileIdentity& entry) {
  struct stat info;
  if (::fstat(directory.fd(), &info) != 0 || (info.st_mode & S_ISVTX) == 0) return true;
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
  if (::fstat(directory.fd(), &info) == 0 && (info.st_mode & S_ISGID) != 0 &&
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
  if (::fstatfs(directory.fd(), &volume) != 0 || ::fstatvfs(directory.fd(), &space) != 0) {
    return room;
  }
  const Volume kind = volumeOf(volume);
  if (kind == Volume::elsewhere) return room;
  room.known = true;
  room.unit = space.f_frsize > 0 ? space.f_frsize : 1;
  // Root may take the blocks kept back for it too.
  room.available =
      static_cast<std::uint64_t>(runsAsRoot() ? space.f_bfree : space.f_bavail) * room.unit;
  room.hardLinks = kind != Volume::dos;
  return room;
}

namespace {

#ifdef F_SETLEASE
// SIGIO, whose default ends the process, is what the kernel sends a lease's
// holder when an open breaks it: ignored while the run holds one (the probe's
// included), the disposition it found put back after.
int leasesHeld = 0;
struct sigaction sigioBefore;

void ignoreLeaseBreaks() {
  if (leasesHeld++ > 0) return;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGIO, &ignore, &sigioBefore);
}

void heedLeaseBreaks() {
  if (leasesHeld == 0 || --leasesHeld > 0) return;
  ::sigaction(SIGIO, &sigioBefore, nullptr);
}

// Refused because of another open (or another's lease), rather than because no
// lease can be had here.
bool conflicts(int error) { return error == EAGAIN || error == EBUSY; }
#endif

}  // namespace

bool isOpenForWriting(const FileHandle& file) {
#ifdef F_SETLEASE
  // A read lease is refused exactly while some descriptor has the file open for
  // writing (or another holds a write lease: leasedByAnotherProgram tells). It
  // is asked for through a descriptor of its own, whose close ends any lease
  // granted, so that none outlives the question. A program that opens the file
  // for writing while it is held waits on it, and is seen by the lease's break:
  // let go unseen, its write would follow at once, right behind the check.
  // Any other refusal (not this user's file, no leases on this file system)
  // tells nothing.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.fd());
  int probe = ::open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (probe < 0) return false;
  ignoreLeaseBreaks();
  bool writing = false;
  if (::fcntl(probe, F_SETLEASE, F_RDLCK) == 0) {
    writing = ::fcntl(probe, F_GETLEASE) == F_UNLCK;
  } else {
    writing = conflicts(errno);
  }
  ::close(probe);
  heedLeaseBreaks();
  return writing;
#else
  (void)file;
  return false;
#endif
}

namespace {

// The blank-separated words of `line`, up to `most` of them.
std::vector<std::string> wordsOf(const char* line, std::size_t most) {
  std::vector<std::string> words;
  for (const char* at = line; *at != '\0' && words.size() < most;) {
    while (*at == ' ' || *at == '\t' || *at == '\n') ++at;
    const char* end = at;
    while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n') ++end;
    if (end > at) words.emplace_back(at, end);
    at = end;
  }
  return words;
}

// Whether `text` is all of an unsigned number in `base`, and which.
bool numberIn(const std::string& text, int base, unsigned long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(text.c_str(), &end, base);
  return errno == 0 && *end == '\0';
}

// Whether `where`, "MAJOR:MINOR:INODE" with the device numbers in hexadecimal,
// is the file `info` describes.
bool isFile(const std::string& where, const struct stat& info) {
  const std::size_t first = where.find(':'), second = where.find(':', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  unsigned long long major = 0, minor = 0, inode = 0;
  return numberIn(where.substr(0, first), 16, &major) &&
         numberIn(where.substr(first + 1, second - first - 1), 16, &minor) &&
         numberIn(where.substr(second + 1), 10, &inode) && major == ::major(info.st_dev) &&
         minor == ::minor(info.st_dev) && inode == static_cast<unsigned long long>(info.st_ino);
}

}  // namespace

bool leasedByAnotherProgram(const FileHandle& file) {
  struct stat info;
  if (::fstat(file.fd(), &info) != 0) return false;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  // "1: LEASE  ACTIVE    READ 4242 fe:00:1234 0 EOF": number, kind, state,
  // type, holder, file; a waiting opener's line ("1: -> LEASE  BREAKER ...")
  // names no file, and no other kind is a lease.
  const std::string self = std::to_string(::getpid());
  bool leased = false;
  char line[256];
  while (!leased && std::fgets(line, sizeof line, locks) != nullptr) {
    const std::vector<std::string> words = wordsOf(line, 6);
    leased = words.size() == 6 && words[1] == "LEASE" && words[4] != self && isFile(words[5], info);
  }
  std::fclose(locks);
  return leased;
}

Lease::Taken Lease::take(const FileHandle& file, Kind kind) {
#ifdef F_SETLEASE
  release();
  ignoreLeaseBreaks();
  if (::fcntl(file.fd(), F_SETLEASE, kind == Kind::read ? F_RDLCK : F_WRLCK) == 0) {
    held_ = file.fd();
    name_ = file.name();
    return Taken::granted;
  }
  const int error = errno;
  heedLeaseBreaks();
  return conflicts(error) ? Taken::conflict : Taken::unavailable;
#else
  (void)file;
  (void)kind;
  return Taken::unavailable;
#endif
}

Status Lease::check() const {
#ifdef F_SETLEASE
  const int fd = static_cast<int>(held_);
  const int type = ::fcntl(fd, F_GETLEASE);
  if (type < 0) return Status::lastErrno(name_);
  // A break under way already reads as what the lease is to become: none, for a
  // read lease; a read lease, for a write lease that a reader breaks.
  return type == F_UNLCK ? Status::found(Status::Finding::leaseBroken, name_) : Status();
#else
  return Status();
#endif
}

void Lease::release() {
  if (held_ == -1) return;
#ifdef F_SETLEASE
  // A lease that could not be let go stays until its descriptor closes, and
  // SIGIO ignored with it, for the rest of the run.
  if (::fcntl(static_cast<int>(held_), F_SETLEASE, F_UNLCK) == 0) heedLeaseBreaks();
#endif
  held_ = -1;
}

Status moveRunLock(const FileHandle& from, const FileHandle& to) {
#ifdef F_OFD_SETLK
  (void)from;
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = LOCK_BYTE;
  lock.l_len = 1;
  return okOrErrno(::fcntl(to.fd(), F_OFD_SETLK, &lock) == 0, to.name());
#else
  ::flock(from.fd(), LOCK_UN);
  if (::flock(to.fd(), LOCK_EX | LOCK_NB) == 0) return Status();
  if (errno == EWOULDBLOCK) return Status::found(Status::Finding::inUse, to.name());
  return Status::lastErrno(to.name());
#endif
}

Status reopenForReading(const FileHandle& file, FileHandle* reopened) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.fd());
  int fd;
  do {
    fd = ::open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::lastErrno(file.name());
  *reopened = FileHandle(fd, file.name());
  return Status();
}

Status identify(const FileHandle& file, FileIdentity* identity) {
  struct stat info;
  if (::fstat(file.fd(), &info) != 0) return Status::lastErrno(file.name());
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
    std::optional<std::string> value, current;
    status = attributeValue(model, name, &value);
    if (status.ok() && value) status = attributeValue(file, name, &current);
    if (!status.ok()) return status;
    if (!value || current == value) continue;
    const std::string& bytes = *value;
    if (::fsetxattr(file.fd(), name.c_str(), bytes.data(), bytes.size(), 0) != 0) {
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

Status removeIn(const Directory& directory, const std::string& leaf) {
  const bool removed = ::unlinkat(directory.fd(), leaf.c_str(), 0) == 0;
  return okOrErrno(removed || errno == ENOENT, directory.shown(leaf));
}

Status linkIn(const Directory& directory, const std::string& existing, const std::string& leaf) {
  const int fd = directory.fd();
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
  const int fd = directory.fd();
  if (::renameat(fd, from.c_str(), fd, to.c_str()) == 0) return Status();
  // In one directory, a name that isn't there is the one to be renamed.
  return Status::lastErrno(directory.shown(errno == ENOENT ? from : to));
}

Status renameOpen(const Directory& directory, const FileHandle&, const std::string& from,
                  const std::string& to) {
  return renameIn(directory, from, to);
}

Status replaceable(const Directory& directory, const std::string& leaf) {
  const std::string shown = directory.shown(leaf);
  struct stat entry;
  if (::fstatat(directory.fd(), leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Status() : Status::lastErrno(shown);
  }
  if (S_ISDIR(entry.st_mode)) return Status::fromErrno(EISDIR, shown);
  const uid_t self = ::geteuid();
  if (self == 0 || self == entry.st_uid) return Status();
  struct stat holder;
  if (::fstat(directory.fd(), &holder) != 0) return Status::lastErrno(directory.name());
  const bool sticky = (holder.st_mode & S_ISVTX) != 0;
  return sticky && self != holder.st_uid ? Status::fromErrno(EPERM, shown) : Status();
}

Status syncDirectory(const Directory& directory) {
  if (Status unreadable = DirectoryAccess::syncError(directory); !unreadable.ok()) {
    return unreadable;
  }
  return okOrErrno(::fsync(directory.fd()) == 0, directory.name());
}

void waitMilliseconds(unsigned milliseconds) {
  struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void ignoreFileSizeLimitSignal() { ::signal(SIGXFSZ, SIG_IGN); }

void FreePageAligned::operator()(std::uint8_t* bytes) const { std::free(bytes); }

PageBuffer allocatePageAligned(std::size_t size) {
  void* bytes = nullptr;
  if (::posix_memalign(&bytes, 4096, size == 0 ? 1 : size) != 0) return PageBuffer();
  return PageBuffer(static_cast<std::uint8_t*>(bytes));
}

bool isConsole(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool terminalShowsUtf8() {
  const locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return false;
  const char* codeset = ::nl_langinfo_l(CODESET, user);
  const bool utf8 = codeset != nullptr &&
                    (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
  ::freelocale(user);
  return utf8;
}

bool commandLineIsUnicode() { return false; }

bool consoleTakesUnicode() { return false; }

bool writeToConsole(std::FILE*, const std::string&) { return false; }

}  // namespace didurivu::platform
