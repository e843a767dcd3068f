// Open files on POSIX: every read and write carried on where a signal cut it
// short; a file opened again through /proc as that very file; owner, mode and
// extended attributes set through the descriptor, never through a name.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "platform/file.h"
#include "platform/native_posix.h"

namespace didurivu::platform {

namespace {

// Repeats `transfer(done)` (a read of the rest from `done` on) until `size` bytes
// are in, the file ends or a read fails.
template <typename Transfer>
ReadResult readLoop(const FileHandle& file, std::size_t size, Transfer transfer) {
  // Each pass hands `transfer` the count already in, so a short read only asks for the rest: of
  // 100 bytes, a read of 60 is followed by one for 40. A count of 0 ends the loop with an ok
  // status, which is how a caller tells the end of the file from an error.
  ReadResult result;
  while (result.bytes < size) {
    ssize_t n = transfer(result.bytes);
    if (n < 0 && errno == EINTR) continue;
    // The bytes read before the failure stay counted in the result beside the error.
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
    // A write that takes nothing sets no errno, and trying again could loop forever, so it is
    // given an error of its own.
    if (n == 0) return Status::fromErrno(EIO, file.name());
    done += static_cast<std::size_t>(n);
  }
  return Status();
}

// `*list` is the extended attributes' names, each ending in a NUL; empty where
// the file system has none.
Status attributeNames(const FileHandle& file, std::string* list) {
  // The size is asked first and the names fetched second. Attributes added in between make the
  // fetch fail with ERANGE, and both steps start over with the new size.
  for (;;) {
    ssize_t size = ::flistxattr(file.fd(), nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) size = 0;
    if (size < 0) return Status::lastErrno(file.name());
    list->assign(static_cast<std::size_t>(size), '\0');
    // A fetch into a zero-sized buffer would only ask for the size again, so an empty list has to
    // return here.
    if (size == 0) return Status();
    ssize_t got = ::flistxattr(file.fd(), list->data(), list->size());
    if (got >= 0) {
      // The list may have shrunk since its size was asked; the unused tail is cut off.
      list->resize(static_cast<std::size_t>(got));
      return Status();
    }
    if (errno != ERANGE) return Status::lastErrno(file.name());  // else it grew: again
  }
}

std::set<std::string> namesIn(const std::string& list) {
  std::set<std::string> names;
  // For "user.a" and "user.b", each with its NUL, the ends are found at 6 and 13, `at` goes 0, 7,
  // 14, and 14 is the list's size.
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
    // A value sized in an earlier pass must not survive if the attribute has gone by this one.
    value->reset();
    ssize_t size = ::fgetxattr(file.fd(), name.c_str(), nullptr, 0);
    if (size < 0 && errno == ENODATA) return Status();
    if (size < 0) return Status::lastErrno(file.name());
    // An attribute that exists with no bytes becomes an empty string, which stays distinct from no
    // attribute at all.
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

// Opening the /proc entry makes a new open file description, with its own position and access
// mode, where dup would share both. On failure -1 is returned with errno still set for the caller.
int openThroughProc(int fd, int flags) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int opened;
  do {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    opened = ::open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (opened < 0 && errno == EINTR);
  return opened;
}

Status FileHandle::close() {
  if (fd_ < 0) return Status::fromErrno(EBADF, name_);
  int fd = fd_;
  // Cleared before the close, so that a second close() or the destructor can't close a number the
  // system has since given to another file.
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports an error, so no retry.
  return okOrErrno(::close(fd) == 0, name_);
}

Status identify(const FileHandle& file, FileIdentity* identity) {
  struct stat info;
  if (::fstat(file.fd(), &info) != 0) return Status::lastErrno(file.name());
  *identity = identityOf(info);
  return Status();
}

Status reopenForReading(const FileHandle& file, FileHandle* reopened) {
  const int fd = openThroughProc(file.fd(), O_RDONLY);
  if (fd < 0) return Status::lastErrno(file.name());
  *reopened = FileHandle(fd, file.name());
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
    // The position is passed each time, so it must advance with the buffer: from offset 4096,
    // after 1000 bytes, the next read is at 5096.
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
  // Closed by hand, for the error its close reports.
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
  // An owner of -1 tells fchown to leave it unchanged: a model of 1000:50 and a file of 1000:100
  // give fchown(-1, 50).
  return okOrErrno(::fchown(file.fd(), owner, want.st_gid) == 0, file.name());
}

Status copyMode(const FileHandle& model, const FileHandle& file) {
  struct stat want;
  if (::fstat(model.fd(), &want) != 0) return Status::lastErrno(model.name());
  // The mask drops the file type and keeps the set-ID and sticky bits: 0100644 becomes 0644. Since
  // fchown can clear set-ID bits, a caller that copies both owner and mode needs copyOwner first.
  return okOrErrno(::fchmod(file.fd(), want.st_mode & 07777) == 0, file.name());
}

Status copyAttributes(const FileHandle& model, const FileHandle& file) {
  std::string wantedList, presentList;
  Status status = attributeNames(model, &wantedList);
  // Both lists are read before anything is changed, so a failure here leaves `file` as it was.
  if (status.ok()) status = attributeNames(file, &presentList);
  if (!status.ok()) return status;
  const std::set<std::string> wanted = namesIn(wantedList);
  for (const std::string& name : wanted) {
    std::optional<std::string> value, current;
    status = attributeValue(model, name, &value);
    if (status.ok() && value) status = attributeValue(file, name, &current);
    if (!status.ok()) return status;
    // Skipped when `model` lost the attribute since it was listed, or when `file` already has the
    // same value; the latter spares a call that may need privileges.
    if (!value || current == value) continue;
    const std::string& bytes = *value;
    if (::fsetxattr(file.fd(), name.c_str(), bytes.data(), bytes.size(), 0) != 0) {
      // Attributes set in earlier passes stay set; nothing is rolled back.
      return Status::lastErrno(file.name());
    }
  }
  for (const std::string& name : namesIn(presentList)) {
    // rfind from position 0 matches only at the start, so this is a prefix test. It spares
    // security labels from removal only; those `model` has were copied above.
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
  // The name is copied at once because getpwuid returns storage that later calls may overwrite. An
  // id without an entry is shown as its number, as in "1000:staff".
  std::string text = user != nullptr ? user->pw_name : std::to_string(info.st_uid);
  const struct group* group = ::getgrgid(info.st_gid);
  return text + ":" + (group != nullptr ? group->gr_name : std::to_string(info.st_gid));
}

void FreePageAligned::operator()(std::uint8_t* bytes) const { std::free(bytes); }

PageBuffer allocatePageAligned(std::size_t size) {
  void* bytes = nullptr;
  // A size of 0 asks for one byte, since posix_memalign may return null for 0, which would look
  // like a lack of memory. The bytes are not initialized.
  if (::posix_memalign(&bytes, 4096, size == 0 ? 1 : size) != 0) return PageBuffer();
  return PageBuffer(static_cast<std::uint8_t*>(bytes));
}

}  // namespace didurivu::platform
