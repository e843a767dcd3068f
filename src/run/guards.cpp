// The guards of every change to the dupe file or its name. The mail processor
// takes no maintenance lock, so right before each change the run flushes its
// report and makes sure that the file is still as it read it (or last changed
// it itself), that no other program has it open for writing or locks it, and
// only then changes it; a file changed in between is left as it is.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "db/ascii.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/locks.h"
#include "platform/process.h"
#include "platform/status.h"
#include "report/report.h"
#include "run/held_file.h"
#include "run/names.h"
#include "run/record_io.h"

namespace didurivu {

Outcome HeldFile::changedDuringRun(const platform::Status& reason) {
  return meet(report_, Problem::changedDuringRun, reason, {name_});
}

// A read lease is refused while a program has the file open for writing, or
// holds a lease of its own: /proc/locks tells which.
Outcome HeldFile::someoneWriting() {
  if (platform::leasedByAnotherProgram(file_)) {
    return meet(report_, Problem::leased, platform::Status::fromErrno(EAGAIN, file_.name()),
                {name_});
  }
  return meet(report_, Problem::openForWriting, {name_});
}

// The runs' lock on the dupe file, moved from one handle on it to another.
Outcome HeldFile::moveLock(const platform::FileHandle& from, const platform::FileHandle& to) {
  const platform::Status status = platform::moveRunLock(from, to);
  if (status.is(platform::Status::Finding::inUse)) return meet(report_, Problem::inUse, {name_});
  if (!status.ok()) return meet(report_, Problem::cannotLock, status, {name_});
  return GO_ON;
}

Outcome HeldFile::confirmState(const platform::FileIdentity& now, const platform::Status& status) {
  if (!status.ok()) return changedDuringRun(status);
  return now == expected_ ? GO_ON : changedDuringRun();
}

// The file's first `length` bytes, read from its start; a file that ends
// sooner, or can't be read, has changed.
Outcome HeldFile::sumBytes(std::uint64_t length, Checksum* sum, HeaderRewrite* rewrite) {
  platform::PageBuffer buffer = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  if (!buffer) {
    return meet(report_, Problem::noMemoryForCheck, {PURGE_BUFFER_SIZE});
  }
  for (std::uint64_t offset = 0; offset < length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(PURGE_BUFFER_SIZE, length - offset));
    platform::ReadResult read = platform::readUpToAt(file_, buffer.get(), want, offset);
    if (!read.status.ok()) return changedDuringRun(read.status);
    if (read.bytes < want) return changedDuringRun();
    sum->add(buffer.get(), want);
    if (rewrite != nullptr) {
      std::size_t header = 0;
      if (offset < HEADER_SIZE) {
        header = static_cast<std::size_t>(std::min<std::uint64_t>(HEADER_SIZE - offset, want));
        rewrite->after.add(rewrite->bytes + offset, header);
      }
      rewrite->after.add(buffer.get() + header, want - header);
    }
    offset += want;
  }
  return GO_ON;
}

// The bytes the scan read, read once more from the start of the file, must
// give the checksum the run expects; where the run is about to write its own
// header, this reading also gives the checksum of the file as it will be.
Outcome HeldFile::confirmSameBytes(HeaderRewrite* rewrite) {
  // None was taken where no change was to follow: one now means the file changed.
  if (!checksummed_) return changedDuringRun();
  Checksum now;
  if (Outcome read = sumBytes(bytesChecked_, &now, rewrite); read.ends) return read;
  return now.value() == checksum_.value() ? GO_ON : changedDuringRun();
}

// Read as the file was opened: one that is shorter already has changed.
Outcome HeldFile::noteWholeFile() {
  if (!timesAreCoarse_) return GO_ON;
  if (Outcome read = sumBytes(expected_.size, &checksum_, nullptr); read.ends) return read;
  checksummed_ = true;
  bytesChecked_ = expected_.size;
  return GO_ON;
}

// Goes on only if `file`, or the file now under the dupe file's name, is still
// the dupe file as this run read it or last changed it; otherwise someone else
// changed it and the run must not write.
Outcome HeldFile::confirmUnchanged(const platform::FileHandle& file) {
  platform::FileIdentity now;
  platform::Status status = platform::identify(file, &now);
  return confirmState(now, status);
}

Outcome HeldFile::confirmStillNamed() {
  platform::FileIdentity now;
  platform::Status status = platform::identifyEntry(place_.directory, place_.leaf, &now);
  return confirmState(now, status);
}

// Opens the dupe file once more, for update, only while its name still holds
// the run's file; "changed during the run" otherwise. A file that can't be
// opened gives `status`, for the caller to report.
Outcome HeldFile::reopenForUpdate(platform::FileHandle* file, platform::Status* status) {
  *status = platform::openKnown(place_.directory, place_.leaf, platform::OpenMode::update,
                                expected_, file);
  if (status->is(platform::Status::Finding::swapped)) return changedDuringRun();
  if (status->leased()) return leased(*status);
  if (status->heldForWriting()) return meet(report_, Problem::openForWriting, {name_});
  if (!status->ok()) return GO_ON;
  return confirmUnchanged(*file);
}

// After this run's own write to the dupe file: the state it left is the one to expect.
platform::Status HeldFile::rememberState() { return platform::identify(file_, &expected_); }

Outcome HeldFile::otherProgramsLock() { return meet(report_, Problem::lockedByProgram, {name_}); }

Outcome HeldFile::leased(const platform::Status& status) {
  return meet(report_, Problem::leased, status, {name_});
}

