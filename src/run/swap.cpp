// The swap puts the purge output in the dupe file's place and keeps the old
// file as the backup, in these states, each made durable before the next:
//
//   1. The old file gets a second name of the run's own, NAME.DAT.BAK.NEW (the
//      dupe file's whole name with ".BAK.NEW" added, unique to it, so that
//      DUPES.DAT and DUPES.TST, which share DUPES.BAK, never meet there; cut
//      short where too long, see temporaryLeaf): a
//      hard link, or where the file system has none a copy, written as
//      NAME.DAT.BAK.PART and renamed only once whole and synced. NAME.BAK stays
//      as it is; a failure or an interrupt removes the new names.
//   2. One rename puts the purge output in the dupe file's place. Once it may
//      happen nothing removes NAME.DAT.BAK.NEW: it may hold the only old
//      database. If the directory can't be synced, the old file goes back under
//      its name from there.
//   3. NAME.DAT.BAK.NEW takes NAME.BAK's place, in one rename.
//
// The dupe file's name never stops holding a whole database, and the old one is
// under its name, as NAME.DAT.BAK.NEW or as NAME.BAK throughout; what a run that
// dies between 2 and 3 leaves, the next purge, repair or truncation finishes
// (settleDeadSwap). Before each step the report is flushed and the file checked
// (readyToChange). From the check before state 1 to the directory's sync after
// state 2 the run holds a read lease on the file (where one can be had), so that
// a program that opens it for writing meanwhile waits and is seen: before the
// rename, the swap ends with nothing renamed; after it, where the old file has a
// second name, it goes back under its own, so that what that program writes
// lands in the dupe file; where the backup is a copy, the report says where
// those writes go. Any failure ends the run with status 1.
#include <cerrno>
#include <optional>

#include "platform/file_system.h"
#include "report/report.h"
#include "run/dry_purge.h"
#include "run/facts.h"
#include "run/held_file.h"
#include "run/names.h"
#include "run/phases.h"
#include "run/record_io.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

/// How far the swap got, for the report of its actions.
struct SwapSteps {
  bool linked = false;   // the backup is a second name of the old file, not a copy
  bool renamed = false;  // the output took the dupe file's name (state 2)
  bool putBack = false;  // and the old file went back under it
};

// The copy that stands in for a second name, written under NAME.DAT.BAK.PART
// and renamed to `leaf` once whole and synced; the file handle read by the scan
// is the one copied, so the copy is of this run's file.
platform::Status copyBackup(RunContext& ctx, const std::string& leaf) {
  const platform::Directory& directory = ctx.dupe.place().directory;
  const platform::FileHandle& dupe = ctx.dupe.file();
  platform::TempFile& backup = ctx.purge.backup;
  const std::string part =
      temporaryLeaf(ctx.dupe.place().directory, ctx.dupe.place().leaf, BACKUP_PART_SUFFIX);
  platform::PageBuffer buffer = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  if (!buffer) return platform::Status::fromErrno(ENOMEM, directory.shown(part));
  platform::Status status = backup.create(directory, part);
  if (status.is(platform::Status::Finding::inUse)) {
    return platform::Status::fromErrno(EEXIST, directory.shown(part));
  }
  if (!status.ok()) return status;
  const platform::FileHandle& copy = backup.file();
  for (std::uint64_t offset = 0;;) {
    platform::ReadResult read = platform::readUpToAt(dupe, buffer.get(), PURGE_BUFFER_SIZE, offset);
    if (!read.status.ok()) return read.status;
    if (read.bytes == 0) break;
    status = platform::writeAll(copy, buffer.get(), read.bytes);
    if (!status.ok()) return status;
    offset += read.bytes;
  }
  // As the purge output: a restore with cp -p keeps who may open the database.
  status = platform::copyOwner(dupe, copy);
  if (status.ok()) status = platform::copyAttributes(dupe, copy);
  if (status.ok()) status = platform::copyMode(dupe, copy);
  if (status.ok()) status = platform::syncFile(copy);
  if (status.ok()) status = platform::checkClose(copy);
  if (status.ok()) status = backup.move(leaf);
  return status;
}

Outcome backupFailed(RunContext& ctx, const platform::Status& status) {
  return meet(ctx.report, Problem::backupFailed, status, {ctx.purge.backupName});
}

