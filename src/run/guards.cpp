// The guards of every change to the dupe file or its name. The mail processor
// takes no maintenance lock, so right before each change the run flushes its
// report and makes sure that the file is still as it read it (or last changed
// it itself), that no other program has it open for writing or locks it, and
// only then changes it; a file changed in between is left as it is.
#include "run/guards.h"

#include <algorithm>
#include <cstring>

#include "platform/file_system.h"
#include "report/report.h"
#include "run/record_io.h"

namespace didurivu {

namespace {

Outcome changedDuringRun(RunContext& ctx) {
  return failRun(ctx, "dupe file (" + ctx.report.name(ctx.options.dupeName) +
                          ") changed during the run. no action.");
}

Outcome confirmState(RunContext& ctx, const platform::FileIdentity& now,
                     const platform::Status& status) {
  if (!status.ok()) {
    sayReason(status);
    return changedDuringRun(ctx);
  }
  return now == ctx.expectedDupe ? GO_ON : changedDuringRun(ctx);
}

// The bytes the scan read, read once more: the header as it is on disk, and
// the records' checksum.
Outcome confirmSameBytes(RunContext& ctx) {
  platform::PageBuffer buffer = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  if (!buffer) {
    ctx.report.say("unable to get memory (%lu bytes) for the check of the file.\n",
                   static_cast<unsigned long>(PURGE_BUFFER_SIZE));
    return endRun(EXIT_ERROR);
  }
  Checksum records;
  bool same = true;
  for (std::uint64_t offset = 0; offset < ctx.usedSize && same;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(PURGE_BUFFER_SIZE, ctx.usedSize - offset));
    platform::ReadResult read = platform::readUpToAt(ctx.dupe, buffer.get(), want, offset);
    if (!read.status.ok()) {
      sayReason(read.status);
      return changedDuringRun(ctx);
    }
    if (read.bytes < want) return changedDuringRun(ctx);
    std::size_t skip = 0;
    if (offset < HEADER_SIZE) {
      skip = static_cast<std::size_t>(std::min<std::uint64_t>(HEADER_SIZE - offset, want));
      same = std::memcmp(buffer.get(), ctx.headerOnDisk + offset, skip) == 0;
    }
    records.add(buffer.get() + skip, want - skip);
    offset += want;
  }
  return same && records.value() == ctx.records.value() ? GO_ON : changedDuringRun(ctx);
}

}  // namespace

Outcome otherProgramsLock(RunContext& ctx) {
  ctx.report.say("dupe file (%s) is locked by another program. no action.\n",
                 ctx.report.name(ctx.options.dupeName).c_str());
  return endRun(EXIT_ERROR);
}

Outcome confirmUnchanged(RunContext& ctx, const platform::FileHandle& file) {
  platform::FileIdentity now;
  platform::Status status = platform::identify(file, &now);
  return confirmState(ctx, now, status);
}

Outcome confirmStillNamed(RunContext& ctx) {
  platform::FileIdentity now;
  platform::Status status = platform::identifyEntry(ctx.found.directory, ctx.found.leaf, &now);
  return confirmState(ctx, now, status);
}

Outcome reopenForUpdate(RunContext& ctx, platform::FileHandle* file, platform::Status* status) {
  *status = platform::openDupe(ctx.found.directory, ctx.found.leaf, platform::OpenMode::update,
                               ctx.expectedDupe, file);
  if (status->is(platform::Status::Finding::swapped)) return changedDuringRun(ctx);
  if (status->leased()) return leased(ctx, *status);
  if (!status->ok()) return GO_ON;
  return confirmUnchanged(ctx, *file);
}

Outcome readyToChange(RunContext& ctx, Reread reread) {
  if (Outcome unread = confirmReportWritten(ctx); unread.ends) return unread;
  if (Outcome changed = confirmUnchanged(ctx, ctx.dupe); changed.ends) return changed;
  if (Outcome changed = confirmStillNamed(ctx); changed.ends) return changed;
  if (reread == Reread::ifTimesAreCoarse && ctx.timesAreCoarse) {
    if (Outcome changed = confirmSameBytes(ctx); changed.ends) return changed;
  }
  if (Outcome writing = confirmNoWriter(ctx); writing.ends) return writing;
  if (platform::lockedByAnotherProgram(ctx.dupe)) return otherProgramsLock(ctx);
  return GO_ON;
}

Outcome acceptOwnChange(RunContext& ctx) {
  platform::FileIdentity now;
  platform::Status status = platform::identify(ctx.dupe, &now);
  if (!status.ok()) {
    sayReason(status);
    return changedDuringRun(ctx);
  }
  platform::FileIdentity expected = ctx.expectedDupe;
  expected.links = now.links;
  expected.changedSeconds = now.changedSeconds;
  expected.changedNanoseconds = now.changedNanoseconds;
  if (!(now == expected)) return changedDuringRun(ctx);
  ctx.expectedDupe = now;
  return GO_ON;
}

Outcome removeDeadBackupLink(RunContext& ctx) {
  const std::string leaf = ctx.found.leaf + BACKUP_NAME_SUFFIX;
  platform::FileIdentity entry;
  if (!platform::identifyEntry(ctx.found.directory, leaf, &entry).ok() ||
      !entry.sameFile(ctx.expectedDupe)) {
    return GO_ON;
  }
  if (Outcome ready = readyToChange(ctx, Reread::no); ready.ends) return ready;
  platform::Status status = platform::removeIn(ctx.found.directory, leaf);
  if (status.ok()) status = platform::syncDirectory(ctx.found.directory);
  if (!status.ok()) {
    sayReason(status);
    return changedDuringRun(ctx);
  }
  return acceptOwnChange(ctx);
}

platform::Status rememberState(RunContext& ctx) {
  return platform::identify(ctx.dupe, &ctx.expectedDupe);
}

Outcome confirmReportWritten(RunContext& ctx) {
  platform::Status status = ctx.report.flush();
  if (status.ok()) return GO_ON;
  sayReason(status);
  return endRun(EXIT_ERROR);
}

Outcome leased(RunContext& ctx, const platform::Status& status) {
  sayReason(status);
  ctx.report.say("dupe file (%s) is held under a lease by another program. no action.\n",
                 ctx.report.name(ctx.options.dupeName).c_str());
  return endRun(EXIT_ERROR);
}

Outcome confirmNoWriter(RunContext& ctx) {
  if (!platform::isOpenForWriting(ctx.dupe)) return GO_ON;
  ctx.report.say("dupe file (%s) is open for writing in another program. no action.\n",
                 ctx.report.name(ctx.options.dupeName).c_str());
  return endRun(EXIT_ERROR);
}

}  // namespace didurivu