Outcome HeldFile::readyToChange(Reread reread) {
  if (Outcome unread = confirmReportWritten(); unread.ends) return unread;
  if (Outcome changed = confirmUnchanged(file_); changed.ends) return changed;
  if (Outcome changed = confirmStillNamed(); changed.ends) return changed;
  if (reread == Reread::ifTimesAreCoarse && timesAreCoarse_) {
    if (Outcome changed = confirmSameBytes(nullptr); changed.ends) return changed;
  }
  if (platform::lockedByAnotherProgram(file_)) return otherProgramsLock();
  // Last, right before the change: a writer that opens the file later waits on
  // the swap's lease, or comes after the change.
  return confirmNoWriter();
}

Outcome HeldFile::acceptOwnChange() {
  platform::FileIdentity now;
  platform::Status status = platform::identify(file_, &now);
  if (!status.ok()) return changedDuringRun(status);
  platform::FileIdentity expected = expected_;
  expected.links = now.links;
  expected.changedSeconds = now.changedSeconds;
  expected.changedNanoseconds = now.changedNanoseconds;
  if (!(now == expected)) return changedDuringRun();
  expected_ = now;
  return GO_ON;
}

Outcome HeldFile::holdForChangeInPlace(platform::Status* status, HeaderRewrite* rewrite) {
  platform::FileHandle update;
  if (Outcome changed = reopenForUpdate(&update, status); changed.ends || !status->ok()) {
    return changed;
  }
  if (Outcome moved = moveLock(file_, update); moved.ends) return moved;
  // A write lease is had only through the run's one descriptor on the file.
  file_ = std::move(update);
  for (int tries = 1;
       lease_.take(file_, platform::Lease::Kind::write) == platform::Lease::Taken::conflict &&
       tries < LEASE_ATTEMPTS;
       ++tries) {
    platform::waitMilliseconds(LEASE_PAUSE_MILLISECONDS);
  }
  if (Outcome changed = confirmUnchanged(file_); changed.ends) return changed;
  return timesAreCoarse_ ? confirmSameBytes(rewrite) : GO_ON;
}

Outcome HeldFile::endChangeInPlace(platform::Status* status, const HeaderRewrite* rewrite) {
  lease_.release();
  platform::FileHandle read;
  platform::Status reopened = platform::reopenForReading(file_, &read);
  // Without /proc: by its name, only while that still holds the run's file.
  if (!reopened.ok()) {
    reopened = platform::openKnown(place_.directory, place_.leaf, platform::OpenMode::read,
                                   expected_, &read);
  }
  if (reopened.is(platform::Status::Finding::swapped)) return changedDuringRun();
  if (!reopened.ok()) return meet(report_, Problem::cannotOpen, reopened, {name_});
  if (Outcome moved = moveLock(file_, read); moved.ends) return moved;
  std::swap(file_, read);
  *status = read.close();
  if (status->ok()) *status = rememberState();
  if (status->ok() && rewrite != nullptr && checksummed_) checksum_ = rewrite->after;
  return GO_ON;
}

Outcome HeldFile::confirmReportWritten() {
  platform::Status status = report_.flush();
  return status.ok() ? GO_ON : meet(report_, Problem::reportNotWritten, status);
}

Outcome HeldFile::confirmNoWriter() {
  if (lease_.held()) {
    // Broken: a program has opened the file for writing, or the lease is gone.
    const platform::Status status = lease_.check();
    if (status.ok()) return GO_ON;
    const bool broken = status.is(platform::Status::Finding::leaseBroken);
    return meet(report_, Problem::openForWriting, broken ? platform::Status() : status, {name_});
  }
  if (!platform::isOpenForWriting(file_)) return GO_ON;
  return someoneWriting();
}

Outcome HeldFile::leaseForSwap() {
  if (Outcome unread = confirmReportWritten(); unread.ends) return unread;
  switch (lease_.take(file_, platform::Lease::Kind::read)) {
    case platform::Lease::Taken::granted:
    case platform::Lease::Taken::unavailable:
      return GO_ON;
    case platform::Lease::Taken::conflict:
      break;
  }
  return someoneWriting();
}

platform::Status HeldFile::checkLease() const {
  return lease_.held() ? lease_.check() : platform::Status();
}

void HeldFile::releaseLease() { lease_.release(); }

void HeldFile::releaseForReplace() {
  lease_.release();
  platform::releaseForReplace(file_);
}

Outcome HeldFile::confirmStillMissing() {
  if (Outcome unread = confirmReportWritten(); unread.ends) return unread;
  platform::FileIdentity entry;
  const platform::Status status = platform::identifyEntry(place_.directory, place_.leaf, &entry);
  if (status.noSuchFile()) return GO_ON;
  return changedDuringRun(status.ok() ? platform::Status() : status);
}

Outcome HeldFile::confirmBackupIsNoSecondName() {
  const std::string backup = backupLeaf(place_.leaf);
  // A file named as a backup is its own backup name, a name it has only once
  // (on a file system that ignores case too).
  if (equalsIgnoringCase(backup.c_str(), place_.leaf.c_str())) return GO_ON;
  platform::FileIdentity entry;
  if (!platform::identifyEntry(place_.directory, backup, &entry).ok() ||
      !entry.sameFile(expected_)) {
    return GO_ON;
  }
  return meet(report_, Problem::backupSecondName, {place_.directory.shown(backup)});
}

}  // namespace didurivu