// State 1: the old file whole and durable under NAME.DAT.BAK.NEW.
Outcome makeBackup(RunContext& ctx, SwapSteps* steps) {
  const platform::Chased& place = ctx.dupe.place();
  const std::string leaf = temporaryLeaf(place.directory, place.leaf, BACKUP_NEW_SUFFIX);
  // A backup that could never take NAME.BAK's place (a directory there, another
  // user's file in a sticky directory) stops the swap before it starts.
  platform::Status status = platform::replaceable(place.directory, ctx.purge.backupLeaf);
  if (!status.ok()) return backupFailed(ctx, status);
  status = ctx.purge.backup.link(place.directory, leaf, place.leaf, ctx.dupe.expected());
  steps->linked = status.ok();
  if (status.is(platform::Status::Finding::unsupported)) status = copyBackup(ctx, leaf);
  if (status.is(platform::Status::Finding::replaced)) {
    return meet(ctx.report, Problem::backupReplaced, {ctx.purge.backup.name()});
  }
  if (status.ok()) status = platform::syncDirectory(place.directory);
  if (!status.ok()) return backupFailed(ctx, status);
  return steps->linked ? ctx.dupe.acceptOwnChange() : GO_ON;
}

// State 2: the purge output takes the dupe file's name, if both are still as
// this run left them.
Outcome putOutputInPlace(RunContext& ctx, SwapSteps* steps) {
  PurgeFiles& purge = ctx.purge;
  platform::TempFile& output = purge.output;
  ctx.report.renaming(output.name(), purge.dupeFile);
  if (Outcome ready = ctx.dupe.readyToChange(Reread::ifTimesAreCoarse); ready.ends) return ready;
  // Once the rename may happen, NAME.DAT.BAK.NEW may hold the only old database.
  purge.backup.keepOnInterrupt();
  const std::string& leaf = ctx.dupe.place().leaf;
  platform::Status status = output.commit(leaf);
  if (status.is(platform::Status::Finding::unsupported)) {
    // No rename over a file held open here (Windows without POSIX renames): the
    // run's own handles on it go first, and with them what keeps writers off.
    ctx.dupe.releaseForReplace();
    status = output.commitByName(leaf);
  }
  if (status.is(platform::Status::Finding::replaced)) {
    return meet(ctx.report, Problem::outputReplaced, {output.name()});
  }
  if (!status.ok()) return meet(ctx.report, Problem::outputNotInPlace, status, {output.name()});
  purge.backup.keep();
  steps->renamed = true;
  return GO_ON;
}

// The old file back under the dupe file's name from NAME.DAT.BAK.NEW, if that
// still holds it, and made durable, before the lease is let go.
platform::Status putBack(RunContext& ctx, SwapSteps* steps) {
  const platform::Chased& place = ctx.dupe.place();
  platform::Status status = ctx.purge.backup.commit(place.leaf);
  if (status.ok()) {
    platform::syncDirectory(place.directory);
    steps->putBack = true;
  }
  ctx.dupe.releaseLease();
  return status;
}

// State 3: NAME.DAT.BAK.NEW in NAME.BAK's place, made durable. Whatever stops it
// leaves the old database under NAME.DAT.BAK.NEW, for the next run to finish.
platform::Status backupIntoPlace(RunContext& ctx) {
  platform::Status status = ctx.purge.backup.commit(ctx.purge.backupLeaf);
  return status.ok() ? platform::syncDirectory(ctx.dupe.place().directory) : status;
}

Outcome backupNotRenamed(RunContext& ctx, const platform::Status& status) {
  return meet(ctx.report, Problem::backupNotRenamed, status,
              {ctx.purge.backup.name(), ctx.purge.backupName});
}

