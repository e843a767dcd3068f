// The guards of every change to the dupe file or its name. The mail processor
// takes no maintenance lock, so right before each change the run flushes its
// report and makes sure that the file is still as it read it (or last changed
// it itself), that no other program has it open for writing or locks it, and
// only then changes it; a file changed in between is left as it is.
#include "run/guards.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_system.h"
#include "report/report.h"
#include "run/names.h"
#include "run/record_io.h"

namespace didurivu {

namespace {

Outcome changedDuringRun(RunContext& ctx, const platform::Status& reason = platform::Status()) {
  return meet(ctx.report, Problem::changedDuringRun, reason, {ctx.options.dupeName});
}

// A read lease is refused while a program has the file open for writing, or
// holds a lease of its own: /proc/locks tells which.
Outcome someoneWriting(RunContext& ctx) {
  const std::string& name = ctx.options.dupeName;
  if (platform::leasedByAnotherProgram(ctx.dupe.file)) {
    return meet(ctx.report, Problem::leased,
                platform::Status::fromErrno(EAGAIN, ctx.dupe.file.name()), {name});
  }
  return meet(ctx.report, Problem::openForWriting, {name});
}

// The runs' lock on the dupe file, moved from one handle on it to another.
Outcome moveLock(RunContext& ctx, const platform::FileHandle& from,
                 const platform::FileHandle& to) {
  const platform::Status status = platform::moveRunLock(from, to);
  if (status.is(platform::Status::Finding::inUse)) {
    return meet(ctx.report, Problem::inUse, {ctx.options.dupeName});
  }
  if (!status.ok()) return meet(ctx.report, Problem::cannotLock, status, {ctx.options.dupeName});
  return GO_ON;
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
    return meet(ctx.report, Problem::noMemoryForCheck, {PURGE_BUFFER_SIZE});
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
  return meet(ctx.report, Problem::lockedByProgram, {ctx.options.dupeName});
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
  *status = platform::openKnown(ctx.dupe.place.directory, ctx.dupe.place.leaf,
                                platform::OpenMode::update, ctx.dupe.expected, file);
  if (status->is(platform::Status::Finding::swapped)) return changedDuringRun(ctx);
  if (status->leased()) return leased(ctx, *status);
  if (status->heldForWriting())
    return meet(ctx.report, Problem::openForWriting, {ctx.options.dupeName});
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
  if (platform::lockedByAnotherProgram(ctx.dupe.file)) return otherProgramsLock(ctx);
  // Last, right before the change: a writer that opens the file later waits on
  // the swap's lease, or comes after the change.
  return confirmNoWriter(ctx);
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

Outcome holdForChangeInPlace(RunContext& ctx, platform::Status* status, HeaderRewrite* rewrite) {
  HeldFile& dupe = ctx.dupe;
  platform::FileHandle update;
  if (Outcome changed = reopenForUpdate(ctx, &update, status); changed.ends || !status->ok()) {
    return changed;
  }
  if (Outcome moved = moveLock(ctx, dupe.file, update); moved.ends) return moved;
  // A write lease is had only through the run's one descriptor on the file.
  dupe.file = std::move(update);
  for (int tries = 1; dupe.lease.take(dupe.file, platform::Lease::Kind::write) ==
                          platform::Lease::Taken::conflict &&
                      tries < LEASE_ATTEMPTS;
       ++tries) {
    platform::waitMilliseconds(LEASE_PAUSE_MILLISECONDS);
  }
  if (Outcome changed = confirmUnchanged(ctx, dupe.file); changed.ends) return changed;
  return dupe.timesAreCoarse ? confirmSameBytes(ctx, rewrite) : GO_ON;
}

Outcome endChangeInPlace(RunContext& ctx, platform::Status* status) {
  HeldFile& dupe = ctx.dupe;
  dupe.lease.release();
  platform::FileHandle read;
  platform::Status reopened = platform::reopenForReading(dupe.file, &read);
  // Without /proc: by its name, only while that still holds the run's file.
  if (!reopened.ok()) {
    reopened = platform::openKnown(dupe.place.directory, dupe.place.leaf, platform::OpenMode::read,
                                   dupe.expected, &read);
  }
  if (reopened.is(platform::Status::Finding::swapped)) return changedDuringRun(ctx);
  if (!reopened.ok())
    return meet(ctx.report, Problem::cannotOpen, reopened, {ctx.options.dupeName});
  if (Outcome moved = moveLock(ctx, dupe.file, read); moved.ends) return moved;
  std::swap(dupe.file, read);
  *status = read.close();
  if (status->ok()) *status = rememberState(ctx);
  return GO_ON;
}

platform::Status rememberState(RunContext& ctx) {
  return platform::identify(ctx.dupe.file, &ctx.dupe.expected);
}

Outcome confirmReportWritten(RunContext& ctx) {
  platform::Status status = ctx.report.flush();
  return status.ok() ? GO_ON : meet(ctx.report, Problem::reportNotWritten, status);
}

Outcome leased(RunContext& ctx, const platform::Status& status) {
  return meet(ctx.report, Problem::leased, status, {ctx.options.dupeName});
}

Outcome confirmNoWriter(RunContext& ctx) {
  const platform::Lease& lease = ctx.dupe.lease;
  if (lease.held()) {
    // Broken: a program has opened the file for writing, or the lease is gone.
    const platform::Status status = lease.check();
    if (status.ok()) return GO_ON;
    const bool broken = status.is(platform::Status::Finding::leaseBroken);
    return meet(ctx.report, Problem::openForWriting, broken ? platform::Status() : status,
                {ctx.options.dupeName});
  }
  if (!platform::isOpenForWriting(ctx.dupe.file)) return GO_ON;
  return someoneWriting(ctx);
}

Outcome leaseForSwap(RunContext& ctx) {
  if (Outcome unread = confirmReportWritten(ctx); unread.ends) return unread;
  switch (ctx.dupe.lease.take(ctx.dupe.file, platform::Lease::Kind::read)) {
    case platform::Lease::Taken::granted:
    case platform::Lease::Taken::unavailable:
      return GO_ON;
    case platform::Lease::Taken::conflict:
      break;
  }
  return someoneWriting(ctx);
}

}  // namespace didurivu
