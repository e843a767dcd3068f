// What a dead run's swap left beside the dupe file, settled before the next
// change: a name that a live run holds is never touched (it holds its backup's
// inode, or its copy, locked), and a file under NAME.DAT.BAK.NEW that may be
// the only old database is never removed, only put in NAME.BAK's place. A dead
// restore's copy, NAME.DAT.RESTORE.NEW, is for a restore alone to settle: it
// starts afresh, NAME.BAK being whole until the copy takes the dupe file's
// place. A restore cut off between its two renames looks like a purge's: the
// dupe file is a copy of NAME.BAK's very bytes, and the old one is at
// NAME.DAT.BAK.NEW; a restore that finds so finishes it rather than restore
// the backup once more, which would put the old file back.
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

Outcome Replacement::removeCutOffCopy(const char* suffix) {
  const platform::Directory& directory = old_.place().directory;
  const std::string part = ownLeaf(suffix);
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
  const bool copy = sameBytes(old_.file(), found, entry.size);
  status =
      copy ? platform::removeIn(directory, leaf) : platform::renameIn(directory, leaf, backupLeaf_);
  if (status.ok()) status = platform::syncDirectory(directory);
  if (!status.ok()) return backupFailed(status);
  if (!copy) {
    report_.problem(Problem::deadSwapFinished, {directory.shown(leaf), backupName_});
  }
  return GO_ON;
}

Outcome Replacement::settleDeadSwap(bool purging) {
  const platform::Chased& place = old_.place();
  // No purge or restore ever swapped a file of such a name.
  if (isOwnOutputOrBackup(place.leaf)) return GO_ON;
  // A repair or a truncation settles too, and names the backup if that fails.
  nameFiles();
  if (kind_ == ReplacementKind::purge) {
    if (Outcome interrupted = confirmNoInterruptedRestore(); interrupted.ends) return interrupted;
  }
  if (Outcome removed = removeCutOffCopy(BACKUP_PART_SUFFIX); removed.ends) return removed;
  const std::string leaf = temporaryLeaf(place.directory, place.leaf, BACKUP_NEW_SUFFIX);
  platform::FileIdentity entry;
  if (!platform::identifyEntry(place.directory, leaf, &entry).ok() || !entry.regular) {
    return GO_ON;
  }
  // A second name of this very file: a purge takes it over as its own backup.
  if (entry.sameFile(old_.expected())) return purging ? GO_ON : removeSecondName(leaf);
  return finishDeadBackup(leaf, entry);
}

Outcome Replacement::confirmNoInterruptedRestore() {
  platform::FileIdentity entry;
  if (!platform::identifyEntry(old_.place().directory, ownLeaf(RESTORE_NEW_SUFFIX), &entry).ok() ||
      !entry.regular) {
    return GO_ON;
  }
  return meet(report_, Problem::restoreInterrupted, {old_.name()});
}

Outcome Replacement::findDeadRestore(DeadRestore* found) {
  *found = DeadRestore::none;
  const platform::Directory& directory = old_.place().directory;
  const std::string copy = ownLeaf(RESTORE_NEW_SUFFIX);
  platform::FileIdentity entry;
  platform::FileHandle held;
  if (platform::identifyEntry(directory, copy, &entry).ok() && entry.regular) {
    if (openUnlocked(directory, copy, entry, &held).is(platform::Status::Finding::inUse)) {
      return meet(report_, Problem::inUse, {old_.name()});
    }
    *found = DeadRestore::copyLeft;
    return GO_ON;
  }
  // Between the renames there is a dupe file, whose old self is at the backup's
  // new name, and whose bytes NAME.BAK holds.
  const std::string leaf = ownLeaf(BACKUP_NEW_SUFFIX);
  platform::FileIdentity backup;
  if (!old_.file().isOpen() || !platform::identifyEntry(directory, leaf, &entry).ok() ||
      !entry.regular || entry.sameFile(old_.expected()) ||
      !platform::identifyEntry(directory, backupLeaf_, &backup).ok() || !backup.regular) {
    return GO_ON;
  }
  const platform::Status status = openUnlocked(directory, leaf, entry, &held);
  if (status.is(platform::Status::Finding::inUse)) {
    return meet(report_, Problem::inUse, {old_.name()});
  }
  platform::FileHandle backupFile;
  if (status.ok() &&
      platform::openKnown(directory, backupLeaf_, platform::OpenMode::inspect, backup, &backupFile)
          .ok() &&
      sameBytes(old_.file(), backupFile, backup.size) &&
      !sameBytes(old_.file(), held, entry.size)) {
    *found = DeadRestore::betweenRenames;
  }
  return GO_ON;
}

Outcome Replacement::settleDeadRestore(DeadRestore found) {
  // The dead restore's copies go; NAME.BAK is whole as long as they stand.
  if (Outcome removed = removeCutOffCopy(RESTORE_PART_SUFFIX); removed.ends) return removed;
  if (found == DeadRestore::copyLeft) {
    if (Outcome removed = removeCutOffCopy(RESTORE_NEW_SUFFIX); removed.ends) return removed;
  }
  if (found != DeadRestore::betweenRenames) return settleDeadSwap(/*purging=*/false);
  return removeCutOffCopy(BACKUP_PART_SUFFIX);
}

Outcome Replacement::finishDeadRestore(SwapSteps* steps) {
  const platform::Directory& directory = old_.place().directory;
  const std::string leaf = ownLeaf(BACKUP_NEW_SUFFIX);
  platform::FileIdentity entry;
  platform::FileHandle found;
  platform::Status status = platform::identifyEntry(directory, leaf, &entry);
  if (status.ok()) status = openUnlocked(directory, leaf, entry, &found);
  if (status.is(platform::Status::Finding::inUse)) {
    return meet(report_, Problem::inUse, {old_.name()});
  }
  if (Outcome ready = guard_.readyToChange(Reread::ifTimesAreCoarse); ready.ends) return ready;
  // NAME.BAK is the run's own held file, which Windows replaces only once closed.
  guard_.releaseForReplace();
  if (status.ok()) status = platform::renameIn(directory, leaf, backupLeaf_);
  steps->renamed = status.ok();
  if (status.ok()) status = platform::syncDirectory(directory);
  if (status.ok()) return GO_ON;
  return meet(report_, Problem::restoreBackupNotRenamed, status,
              {directory.shown(leaf), backupName_});
}

}  // namespace didurivu