// After the rename: made durable, and the lease's last word heard. An open that
// broke the lease meanwhile waits on the old file, and goes on into it once the
// run lets go.
Outcome settleRename(RunContext& ctx, SwapSteps* steps) {
  PurgeFiles& purge = ctx.purge;
  const std::string& backup = purge.backup.name();
  const platform::Status synced = platform::syncDirectory(ctx.dupe.place().directory);
  if (!synced.ok()) {
    // So that a failed run leaves what it found.
    const platform::Status back = putBack(ctx, steps);
    if (back.is(platform::Status::Finding::replaced)) {
      return meet(ctx.report, Problem::backupGone, synced, {purge.dupeFile, backup});
    }
    if (!back.ok()) {
      sayReason(synced);
      return meet(ctx.report, Problem::oldFileNotPutBack, back, {purge.dupeFile, backup});
    }
    return meet(ctx.report, Problem::oldFilePutBack, synced, {purge.dupeFile});
  }
  platform::Status status;
  status = ctx.dupe.checkLease();
  if (status.ok()) {
    ctx.dupe.releaseLease();
    if (Outcome unread = ctx.dupe.confirmReportWritten(); unread.ends) return unread;
    const platform::Status placed = backupIntoPlace(ctx);
    return placed.ok() ? GO_ON : backupNotRenamed(ctx, placed);
  }
  const platform::Status reason =
      status.is(platform::Status::Finding::leaseBroken) ? platform::Status() : status;
  if (steps->linked) {
    const platform::Status back = putBack(ctx, steps);
    if (back.ok()) return meet(ctx.report, Problem::openedDuringSwap, reason, {purge.dupeFile});
    // Something else took the backup's name: the old file has none now.
    if (back.is(platform::Status::Finding::replaced)) {
      return meet(ctx.report, Problem::openedAsReplaced, reason, {purge.dupeFile});
    }
    return meet(ctx.report, Problem::openedNotPutBack, back, {purge.dupeFile, backup});
  }
  // A copy put back would not be the file that program holds.
  ctx.dupe.releaseLease();
  const platform::Status placed = backupIntoPlace(ctx);
  if (!placed.ok())
    ctx.report.problem(Problem::backupNotRenamed, placed, {backup, purge.backupName});
  return meet(ctx.report, Problem::openedAsReplaced, reason, {purge.dupeFile});
}

// Whether NAME.BAK holds the backup this run made.
bool backupInPlace(const RunContext& ctx) {
  platform::FileIdentity entry;
  return platform::identifyEntry(ctx.dupe.place().directory, ctx.purge.backupLeaf, &entry).ok() &&
         entry.sameFile(ctx.purge.backup.identity());
}

// What the directory says of the file now in the dupe file's place.
std::optional<std::uint32_t> newFileSize(RunContext& ctx) {
  const platform::Lookup lookup =
      platform::lookUp(ctx.dupe.place().directory, ctx.dupe.place().leaf);
  if (lookup.found) {
    // Never mistake a file of 4 GiB or more for a short one; no computed size is that big.
    return lookup.size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(lookup.size);
  }
  // The swap is done and durable: the file there is the copy this run wrote. A
  // lookup that fails now can't undo that.
  if (!lookup.status.ok()) sayReason(lookup.status);
  return std::nullopt;
}

// States 1 to 3.
Outcome swapFiles(RunContext& ctx, SwapSteps* steps) {
  PurgeFiles& purge = ctx.purge;
  if (Outcome settled = settleDeadSwap(ctx); settled.ends) return settled;
  // Checked before the report says what comes, so that a file changed already
  // gets today's report; then again once it has said so, under the lease.
  if (Outcome ready = ctx.dupe.readyToChange(Reread::no); ready.ends) return ready;
  ctx.report.renaming(purge.dupeFile, purge.backupName);
  if (Outcome leased = ctx.dupe.leaseForSwap(); leased.ends) return leased;
  if (Outcome ready = ctx.dupe.readyToChange(Reread::ifTimesAreCoarse); ready.ends) return ready;
  if (Outcome made = makeBackup(ctx, steps); made.ends) return made;
  if (Outcome renamed = putOutputInPlace(ctx, steps); renamed.ends) return renamed;
  return settleRename(ctx, steps);
}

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

// Whether the file open as `file` holds the same bytes as the dupe file: a copy
// of it made by a swap that never happened.
bool sameBytesAsDupeFile(const RunContext& ctx, const platform::FileHandle& file,
                         std::uint64_t size) {
  platform::FileIdentity dupe;
  if (!platform::identify(ctx.dupe.file(), &dupe).ok() || dupe.size != size) return false;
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
  return sum(file, &theirs) && sum(ctx.dupe.file(), &ours) && theirs.value() == ours.value();
}

}  // namespace

