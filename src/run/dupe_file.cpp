// The dupe file itself: found in its directory, then open for reading and
// locked for the whole run, so that two maintenance runs never work on it at
// once (a dry run writes nothing and takes no lock). The mail processor does not
// take the lock, so every write to the dupe file or to its name (the header
// rewrite, the swap, the truncation) first makes sure that the file is still as
// this run read it; a file changed in between is left as it is.
//
// findDupeFile ends the run when there is no regular file by the name, or it is
// too large or too short for the format; openDupeFile when it can't be opened or
// locked, or another run holds it.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "run/run_context.h"

namespace didurivu {

namespace {

// No intact dupe file reaches 4 GiB; a size that wide would wrap if kept in 32 bits.
constexpr std::uint64_t MAX_TRACKED_SIZE = UINT32_MAX;
// A lock taken on a file that another run's purge has just renamed away is let
// go and taken again on the file now under the name; a name that changes under
// every attempt counts as in use.
constexpr int LOCK_ATTEMPTS = 5;

Outcome inUse(RunContext& ctx) {
  ctx.report.say("dupe file (%s) is in use by another maintenance run. no action.\n",
                 ctx.report.name(ctx.options.dupeName).c_str());
  return endRun(EXIT_ERROR);
}

// Whether the name still refers to the file open as `file`.
bool stillNamed(const RunContext& ctx, const platform::FileHandle& file) {
  platform::FileIdentity opened, named;
  return platform::identify(file, &opened).ok() &&
         platform::identifyEntry(ctx.found.directory, ctx.found.leaf, &named).ok() &&
         opened.sameFile(named);
}

Outcome lockedByAnotherProgram(RunContext& ctx) {
  ctx.report.say("dupe file (%s) is locked by another program. no action.\n",
                 ctx.report.name(ctx.options.dupeName).c_str());
  return endRun(EXIT_ERROR);
}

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

Outcome shorterThanItsHeader(RunContext& ctx, std::uint64_t length) {
  ctx.report.say(
      "\ndupe file (%s) is shorter than its header (%lu of 4102 bytes). damaged header, no "
      "action.\n",
      ctx.report.name(ctx.options.dupeName).c_str(), static_cast<unsigned long>(length));
  return endRun(EXIT_ERROR);
}

Outcome findDupeFile(RunContext& ctx) {
  const std::string& name = ctx.options.dupeName;
  const bool root = platform::runsAsRoot();
  bool strangersLink = false;
  platform::Status status = platform::chase(name, root, &ctx.found, &strangersLink);
  if (strangersLink) {
    ctx.report.say("dupe file (%s) is reached through a link owned by another user. no action.\n",
                   ctx.report.name(name).c_str());
    return endRun(EXIT_ERROR);
  }
  if (!status.ok()) {
    ctx.report.say("bad find status for file (%s)\n", ctx.report.name(name).c_str());
    sayReason(status);
    return endRun(EXIT_ERROR);
  }
  // Root works only where no one else can write, as logrotate and sshd insist:
  // whoever can swap entries there could turn root's renames and removals on
  // files of their choosing. The directories above need no such test: the
  // chase held each of them, so a directory or link put in its way belongs to
  // its maker, which this test or the chase's refuses.
  if (root) {
    bool others = false;
    status = platform::othersCanWrite(ctx.found.directory, &others);
    if (others || !status.ok()) {
      if (!status.ok()) sayReason(status);
      ctx.report.say(
          "dupe file (%s) is in a directory that other users can write. run didurivu as the "
          "directory's owner. no action.\n",
          ctx.report.name(name).c_str());
      return endRun(EXIT_ERROR);
    }
  }
  return lookUpDupeFile(ctx);
}

Outcome lookUpDupeFile(RunContext& ctx) {
  const std::string& name = ctx.options.dupeName;
  platform::Lookup lookup = platform::lookUp(ctx.found.directory, ctx.found.leaf);
  if (!lookup.found) {
    ctx.report.say("bad find status for file (%s)\n", ctx.report.name(name).c_str());
    if (!lookup.status.ok()) sayReason(lookup.status.about(name));
    return endRun(EXIT_ERROR);
  }
  if (lookup.size > MAX_TRACKED_SIZE) {
    ctx.report.say("file (%s) is %" PRIu64 " bytes, too large for a dupe file. no action.\n",
                   ctx.report.name(name).c_str(), lookup.size);
    return endRun(EXIT_ERROR);
  }
  // No database this tool should write to: a repair would grow it into one.
  if (lookup.size < HEADER_SIZE) return shorterThanItsHeader(ctx, lookup.size);
  ctx.directorySize = static_cast<std::uint32_t>(lookup.size);
  ctx.expectedDupe = lookup.identity;
  return GO_ON;
}

Outcome openDupeFile(RunContext& ctx) {
  const std::string& name = ctx.options.dupeName;
  // Another file under the name each time: another run's purge renaming, or
  // someone swapping entries.
  bool swapped = false;
  for (int attempt = 1; attempt <= LOCK_ATTEMPTS; ++attempt) {
    if (attempt > 1) {
      ctx.dupe.close();
      if (Outcome found = lookUpDupeFile(ctx); found.ends) return found;
    }
    platform::Status status =
        platform::openLookedUp(ctx.found.directory, ctx.found.leaf, platform::OpenMode::read,
                               ctx.expectedDupe, &ctx.dupe, &swapped);
    if (swapped) continue;
    if (status.leased()) return leased(ctx, status);
    if (!status.ok()) {
      ctx.report.say("can't open file (%s)\n", ctx.report.name(name).c_str());
      sayReason(status);
      return endRun(EXIT_ERROR);
    }
    if (ctx.options.dryRun) break;
    platform::LockHolder holder = platform::LockHolder::none;
    status = platform::lockAgainstOtherRuns(ctx.dupe, platform::LockRole::dupeFile, &holder);
    if (holder == platform::LockHolder::run) return inUse(ctx);
    if (holder == platform::LockHolder::program) return lockedByAnotherProgram(ctx);
    if (!status.ok()) {
      ctx.report.say("can't lock dupe file (%s). no action.\n", ctx.report.name(name).c_str());
      sayReason(status);
      return endRun(EXIT_ERROR);
    }
    // Locked, but perhaps after another run's purge renamed the file away.
    if (stillNamed(ctx, ctx.dupe)) break;
    if (attempt == LOCK_ATTEMPTS) return inUse(ctx);
  }
  if (swapped) {
    ctx.report.say("bad find status for file (%s)\n", ctx.report.name(name).c_str());
    return endRun(EXIT_ERROR);
  }
  platform::Status status = platform::identify(ctx.dupe, &ctx.expectedDupe);
  if (!status.ok()) {
    ctx.report.say("can't open file (%s)\n", ctx.report.name(name).c_str());
    sayReason(status);
    return endRun(EXIT_ERROR);
  }
  ctx.timesAreCoarse = platform::timesAreCoarse(ctx.dupe, ctx.expectedDupe);
  return GO_ON;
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
  bool swapped = false;
  *status = platform::openDupe(ctx.found.directory, ctx.found.leaf, platform::OpenMode::update,
                               ctx.expectedDupe, file, &swapped);
  if (swapped) return changedDuringRun(ctx);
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
  if (platform::lockedByAnotherProgram(ctx.dupe)) return lockedByAnotherProgram(ctx);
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
