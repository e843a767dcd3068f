// The swap: the dupe file is first kept under the backup name (a second hard
// link, or where the file system has none, a synced copy), then one rename puts
// the purge output in its place. The dupe file's name never stops holding a
// whole database, the old one until the rename and the new one after it; and
// since every step is made durable before the next, a power cut leaves the same.
// A swap that can't be completed leaves the old database in place and ends the
// run with status 1.
#include "run/run_context.h"

namespace didurivu {

namespace {

// Keeps the dupe file under `backup` as a copy of its bytes; the file handle
// read by the scan is the one copied, so the copy is of this run's file.
platform::Status copyBackup(RunContext& ctx, const std::string& backup, std::string* failedFile) {
  PurgeOutput& out = ctx.purge;
  *failedFile = backup;
  platform::FileHandle copy;
  platform::Status status = platform::openFile(backup, platform::OpenMode::createNew, &copy);
  if (!status.ok()) return status;
  std::uint8_t* buffer = out.writer.buffer.get();  // the output is written by now
  for (std::uint64_t offset = 0;;) {
    platform::ReadResult read =
        platform::readUpToAt(ctx.dupe.file, buffer, PURGE_BUFFER_SIZE, offset);
    if (!read.status.ok()) {
      *failedFile = out.dupeFile;
      status = read.status;
      break;
    }
    if (read.bytes == 0) break;
    status = platform::writeAll(copy, buffer, read.bytes);
    if (!status.ok()) break;
    offset += read.bytes;
  }
  if (status.ok()) status = platform::copyMode(ctx.dupe.file, copy);
  if (status.ok()) status = platform::syncFile(copy);
  if (status.ok()) status = copy.close();
  if (!status.ok()) {
    copy.close();
    platform::removeIfPresent(backup);
  }
  return status;
}

Outcome keepBackup(RunContext& ctx) {
  const PurgeOutput& out = ctx.purge;
  std::string failedFile = out.backupName;
  platform::Status status = platform::removeIfPresent(out.backupName);
  if (status.ok()) {
    bool unsupported = false;
    status = platform::linkFile(out.dupeFile, out.backupName, &unsupported);
    if (unsupported) status = copyBackup(ctx, out.backupName, &failedFile);
  }
  if (status.ok()) {
    failedFile = platform::directoryOf(out.backupName);
    status = platform::syncDirectoryOf(out.backupName);
  }
  if (!status.ok()) {
    sayReason(failedFile, status);
    return failRun("error making backup file (" + shown(out.backupName) +
                   "). dupe file left as it was.");
  }
  return GO_ON;
}

}  // namespace

Outcome swapInPurgeOutput(RunContext& ctx) {
  PurgeOutput& out = ctx.purge;
  if (Outcome changed = confirmUnchanged(ctx, out.dupeFile); changed.ends) return changed;
  say("renaming %s to %s\n", shown(lowerCased(out.dupeFile)).c_str(),
      shown(lowerCased(out.backupName)).c_str());
  if (Outcome kept = keepBackup(ctx); kept.ends) return kept;

  say("renaming %s to %s\n", shown(lowerCased(out.name)).c_str(),
      shown(lowerCased(out.dupeFile)).c_str());
  if (Outcome changed = confirmUnchanged(ctx, out.dupeFile); changed.ends) return changed;
  platform::keepOnInterrupt();  // from here on the output may be the dupe file
  platform::releaseForReplace(ctx.dupe.file);
  platform::Status status = platform::replaceFile(out.name, out.dupeFile);
  if (!status.ok()) {
    sayReason(out.dupeFile, status);
    return failRun("error putting purge output file (" + shown(out.name) +
                   ") in the dupe file's place. dupe file left as it was.");
  }
  out.created = false;  // it is the dupe file now
  status = platform::syncDirectoryOf(out.dupeFile);
  if (status.ok()) return GO_ON;

  // The new database may not survive a power cut: put the old one back, so that
  // a failed run leaves what it found.
  sayReason(platform::directoryOf(out.dupeFile), status);
  status = platform::replaceFile(out.backupName, out.dupeFile);
  if (!status.ok()) {
    sayReason(out.dupeFile, status);
    return failRun("error syncing the directory of (" + shown(out.dupeFile) +
                   "). the purged copy is in place, the old dupe file is backup file (" +
                   shown(out.backupName) + ").");
  }
  platform::syncDirectoryOf(out.dupeFile);
  return failRun("error syncing the directory of (" + shown(out.dupeFile) +
                 "). old dupe file put back.");
}

}  // namespace didurivu
