// The swap puts the purge output in the dupe file's place and keeps the old
// file as the backup, in these states, each made durable before the next:
//
//   1. The new backup is made under a name of the run's own, the dupe file's
//      whole name with ".BAK.NEW" added (unique to the dupe file, so that
//      DUPES.DAT and DUPES.TST, which share DUPES.BAK, never meet there; cut
//      short where too long, see temporaryLeaf): a
//      second hard link to it, or where the file system has none, a synced
//      copy. An older NAME.BAK stays as it is. An interrupt or a failure
//      removes the new name; a dead run's is removed by the next purge, before
//      it makes its own, and by a repair or truncation before it changes the
//      file, since a link shares the file's bytes.
//   2. It takes NAME.BAK's place in one rename. From here a failure, an
//      interrupt or an exception removes a link again (the live file keeps no
//      second name; the older NAME.BAK is gone then); a copy stays, a whole
//      backup of a file that has not changed.
//   3. One rename puts the purge output in the dupe file's place; the run
//      removes nothing from here on. If the directory can't be synced, the old
//      file goes back under its name from NAME.BAK, only if NAME.BAK still
//      holds it.
//
// The dupe file's name never stops holding a whole database, and the old one
// is under its name or NAME.BAK throughout. Before each step the report is
// flushed and the file checked (readyToChange): unchanged, no other program
// writing it or holding a lock on it; the check right before a rename is
// the last thing before it. Any failure ends the run with status 1.
#include <cerrno>
#include <optional>

#include "platform/file_system.h"
#include "report/report.h"
#include "run/dry_purge.h"
#include "run/facts.h"
#include "run/guards.h"
#include "run/names.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