Outcome settleDeadSwap(RunContext& ctx) {
  const platform::Chased& place = ctx.dupe.place();
  const platform::Directory& directory = place.directory;
  const std::string& name = ctx.options.dupeName;
  const bool purging = ctx.options.purge;
  // No purge ever swapped a file of such a name.
  if (isOwnOutputOrBackup(place.leaf)) return GO_ON;
  // A dead run's copy cut off on its way.
  const std::string part = temporaryLeaf(place.directory, place.leaf, BACKUP_PART_SUFFIX);
  platform::FileIdentity entry;
  if (platform::identifyEntry(directory, part, &entry).ok() && entry.regular) {
    platform::FileHandle found;
    platform::Status status = openUnlocked(directory, part, entry, &found);
    if (status.is(platform::Status::Finding::inUse))
      return meet(ctx.report, Problem::inUse, {name});
    if (Outcome unread = ctx.dupe.confirmReportWritten(); unread.ends) return unread;
    if (status.ok()) status = platform::removeIn(directory, part);
    if (status.ok()) status = platform::syncDirectory(directory);
    if (!status.ok()) return backupFailed(ctx, status);
  }
  const std::string leaf = temporaryLeaf(place.directory, place.leaf, BACKUP_NEW_SUFFIX);
  if (!platform::identifyEntry(directory, leaf, &entry).ok() || !entry.regular) return GO_ON;
  if (entry.sameFile(ctx.dupe.expected())) {
    // A second name of this very file, from before a dead run's rename: a purge
    // takes it over as its own backup; a change in place would change it too.
    if (purging) return GO_ON;
    if (Outcome ready = ctx.dupe.readyToChange(Reread::no); ready.ends) return ready;
    platform::Status status = platform::removeIn(directory, leaf);
    if (status.ok()) status = platform::syncDirectory(directory);
    if (!status.ok()) return backupFailed(ctx, status);
    return ctx.dupe.acceptOwnChange();
  }
  platform::FileHandle found;
  platform::Status status = openUnlocked(directory, leaf, entry, &found);
  if (status.is(platform::Status::Finding::inUse)) return meet(ctx.report, Problem::inUse, {name});
  if (status.is(platform::Status::Finding::swapped)) return GO_ON;  // gone meanwhile
  if (!status.ok()) return backupFailed(ctx, status);
  if (Outcome unread = ctx.dupe.confirmReportWritten(); unread.ends) return unread;
  const std::string backupLeaf = platform::composePath(platform::splitPath(place.leaf), ".BAK");
  const bool copy = sameBytesAsDupeFile(ctx, found, entry.size);
  // A copy of this very file is a swap that never happened; anything else is a
  // dead run's old database, whose swap is finished.
  status =
      copy ? platform::removeIn(directory, leaf) : platform::renameIn(directory, leaf, backupLeaf);
  if (status.ok()) status = platform::syncDirectory(directory);
  if (!status.ok()) return backupFailed(ctx, status);
  if (!copy) {
    ctx.report.problem(Problem::deadSwapFinished,
                       {directory.shown(leaf), directory.shown(backupLeaf)});
  }
  return GO_ON;
}

void discardBackup(RunContext& ctx) {
  platform::TempFile& backup = ctx.purge.backup;
  if (!backup.isActive()) return;
  platform::Status status = backup.discard();
  // Another's file at the name is not the run's to remove.
  if (status.is(platform::Status::Finding::replaced)) return;
  // A removal that a power cut may undo leaves a second name, no loss: the
  // failure that got the run here has its reason out already.
  if (status.ok()) {
    platform::syncDirectory(ctx.dupe.place().directory);
    return;
  }
  ctx.report.problem(Problem::backupStaysSecondName, status, {backup.name()});
}

Outcome swapInPurgeOutput(RunContext& ctx, const PurgeTally& tally, SwapResult* swap) {
  PurgeFiles& purge = ctx.purge;
  swap->areaCount = tally.kept;
  if (ctx.options.dryRun) {
    if (Outcome room = foreseeRoom(ctx, tally); room.ends) return room;
    ctx.report.changed({Change::outputInPlace, true, purge.dupeFile, purge.outputName});
    ctx.report.changed({Change::backupKept, true, purge.dupeFile, purge.backupName});
    return GO_ON;
  }
  SwapSteps steps;
  Outcome swapped = swapFiles(ctx, &steps);
  ctx.dupe.releaseLease();
  if (swapped.ends) discardBackup(ctx);
  // What was done, and what stands now, after any undoing.
  if (steps.renamed) {
    Change replaced{Change::outputInPlace, false, purge.dupeFile, purge.outputName};
    replaced.undone = steps.putBack;
    ctx.report.changed(replaced);
  }
  if (steps.putBack) {
    ctx.report.changed({Change::oldPutBack, false, purge.dupeFile, purge.backup.name()});
  }
  if (!purge.backup.name().empty()) {
    Change kept{Change::backupKept, false, purge.dupeFile, purge.backupName};
    kept.undone = !backupInPlace(ctx);
    ctx.report.changed(kept);
  }
  if (swapped.ends) return swapped;
  purge.backup.release();
  swap->directorySize = newFileSize(ctx);
  return GO_ON;
}

}  // namespace didurivu
