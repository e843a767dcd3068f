// The swap: the dupe file is first kept under the backup name (a second hard
// link, or where the file system has none, a synced copy), then one rename puts
// the purge output in its place. The dupe file's name never stops holding a
// whole database, the old one until the rename and the new one after it; and
// since every step is made durable before the next, a power cut leaves the same.
// A swap that can't be completed (the backup, the rename, its directory sync)
// leaves the old database in place, and no second name of it, and ends the run
// with status 1, as does a dupe file that another program changed meanwhile or
// holds open for writing, a purge output that another hand replaced, or a
// report that can't be written.
#include <cerrno>

#include "run/run_context.h"

namespace didurivu {

namespace {

// Keeps the dupe file under `backup` as a copy of its bytes; the file handle
// read by the scan is the one copied, so the copy is of this run's file.
platform::Status copyBackup(RunContext& ctx, platform::FileIdentity* made) {
  const platform::Directory& directory = ctx.found.directory;
  const std::string& backup = ctx.purge.backupLeaf;
  platform::PageBuffer buffer = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  if (!buffer) return platform::Status::fromErrno(ENOMEM, directory.shown(backup));
  platform::FileHandle copy;
  platform::Status status =
      platform::openIn(directory, backup, platform::OpenMode::createNew, &copy);
  if (!status.ok()) return status;
  for (std::uint64_t offset = 0;;) {
    platform::ReadResult read =
        platform::readUpToAt(ctx.dupe, buffer.get(), PURGE_BUFFER_SIZE, offset);
    if (!read.status.ok()) {
      status = read.status;
      break;
    }
    if (read.bytes == 0) break;
    status = platform::writeAll(copy, buffer.get(), read.bytes);
    if (!status.ok()) break;
    offset += read.bytes;
  }
  // As the purge output: a restore with cp -p keeps who may open the database.
  if (status.ok()) status = platform::copyOwner(ctx.dupe, copy);
  if (status.ok()) status = platform::copyAttributes(ctx.dupe, copy);
  if (status.ok()) status = platform::copyMode(ctx.dupe, copy);
  if (status.ok()) status = platform::syncFile(copy);
  if (status.ok()) status = platform::identify(copy, made);
  if (status.ok()) status = copy.close();
  if (!status.ok()) {
    copy.close();
    platform::removeIn(directory, backup);
  }
  return status;
}

Outcome keepBackup(RunContext& ctx) {
  Purge& purge = ctx.purge;
  const platform::Directory& directory = ctx.found.directory;
  platform::Status status = platform::removeIn(directory, purge.backupLeaf);
  if (status.ok()) {
    bool unsupported = false;
    status = platform::linkIn(directory, ctx.found.leaf, purge.backupLeaf, &unsupported);
    purge.backup = ctx.expectedDupe;
    if (unsupported) status = copyBackup(ctx, &purge.backup);
  }
  if (status.ok()) status = platform::syncDirectory(directory);
  if (!status.ok()) {
    return failRun(ctx, status,
                   "error making backup file (" + ctx.report.name(purge.backupName) +
                       "). dupe file left as it was.");
  }
  ctx.report.changed({Change::backupKept, false, purge.dupeFile, purge.backupName});
  return GO_ON;
}

// Whether the backup's name holds `file`.
bool backupHolds(const RunContext& ctx, const platform::FileIdentity& file) {
  platform::FileIdentity entry;
  return platform::identifyEntry(ctx.found.directory, ctx.purge.backupLeaf, &entry).ok() &&
         entry.sameFile(file);
}

// A swap that fails once the backup link is made removes it, so that the live
// file never keeps a second name that a later repair or truncation would change
// too. A copied backup is a file of its own and stays.
void dropBackupLink(RunContext& ctx) {
  if (!backupHolds(ctx, ctx.expectedDupe)) return;
  const platform::Directory& directory = ctx.found.directory;
  platform::Status status = platform::removeIn(directory, ctx.purge.backupLeaf);
  if (status.ok()) status = platform::syncDirectory(directory);
  if (!status.ok()) sayReason(status);
}

// The purge output takes the dupe file's name, if both are still as this run
// left them.
Outcome putOutputInPlace(RunContext& ctx) {
  Purge& purge = ctx.purge;
  platform::TempFile& output = purge.output;
  ctx.report.renaming(output.name(), purge.dupeFile);
  if (Outcome changed = confirmStillNamed(ctx); changed.ends) return changed;
  if (Outcome unread = confirmReportWritten(ctx); unread.ends) return unread;
  platform::releaseForReplace(ctx.dupe);
  bool replaced = false;
  platform::Status status = output.commit(ctx.found.leaf, &replaced);
  if (replaced) {
    return failRun(ctx, "purge output file (" + ctx.report.name(output.name()) +
                            ") was replaced during the run. dupe file left as it was.");
  }
  if (!status.ok()) {
    return failRun(ctx, status,
                   "error putting purge output file (" + ctx.report.name(output.name()) +
                       ") in the dupe file's place. dupe file left as it was.");
  }
  return GO_ON;
}

// The rename is done but can't be made durable: the old database goes back, so
// that a failed run leaves what it found, but only if the backup's name still
// holds it. Whatever else stands there now is not put in the dupe file's place.
Outcome putOldFileBack(RunContext& ctx, const platform::Status& why) {
  const Purge& purge = ctx.purge;
  const platform::Directory& directory = ctx.found.directory;
  sayReason(why);
  const std::string notDurable =
      "error syncing the directory of (" + ctx.report.name(purge.dupeFile) + "). ";
  if (!backupHolds(ctx, purge.backup)) {
    return failRun(ctx, notDurable +
                            "the purged copy is in place, the old dupe file is no longer at "
                            "backup file (" +
                            ctx.report.name(purge.backupName) + ").");
  }
  platform::Status status = platform::renameIn(directory, purge.backupLeaf, ctx.found.leaf);
  if (!status.ok()) {
    return failRun(ctx, status,
                   notDurable + "the purged copy is in place, the old dupe file is backup file (" +
                       ctx.report.name(purge.backupName) + ").");
  }
  platform::syncDirectory(directory);
  ctx.report.changed({Change::oldPutBack, false, purge.dupeFile, purge.backupName});
  return failRun(ctx, notDurable + "old dupe file put back.");
}

// The sizes the final report compares: those of the file now in the dupe file's place.
void measureNewFile(RunContext& ctx) {
  ctx.computedSize = computedFileSize(ctx.header);
  platform::Lookup lookup = platform::lookUp(ctx.found.directory, ctx.found.leaf);
  if (lookup.found) {
    // Never mistake a file of 4 GiB or more for a short one; no computed size is that big.
    ctx.directorySize =
        lookup.size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(lookup.size);
  } else {
    // The swap is done and durable: the file there is the copy this run wrote, of
    // the computed size. A lookup that fails now can't undo that.
    if (!lookup.status.ok()) sayReason(lookup.status);
    ctx.directorySize = ctx.computedSize;
  }
  ctx.usedSize = ctx.directorySize;
}

}  // namespace

Outcome swapInPurgeOutput(RunContext& ctx) {
  Purge& purge = ctx.purge;
  if (ctx.options.dryRun) {
    const std::string output = ctx.found.directory.shown(
        platform::composePath(platform::splitPath(ctx.found.leaf), ".NEW"));
    ctx.report.changed({Change::backupKept, true, purge.dupeFile, purge.backupName});
    ctx.report.changed({Change::outputInPlace, true, purge.dupeFile, output});
    // The sizes a real run would find for its copy.
    ctx.computedSize = computedFileSize(ctx.header);
    ctx.directorySize = ctx.usedSize = ctx.computedSize;
    return GO_ON;
  }
  if (Outcome writing = confirmNoWriter(ctx); writing.ends) return writing;
  if (Outcome changed = confirmStillNamed(ctx); changed.ends) return changed;
  ctx.report.renaming(purge.dupeFile, purge.backupName);
  Outcome placed = confirmReportWritten(ctx);
  if (!placed.ends) placed = keepBackup(ctx);
  if (!placed.ends) placed = putOutputInPlace(ctx);
  if (placed.ends) {
    dropBackupLink(ctx);
    return placed;
  }
  platform::Status status = platform::syncDirectory(ctx.found.directory);
  if (!status.ok()) return putOldFileBack(ctx, status);
  ctx.report.changed({Change::outputInPlace, false, purge.dupeFile, purge.output.name()});
  measureNewFile(ctx);
  return GO_ON;
}

}  // namespace didurivu
