// The dupe file itself: found in its directory, which the run holds from then
// on, then open for reading and locked for the whole run, so that two
// maintenance runs never work on it at once (a dry run writes nothing and
// takes no lock).
//
// findDupeFile ends the run where another user could have laid the way to the
// file, when there is no regular file by the name, or it is too large or too
// short for the format; openDupeFile when it can't be opened or
// locked, or another run holds it.
#include "platform/chase.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/locks.h"
#include "platform/process.h"
#include "report/report.h"
#include "run/held_file.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

// No intact dupe file reaches 4 GiB; a size that wide would wrap if kept in 32 bits.
constexpr std::uint64_t MAX_TRACKED_SIZE = UINT32_MAX;
// A lock taken on a file that another run's purge has just renamed away is let
// go and taken again on the file now under the name; a name that changes under
// every attempt counts as in use.
constexpr int LOCK_ATTEMPTS = 5;

// The lookup itself, in the directory found: a regular file of a size the
// format allows, whose size and identity the run then expects.
Outcome lookUpDupeFile(RunContext& ctx) {
  const std::string& name = ctx.options.dupeName;
  const platform::Chased& place = ctx.dupe.place();
  const platform::Lookup lookup = platform::lookUp(place.directory, place.leaf);
  if (!lookup.found) return meet(ctx.report, Problem::notFound, lookup.status.about(name), {name});
  if (Outcome judged = judgeStep(ctx, ctx.dupe, lookup.identity); judged.ends) return judged;
  if (Outcome judged = judgeSize(ctx, name, lookup.size); judged.ends) return judged;
  ctx.dupe.noteFound(lookup);
  return GO_ON;
}

}  // namespace

Outcome judgeStep(RunContext& ctx, const HeldFile& held, const platform::FileIdentity& entry) {
  const std::string& name = held.name();
  const platform::Status judged = platform::judgeLeaf(held.place(), entry);
  if (judged.is(platform::Status::Finding::unsafeDirectory)) {
    return meet(ctx.report, Problem::unsafeDirectory, {name, judged.file()});
  }
  return judged.ok() ? GO_ON : meet(ctx.report, Problem::notFound, judged, {name});
}

Outcome shorterThanItsHeader(RunContext& ctx, const std::string& name, std::uint64_t length) {
  return meet(ctx.report, Problem::shorterThanHeader, {name, length});
}

Outcome judgeSize(RunContext& ctx, const std::string& name, std::uint64_t size) {
  if (size > MAX_TRACKED_SIZE) return meet(ctx.report, Problem::tooLarge, {name, size});
  // No database this tool should write to: a repair would grow it into one.
  if (size < HEADER_SIZE) return shorterThanItsHeader(ctx, name, size);
  return GO_ON;
}

Outcome findDupeFile(RunContext& ctx) {
  if (Outcome found = findDirectory(ctx); found.ends) return found;
  return lookUpDupeFile(ctx);
}

Outcome findDirectory(RunContext& ctx) {
  const std::string& name = ctx.options.dupeName;
  platform::Status status = ctx.dupe.chase();
  if (status.is(platform::Status::Finding::strangersLink)) {
    return meet(ctx.report, Problem::strangersLink, {name});
  }
  if (status.is(platform::Status::Finding::unsafeDirectory)) {
    return meet(ctx.report, Problem::unsafeDirectory, {name, status.file()});
  }
  if (!status.ok()) return meet(ctx.report, Problem::notFound, status, {name});
  // Root works only where no one else can write, as logrotate and sshd insist:
  // whoever can swap entries there could turn root's renames and removals on
  // files of their choosing. The directories above need only the chase's
  // judgement: out of another user's directory it takes no step but into that
  // user's own entries, so a way through one ends in one, which this test
  // refuses; the way to a directory that passes is root's, but for the groups
  // it lets write, which are trusted.
  if (platform::runsAsRoot()) {
    status = platform::onlyRootCanWrite(ctx.dupe.place().directory);
    if (!status.ok()) {
      // The finding is the message itself; any other failure is its reason.
      const bool found = status.is(platform::Status::Finding::writableByOthers);
      return meet(ctx.report, Problem::writableDirectory, found ? platform::Status() : status,
                  {name});
    }
  }
  return GO_ON;
}

Outcome openDupeFile(RunContext& ctx) {
  if (Outcome opened = openHeldFile(ctx, ctx.dupe, lookUpDupeFile); opened.ends) return opened;
  // What the run reports and checks is the file as opened, which a writer may
  // have grown or cut since the lookup.
  return judgeSize(ctx, ctx.dupe.name(), ctx.dupe.expected().size);
}

Outcome openHeldFile(RunContext& ctx, HeldFile& dupe, Outcome (*lookUpAgain)(RunContext&)) {
  const std::string& name = dupe.name();
  // Another file under the name each time: another run's purge renaming, or
  // someone swapping entries.
  bool swapped = false;
  for (int attempt = 1; attempt <= LOCK_ATTEMPTS; ++attempt) {
    if (attempt > 1) {
      dupe.close();
      if (Outcome found = lookUpAgain(ctx); found.ends) return found;
    }
    // A lease is what another run holds across a change in place: an open that
    // meets one tries again (a Samba client's may last as long as it likes).
    platform::Status status;
    for (int tries = 1;; ++tries) {
      status = dupe.openForReading();
      if (!status.leased() || tries == LEASE_ATTEMPTS) break;
      platform::waitMilliseconds(LEASE_PAUSE_MILLISECONDS);
    }
    swapped = status.is(platform::Status::Finding::swapped);
    if (swapped) continue;
    if (status.leased()) return dupe.leased(status);
    if (!status.ok()) return meet(ctx.report, Problem::cannotOpen, status, {name});
    if (ctx.options.dryRun) break;
    status = dupe.lock();
    if (status.is(platform::Status::Finding::inUse))
      return meet(ctx.report, Problem::inUse, {name});
    if (status.is(platform::Status::Finding::lockedByProgram)) return dupe.otherProgramsLock();
    if (!status.ok()) return meet(ctx.report, Problem::cannotLock, status, {name});
    // Locked, but perhaps after another run's purge renamed the file away.
    if (dupe.stillNamed()) break;
    if (attempt == LOCK_ATTEMPTS) return meet(ctx.report, Problem::inUse, {name});
  }
  if (swapped) return meet(ctx.report, Problem::notFound, {name});
  platform::Status status = dupe.noteOpened();
  if (!status.ok()) return meet(ctx.report, Problem::cannotOpen, status, {name});
  return GO_ON;
}

}  // namespace didurivu
