// What a dead run's swap left beside the dupe file, settled before the next
// change: a name that a live run holds is never touched (it holds its backup's
// inode, or its copy, locked), and a file under NAME.DAT.BAK.NEW that may be
// the only old database is never removed, only put in NAME.BAK's place.
#include <cstdint>

#include "platform/chase.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/locks.h"
#include "platform/status.h"
#include "report/report.h"
#include "run/names.h"
#include "run/record_io.h"
#include "run/replacement.h"

namespace didurivu {

namespace {

// A regular file at `leaf` that is no run's: locked by none (a live run holds
// its backup's inode, or its copy, locked), and open as `*file`, the lock held.
// Finding::inUse where a live run holds it.
platform::Status openUnlocked(const platform::Directory& directory, const std::string& leaf,
                              const platform::FileIdentity& entry, platform::FileHandle* file) {
  platform::Status status =
      platform::openKnown(directory, leaf, platform::OpenMode::inspect, entry, file);
  for (platform::LockRole role : {platform::LockRole::dupeFile, platform::LockRole::purgeOutput}) {
    if (!status.ok()) break;
    status = platform::lockAgainstOtherRuns(*file, role);
    // Another program's lock is no run's.
    if (status.is(platform::Status::Finding::lockedByProgram)) status = platform::Status();
  }
  return status;
}

// Whether the file open as `file` holds the same bytes as the dupe file, open
// as `dupeFile`: a copy of it made by a swap that never happened.
bool sameBytes(const platform::FileHandle& dupeFile, const platform::FileHandle& file,
               std::uint64_t size) {
  platform::FileIdentity dupe;
  if (!platform::identify(dupeFile, &dupe).ok() || dupe.size != size) return false;
  platform::PageBuffer buffer = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  if (!buffer) return false;
  auto sum = [&](const platform::FileHandle& of, Checksum* checksum) {
    for (std::uint64_t offset = 0;;) {
      const platform::ReadResult read =
          platform::readUpToAt(of, buffer.get(), PURGE_BUFFER_SIZE, offset);
      if (!read.status.ok()) return false;
      if (read.bytes == 0) return offset == size;
      checksum->add(buffer.get(), read.bytes);
      offset += read.bytes;
    }
  };
  Checksum theirs, ours;
  return sum(file, &theirs) && sum(dupeFile, &ours) && theirs.value() == ours.value();
}

}  // namespace

// A dead run's copy cut off on its way.
Outcome Replacement::removeCutOffCopy() {
  const platform::Chased& place = old_.place();
  const platform::Directory& directory = place.directory;
  const std::string part = temporaryLeaf(directory, place.leaf, BACKUP_PART_SUFFIX);
  platform::FileIdentity entry;
  if (!platform::identifyEntry(directory, part, &entry).ok() || !entry.regular) return GO_ON;
  platform::FileHandle found;
  platform::Status status = openUnlocked(directory, part, entry, &found);
  if (status.is(platform::Status::Finding::inUse)) {
    return meet(report_, Problem::inUse, {old_.name()});
  }
  if (Outcome unread = guard_.confirmReportWritten(); unread.ends) return unread;
  if (status.ok()) status = platform::removeIn(directory, part);
  if (status.ok()) status = platform::syncDirectory(directory);
  return status.ok() ? GO_ON : backupFailed(status);
}

// A second name of this very file, from before a dead run's rename, which a
// change in place would change too.
Outcome Replacement::removeSecondName(const std::string& leaf) {
  const platform::Directory& directory = old_.place().directory;
  if (Outcome ready = guard_.readyToChange(Reread::no); ready.ends) return ready;
  platform::Status status = platform::removeIn(directory, leaf);
  if (status.ok()) status = platform::syncDirectory(directory);
  if (!status.ok()) return backupFailed(status);
  return guard_.acceptOwnChange();
}

// Another file under NAME.DAT.BAK.NEW, `entry`: a copy of this very file is a
// swap that never happened, and is removed; anything else is a dead run's old
// database, whose swap is finished.
Outcome Replacement::finishDeadBackup(const std::string& leaf,
                                      const platform::FileIdentity& entry) {
  const platform::Chased& place = old_.place();
  const platform::Directory& directory = place.directory;
  platform::FileHandle found;
  platform::Status status = openUnlocked(directory, leaf, entry, &found);
  if (status.is(platform::Status::Finding::inUse)) {
    return meet(report_, Problem::inUse, {old_.name()});
  }
  if (status.is(platform::Status::Finding::swapped)) return GO_ON;  // gone meanwhile
  if (!status.ok()) return backupFailed(status);
  if (Outcome unread = guard_.confirmReportWritten(); unread.ends) return unread;
  const std::string backup = didurivu::backupLeaf(place.leaf);
  const bool copy = sameBytes(old_.file(), found, entry.size);
  status = copy ? platform::removeIn(directory, leaf) : platform::renameIn(directory, leaf, backup);
  if (status.ok()) status = platform::syncDirectory(directory);
  if (!status.ok()) return backupFailed(status);
  if (!copy) {
    report_.problem(Problem::deadSwapFinished, {directory.shown(leaf), directory.shown(backup)});
  }
  return GO_ON;
}

Outcome Replacement::settleDeadSwap(bool purging) {
  const platform::Chased& place = old_.place();
  // No purge ever swapped a file of such a name.
  if (isOwnOutputOrBackup(place.leaf)) return GO_ON;
  if (Outcome removed = removeCutOffCopy(); removed.ends) return removed;
  const std::string leaf = temporaryLeaf(place.directory, place.leaf, BACKUP_NEW_SUFFIX);
  platform::FileIdentity entry;
  if (!platform::identifyEntry(place.directory, leaf, &entry).ok() || !entry.regular) {
    return GO_ON;
  }
  // A second name of this very file: a purge takes it over as its own backup.
  if (entry.sameFile(old_.expected())) return purging ? GO_ON : removeSecondName(leaf);
  return finishDeadBackup(leaf, entry);
}

}  // namespace didurivu
