// The dupe file itself: found in its directory, which the run holds from then
// on, then open for reading and locked for the whole run, so that two
// maintenance runs never work on it at once (a dry run writes nothing and
// takes no lock).
//
// findDupeFile ends the run when there is no regular file by the name, or it is
// too large or too short for the format; openDupeFile when it can't be opened or
// locked, or another run holds it.
#include <cinttypes>

#include "platform/file_system.h"
#include "report/report.h"
#include "run/guards.h"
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
  platform::Status status = platform::chase(name, root, &ctx.found);
  if (status.is(platform::Status::Finding::strangersLink)) {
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
    status = platform::onlyRootCanWrite(ctx.found.directory);
    if (!status.ok()) {
      if (!status.is(platform::Status::Finding::writableByOthers)) sayReason(status);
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
    platform::Status status = platform::openLookedUp(
        ctx.found.directory, ctx.found.leaf, platform::OpenMode::read, ctx.expectedDupe, &ctx.dupe);
    swapped = status.is(platform::Status::Finding::swapped);
    if (swapped) continue;
    if (status.leased()) return leased(ctx, status);
    if (!status.ok()) {
      ctx.report.say("can't open file (%s)\n", ctx.report.name(name).c_str());
      sayReason(status);
      return endRun(EXIT_ERROR);
    }
    if (ctx.options.dryRun) break;
    status = platform::lockAgainstOtherRuns(ctx.dupe, platform::LockRole::dupeFile);
    if (status.is(platform::Status::Finding::inUse)) return inUse(ctx);
    if (status.is(platform::Status::Finding::lockedByProgram)) return otherProgramsLock(ctx);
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

}  // namespace didurivu
