// The way to the dupe file on POSIX, walked as the kernel walks a name but
// through descriptors of the walk's own (O_PATH), so that every step and link
// on the way is judged, and the directory reached is the very one held for the
// rest of the run. Each descriptor has one owner, which closes it however the
// walk ends.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "platform/chase.h"
#include "platform/native_posix.h"

namespace didurivu::platform {

namespace {

// Links followed before a name counts as a loop, as the system counts them.
constexpr int MAX_LINKS = 40;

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

// The directory a walk ended in, held for the run as the report shows `shown`.
Directory heldAs(Descriptor fd, int syncError, const std::string& shown) {
  Directory::NativeHold native = Directory::hold(new Directory::Native{std::move(fd), syncError});
  const std::size_t slash = shown.find_last_of('/');
  if (slash == std::string::npos) return Directory(std::move(native), ".", "");
  return Directory(std::move(native), slash == 0 ? "/" : shown.substr(0, slash),
                   shown.substr(0, slash + 1));
}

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
    Descriptor readable = openAt(here_.get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    const int error = readable.isOpen() ? 0 : errno;
    if (error != 0 && error != EACCES) return failed(error);
    chased->directory = heldAs(error == 0 ? std::move(readable) : std::move(here_), error, shown_);
    chased->leaf = leaf_;
    chased->shown = shown_;
    chased->reached = shownAsDirectory(reached_);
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

  // A link in the directory the walk stands in, if its owner and the step to
  // it may be trusted: its text is walked from there (or from the root), in the
  // link's place.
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
    if (last) showLinkedLeaf(target);
    std::deque<std::string> inner = componentsOf(target);
    todo_.insert(todo_.begin(), inner.begin(), inner.end());
    if (target[0] != '/') return Status();
    Descriptor root;
    struct stat rootInfo;
    if (!openDirectory(AT_FDCWD, "/", &root, &rootInfo)) return failed(errno);
    moveTo(std::move(root), rootInfo, "/");
    return Status();
  }

  // As the report has always shown a linked dupe file: where it lies.
  void showLinkedLeaf(const std::string& target) {
    const std::size_t slash = shown_.find_last_of('/');
    if (target[0] != '/' && slash != std::string::npos) {
      shown_.resize(slash + 1);
      shown_ += target;
    } else {
      shown_ = target;
    }
    mustBeDirectory_ = mustBeDirectory_ || target.back() == '/';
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

// The walk, each link followed in its place, and the directory reached held.
Status chase(const std::string& name, Chased* chased) {
  if (name.empty()) return Status::fromErrno(ENOENT, name);
  Walk walk(name);
  Status status = walk.start();
  while (status.ok() && !walk.done()) status = walk.next();
  return status.ok() ? walk.hold(chased) : status;
}

Status judgeLeaf(const Chased& place, const FileIdentity& entry) {
  struct stat info;
  if (::fstat(fdOf(place.directory), &info) != 0) return Status::lastErrno(place.directory.name());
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
  const int fd = fdOf(directory);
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

}  // namespace didurivu::platform
