// The guards of every change to the dupe file or its name. The mail processor
// takes no maintenance lock, so right before each change the run flushes its
// report and makes sure that the file is still as it read it (or last changed
// it itself), that no other program has it open for writing or locks it, and
// only then changes it; a file changed in between is left as it is.
#include "run/guards.h"

#include <algorithm>

#include "platform/file_system.h"
#include "report/report.h"
#include "run/record_io.h"

namespace didurivu {

namespace {

Outcome changedDuringRun(RunContext& ctx, const platform::Status& reason = platform::Status()) {
  return stop(ctx, Problem::changedDuringRun, reason, {ctx.options.dupeName});
}

Outcome confirmState(RunContext& ctx, const platform::FileIdentity& now,
                     const platform::Status& status) {
  if (!status.ok()) return changedDuringRun(ctx, status);
  return now == ctx.dupe.expected ? GO_ON : changedDuringRun(ctx);
}

// The bytes the scan read, read once more from the start of the file, must
// give the checksum the run expects; where the run is about to write its own
// header, this reading also gives the checksum of the file as it will be.
Outcome confirmSameBytes(RunContext& ctx, HeaderRewrite* rewrite) {
  // None was taken where no change was to follow: one now means the file changed.
  if (!ctx.dupe.checksummed) return changedDuringRun(ctx);
  platform::PageBuffer buffer = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  if (!buffer) {
    return stop(ctx, Problem::noMemoryForCheck, {PURGE_BUFFER_SIZE});
  }
  Checksum now;
  for (std::uint64_t offset = 0; offset < ctx.dupe.bytesChecked;) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(PURGE_BUFFER_SIZE, ctx.dupe.bytesChecked - offset));
    platform::ReadResult read = platform::readUpToAt(ctx.dupe.file, buffer.get(), want, offset);
    if (!read.status.ok()) return changedDuringRun(ctx, read.status);
    if (read.bytes < want) return changedDuringRun(ctx);
    now.add(buffer.get(), want);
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
  return now.value() == ctx.dupe.checksum.value() ? GO_ON : changedDuringRun(ctx);
}

}  // namespace

Outcome otherProgramsLock(RunContext& ctx) {
  return stop(ctx, Problem::lockedByProgram, {ctx.options.dupeName});
}

Outcome confirmUnchanged(RunContext& ctx, const platform::FileHandle& file) {
  platform::FileIdentity now;
  platform::Status status = platform::identify(file, &now);
  return confirmState(ctx, now, status);
}

Outcome confirmStillNamed(RunContext& ctx) {
  platform::FileIdentity now;
  platform::Status status =
      platform::identifyEntry(ctx.dupe.place.directory, ctx.dupe.place.leaf, &now);
  return confirmState(ctx, now, status);
}

Outcome reopenForUpdate(RunContext& ctx, platform::FileHandle* file, platform::Status* status) {
  *status = platform::openDupe(ctx.dupe.place.directory, ctx.dupe.place.leaf,
                               platform::OpenMode::update, ctx.dupe.expected, file);
  if (status->is(platform::Status::Finding::swapped)) return changedDuringRun(ctx);
  if (status->leased()) return leased(ctx, *status);
  if (!status->ok()) return GO_ON;
  return confirmUnchanged(ctx, *file);
}

Outcome readyToChange(RunContext& ctx, Reread reread, HeaderRewrite* rewrite) {
  if (Outcome unread = confirmReportWritten(ctx); unread.ends) return unread;
  if (Outcome changed = confirmUnchanged(ctx, ctx.dupe.file); changed.ends) return changed;
  if (Outcome changed = confirmStillNamed(ctx); changed.ends) return changed;
  if (reread == Reread::ifTimesAreCoarse && ctx.dupe.timesAreCoarse) {
    if (Outcome changed = confirmSameBytes(ctx, rewrite); changed.ends) return changed;
  }
  if (Outcome writing = confirmNoWriter(ctx); writing.ends) return writing;
  if (platform::lockedByAnotherProgram(ctx.dupe.file)) return otherProgramsLock(ctx);
  return GO_ON;
}

Outcome acceptOwnChange(RunContext& ctx) {
  platform::FileIdentity now;
  platform::Status status = platform::identify(ctx.dupe.file, &now);
  if (!status.ok()) return changedDuringRun(ctx, status);
  platform::FileIdentity expected = ctx.dupe.expected;
  expected.links = now.links;
  expected.changedSeconds = now.changedSeconds;
  expected.changedNanoseconds = now.changedNanoseconds;
  if (!(now == expected)) return changedDuringRun(ctx);
  ctx.dupe.expected = now;
  return GO_ON;
}

Outcome removeDeadBackupLink(RunContext& ctx) {
  const std::string leaf = ctx.dupe.place.leaf + BACKUP_NAME_SUFFIX;
  platform::FileIdentity entry;
  if (!platform::identifyEntry(ctx.dupe.place.directory, leaf, &entry).ok() ||
      !entry.sameFile(ctx.dupe.expected)) {
    return GO_ON;
  }
  if (Outcome ready = readyToChange(ctx, Reread::no); ready.ends) return ready;
  platform::Status status = platform::removeIn(ctx.dupe.place.directory, leaf);
  if (status.ok()) status = platform::syncDirectory(ctx.dupe.place.directory);
  if (!status.ok()) return changedDuringRun(ctx, status);
  return acceptOwnChange(ctx);
}

platform::Status rememberState(RunContext& ctx) {
  return platform::identify(ctx.dupe.file, &ctx.dupe.expected);
}

Outcome confirmReportWritten(RunContext& ctx) {
  platform::Status status = ctx.report.flush();
  return status.ok() ? GO_ON : stop(ctx, Problem::reportNotWritten, status);
}

Outcome leased(RunContext& ctx, const platform::Status& status) {
  return stop(ctx, Problem::leased, status, {ctx.options.dupeName});
}

Outcome confirmNoWriter(RunContext& ctx) {
  if (!platform::isOpenForWriting(ctx.dupe.file)) return GO_ON;
  return stop(ctx, Problem::openForWriting, {ctx.options.dupeName});
}

}  // namespace didurivu
