// What keeps other maintenance runs off a file, and what tells of another
// program that may write it: the runs' own lock on one byte far beyond any
// data, other programs' locks, the lease that makes a writer's open wait and be
// seen, the probe for a writer, and whether the file's times could even show a
// write. Where the system can't tell, a question here answers "no one".
#ifndef DIDURIVU_PLATFORM_LOCKS_H_
#define DIDURIVU_PLATFORM_LOCKS_H_

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/status.h"

namespace didurivu::platform {

/// Which byte a maintenance run locks, far beyond the data of any dupe file:
/// one for a dupe file, the next for a purge output, so that a purge output
/// that is a second name of a dupe file never looks like a run's own.
enum class LockRole { dupeFile, purgeOutput };
/// Takes the lock that maintenance runs honour among themselves, for as long as
/// the file is open; the mail processor's locks on its data and a whole-file
/// flock(1) never meet it. Finding::inUse where another run holds it,
/// Finding::lockedByProgram where another program's lock (a whole-file write
/// lock, say) covers the run's byte; a whole-file read lock of another program
/// lets it be taken. Two runs that take it at the very same moment may both
/// find it held.
Status lockAgainstOtherRuns(const FileHandle& file, LockRole role);
/// Whether another run (or another program) holds the lock of `role` on
/// `file`, asked without taking it where the system can.
bool lockedByAnotherRun(const FileHandle& file, LockRole role);
/// Whether another program holds a lock on any byte of the file but the runs'
/// own, where the system can tell: such a program may be about to write.
bool lockedByAnotherProgram(const FileHandle& file);
/// Makes `to`, a second handle on the file `from` holds the run's lock on
/// (LockRole::dupeFile), the one that holds it, with no moment in between when
/// another run could take it: the lock is taken on `to` as it stands, without
/// the test that `from`'s own would fail, and `from`'s goes when `from` is
/// closed. (Windows can't hold one byte through two handles: there the lock is
/// let go and taken again, and another run that takes it in that moment makes
/// this Finding::inUse.)
Status moveRunLock(const FileHandle& from, const FileHandle& to);

/// Whether another program has the file open for writing, where the system can
/// tell; false where it can't (no such test for this user or on this file
/// system). Needs every descriptor of this run on the file read-only.
bool isOpenForWriting(const FileHandle& file);
/// Whether another program holds a lease on the file (Linux: a LEASE line of
/// /proc/locks for its device and inode, of another process), which then
/// refuses the run's own lease as a writer would.
bool leasedByAnotherProgram(const FileHandle& file);

/// A lease on the dupe file (Linux's F_SETLEASE, an oplock), through one of the
/// run's descriptors: another program's open that it excludes (for a read lease,
/// an open for writing; for a write lease, any open) breaks it and waits until
/// the run lets go, or the kernel's lease-break-time has passed. A break never
/// ends the run (SIGIO, whose default would, is ignored while one is held): the
/// run learns of it from check(). A signal that ends the run ends the lease
/// with its descriptors. On Windows a handle that shares no writing does the
/// read lease's work, so that an open for writing meets a sharing violation, as
/// DOS programs met a file opened deny-write; an in-place change's own update
/// handle shares no writing, and is the write lease there.
class Lease {
 public:
  /// What the lease keeps off: writers, or every other open.
  enum class Kind { read, write };
  /// What take() got.
  enum class Taken {
    granted,      // held until release
    conflict,     // another has the file open as the lease excludes: for writing, for a
                  // read lease; at all, for a write lease
    unavailable,  // no lease here: another user's file without CAP_LEASE, a file system
                  // or a mount (NFS, SMB) without them, fs.leases-enable=0
  };

  /// None held.
  Lease() = default;
  /// Lets go, as release() does.
  ~Lease() { release(); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  /// Takes the lease on `file`, which must stay open while it is held.
  Taken take(const FileHandle& file, Kind kind);
  /// Whether one is held.
  bool held() const { return held_ != -1; }
  /// Ok while the lease stands unbroken; Finding::leaseBroken once another
  /// program has opened the file (or the lease is gone); the error where the
  /// system can't say.
  Status check() const;
  /// Lets go: an open that waits on the lease goes on now.
  void release();

 private:
  std::intptr_t held_ = -1;  // the descriptor it is held through (Windows: the handle)
  std::string name_;
};

/// Whether the times of `file` (as `identity` has them) can't tell one write
/// from the next: whole seconds on both, or a file system whose times are
/// coarse or kept by another machine (FAT, exFAT, FUSE, NFS, SMB).
bool timesAreCoarse(const FileHandle& file, const FileIdentity& identity);

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_LOCKS_H_
