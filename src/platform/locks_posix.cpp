// Locks and leases on POSIX. The maintenance lock is an open-file-description
// lock on one byte far beyond any dupe file's data (the range the Windows
// build locks), which neither a whole-file flock(1) nor the mail processor's
// locks on its data meet; where such locks don't exist, flock. A writer is
// seen through a read lease, which the kernel refuses while one is open.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/locks.h"
#include "platform/native_posix.h"

namespace didurivu::platform {

namespace {

// One byte at 2^63 - 2^32, where no file of 4 GiB or less has data.
constexpr off_t LOCK_BYTE = static_cast<off_t>((std::uint64_t{1} << 63) - (std::uint64_t{1} << 32));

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

// Whether one reading of /proc/locks lists another program's lease on the
// file `info` describes. "1: LEASE  ACTIVE    READ 4242 fe:00:1234 0 EOF":
// number, kind, state, type, holder, file; a waiting opener's line
// ("1: -> LEASE  BREAKER ...") names no file, and no other kind is a lease.
bool locksListLease(const struct stat& info) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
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
  Descriptor probe(openThroughProc(file.fd(), O_RDONLY));
  if (!probe.isOpen()) return false;
  ignoreLeaseBreaks();
  bool writing = false;
  if (::fcntl(probe.get(), F_SETLEASE, F_RDLCK) == 0) {
    writing = ::fcntl(probe.get(), F_GETLEASE) == F_UNLCK;
  } else {
    writing = conflicts(errno);
  }
  probe = Descriptor();  // the lease with it, before a break may end the run again
  heedLeaseBreaks();
  return writing;
#else
  (void)file;
  return false;
#endif
}

bool leasedByAnotherProgram(const FileHandle& file) {
  struct stat info;
  if (::fstat(file.fd(), &info) != 0) return false;
  // The kernel gives /proc/locks a page at a time and finds its place again by
  // counting lines, so a lock let go between two reads can make it skip one: on
  // a busy machine about one reading in forty misses a lease that is there. A
  // lease not seen is looked for again.
  for (int reading = 0; reading < 4; ++reading) {
    if (locksListLease(info)) return true;
  }
  return false;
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

bool timesAreCoarse(const FileHandle& file, const FileIdentity& identity) {
  if (identity.modifiedNanoseconds == 0 && identity.changedNanoseconds == 0) return true;
  struct statfs volume;
  return ::fstatfs(file.fd(), &volume) != 0 || volumeOf(volume) != Volume::local;
}

}  // namespace didurivu::platform