// The backup's new name as a copy of the dupe file's bytes; the file handle
// read by the scan is the one copied, so the copy is of this run's file.
platform::Status copyBackup(RunContext& ctx, const std::string& leaf) {
  const platform::Directory& directory = ctx.dupe.place.directory;
  const platform::FileHandle& dupe = ctx.dupe.file;
  platform::TempFile& backup = ctx.purge.backup;
  platform::PageBuffer buffer = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  if (!buffer) return platform::Status::fromErrno(ENOMEM, directory.shown(leaf));
  platform::Status status = backup.create(directory, leaf);
  if (status.is(platform::Status::Finding::inUse)) {
    return platform::Status::fromErrno(EEXIST, directory.shown(leaf));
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
  return status;
}

Outcome backupFailed(RunContext& ctx, const platform::Status& status) {
  return stop(ctx, Problem::backupFailed, status, {ctx.purge.backupName});
}

// State 1: the new backup, whole and durable under its own name.
Outcome makeBackup(RunContext& ctx) {
  const platform::Chased& place = ctx.dupe.place;
  const std::string leaf = temporaryLeaf(place.directory, place.leaf, BACKUP_NAME_SUFFIX);
  platform::Status status =
      ctx.purge.backup.link(place.directory, leaf, place.leaf, ctx.dupe.expected);
  const bool linked = status.ok();
  if (status.is(platform::Status::Finding::unsupported)) status = copyBackup(ctx, leaf);
  if (status.ok()) status = platform::syncDirectory(place.directory);
  if (!status.ok()) return backupFailed(ctx, status);
  return linked ? acceptOwnChange(ctx) : GO_ON;
}

// State 2: the new backup in NAME.BAK's place.
Outcome replaceBackup(RunContext& ctx) {
  PurgeFiles& purge = ctx.purge;
  if (Outcome ready = readyToChange(ctx, Reread::no); ready.ends) return ready;
  platform::Status status = purge.backup.move(purge.backupLeaf);
  if (status.is(platform::Status::Finding::replaced)) {
    return stop(ctx, Problem::backupReplaced, {purge.backup.name()});
  }
  if (status.ok()) status = platform::syncDirectory(ctx.dupe.place.directory);
  if (!status.ok()) return backupFailed(ctx, status);
  // A copy is a file of its own: a whole backup whatever happens next.
  const bool linked = purge.backup.identity().sameFile(ctx.dupe.expected);
  if (!linked) purge.backup.release();
  return linked ? acceptOwnChange(ctx) : GO_ON;
}

// State 3: the purge output takes the dupe file's name, if both are still as
// this run left them.
Outcome putOutputInPlace(RunContext& ctx) {
  PurgeFiles& purge = ctx.purge;
  platform::TempFile& output = purge.output;
  ctx.report.renaming(output.name(), purge.dupeFile);
  if (Outcome ready = readyToChange(ctx, Reread::ifTimesAreCoarse); ready.ends) return ready;
  // Once the rename may happen, NAME.BAK may hold the only old database.
  purge.backup.keepOnInterrupt();
  platform::releaseForReplace(ctx.dupe.file);
  platform::Status status = output.commit(ctx.dupe.place.leaf);
  if (status.is(platform::Status::Finding::replaced)) {
    return stop(ctx, Problem::outputReplaced, {output.name()});
  }
  if (!status.ok()) return stop(ctx, Problem::outputNotInPlace, status, {output.name()});
  ctx.report.changed({Change::outputInPlace, false, purge.dupeFile, output.name()});
  return GO_ON;
}

// Whether NAME.BAK holds the backup this run made.
bool backupInPlace(const RunContext& ctx) {
  platform::FileIdentity entry;
  return platform::identifyEntry(ctx.dupe.place.directory, ctx.purge.backupLeaf, &entry).ok() &&
         entry.sameFile(ctx.purge.backup.identity());
}

// The rename is done but can't be made durable: the old database goes back, so
// that a failed run leaves what it found, but only if NAME.BAK still holds it.
// Whatever else stands there now is not put in the dupe file's place.
Outcome putOldFileBack(RunContext& ctx, const platform::Status& why) {
  PurgeFiles& purge = ctx.purge;
  const platform::Chased& place = ctx.dupe.place;
  if (!backupInPlace(ctx)) {
    purge.backup.release();
    return stop(ctx, Problem::backupGone, why, {purge.dupeFile, purge.backupName});
  }
  platform::Status status = platform::renameIn(place.directory, purge.backupLeaf, place.leaf);
  purge.backup.release();
  if (!status.ok()) {
    sayReason(why);
    return stop(ctx, Problem::oldFileNotPutBack, status, {purge.dupeFile, purge.backupName});
  }
  platform::syncDirectory(place.directory);
  ctx.report.changed({Change::oldPutBack, false, purge.dupeFile, purge.backupName});
  return stop(ctx, Problem::oldFilePutBack, why, {purge.dupeFile});
}

// What the directory says of the file now in the dupe file's place.
std::optional<std::uint32_t> newFileSize(RunContext& ctx) {
  const platform::Lookup lookup = platform::lookUp(ctx.dupe.place.directory, ctx.dupe.place.leaf);
  if (lookup.found) {
    // Never mistake a file of 4 GiB or more for a short one; no computed size is that big.
    return lookup.size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(lookup.size);
  }
  // The swap is done and durable: the file there is the copy this run wrote. A
  // lookup that fails now can't undo that.
  if (!lookup.status.ok()) sayReason(lookup.status);
  return std::nullopt;
}

// Steps 1 to 3, up to the rename.
Outcome swapFiles(RunContext& ctx) {
  PurgeFiles& purge = ctx.purge;
  // Checked before the report says what comes, so that a file changed already
  // gets today's report; then again once it has said so.
  if (Outcome ready = readyToChange(ctx, Reread::no); ready.ends) return ready;
  ctx.report.renaming(purge.dupeFile, purge.backupName);
  if (Outcome ready = readyToChange(ctx, Reread::ifTimesAreCoarse); ready.ends) return ready;
  if (Outcome made = makeBackup(ctx); made.ends) return made;
  if (Outcome kept = replaceBackup(ctx); kept.ends) return kept;
  return putOutputInPlace(ctx);
}

}  // namespace

void discardBackup(RunContext& ctx) {
  platform::TempFile& backup = ctx.purge.backup;
  if (!backup.isActive()) return;
  platform::Status status = backup.discard();
  // Another's file at the name is not the run's to remove.
  if (status.is(platform::Status::Finding::replaced)) return;
  // A removal that a power cut may undo leaves a second name, no loss: the
  // failure that got the run here has its reason out already.
  if (status.ok()) {
    platform::syncDirectory(ctx.dupe.place.directory);
    return;
  }
  ctx.report.problem(Problem::backupStaysSecondName, status, {backup.name()});
}

Outcome swapInPurgeOutput(RunContext& ctx, const PurgeTally& tally, SwapResult* swap) {
  PurgeFiles& purge = ctx.purge;
  swap->areaCount = tally.kept;
  if (ctx.options.dryRun) {
    if (Outcome room = foreseeRoom(ctx, tally); room.ends) return room;
    ctx.report.changed({Change::backupKept, true, purge.dupeFile, purge.backupName});
    ctx.report.changed({Change::outputInPlace, true, purge.dupeFile, purge.outputName});
    return GO_ON;
  }
  Outcome swapped = swapFiles(ctx);
  if (!swapped.ends) {
    platform::Status status = platform::syncDirectory(ctx.dupe.place.directory);
    if (!status.ok()) swapped = putOldFileBack(ctx, status);
  }
  if (swapped.ends) discardBackup(ctx);
  // What stands at NAME.BAK now, after any undoing, once the run set out to make it.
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
