// The restore (--restore): NAME.BAK's bytes back in the dupe file's place, and
// the file that was current kept as NAME.BAK, in one exchange where the file
// system can, else through copies, in the replacement's states (replacement.h);
// a second restore gives back the first state. Both files are held as a purge
// holds the dupe file and guarded alike (restore_guard.h); the backup's header
// is read and reported by the header check's own code, never repaired or
// written. Where the dupe file is missing, the backup's copy takes its name and
// NAME.BAK stays.
//
// findFileToRestore ends the run where another user could have laid the way to
// the file, its name is a backup's or an output's (its own backup), or it holds
// something other than a regular file; openFileToRestore where the file can't
// be opened or locked; settleBeforeRestore where a live run holds what a dead
// one left, or that can't be settled; findBackup where NAME.BAK is missing, no
// regular file, a second name of the dupe file, too large or too short, or
// can't be opened or locked; restoreBackup where either file is open for
// writing, locked or leased by another program or changed during the run, or a
// step fails (a dry run: where the checks of dry_purge.cpp foresee that the
// real one would fail).
#include <cstdint>

#include "platform/chase.h"
#include "platform/directory.h"
#include "report/report.h"
#include "run/dry_purge.h"
#include "run/facts.h"
#include "run/held_file.h"
#include "run/names.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

// No intact dupe file reaches 4 GiB: a backup that wide is none.
constexpr std::uint64_t MAX_BACKUP_SIZE = UINT32_MAX;

// What the name holds, looked up as by any run but of any size: the file that a
// restore replaces may be damaged in any way, and is kept as it is.
Outcome lookUpCurrentFile(RunContext& ctx, bool* found) {
  const std::string& name = ctx.options.dupeName;
  const platform::Chased& place = ctx.dupe.place();
  const platform::Lookup lookup = platform::lookUp(place.directory, place.leaf);
  *found = lookup.found;
  if (!lookup.found) {
    // Nothing there: the backup's copy takes the name.
    if (lookup.status.noSuchFile()) return GO_ON;
    return meet(ctx.report, Problem::notFound, lookup.status.about(name), {name});
  }
  if (Outcome judged = judgeStep(ctx, ctx.dupe, lookup.identity); judged.ends) return judged;
  ctx.dupe.noteFound(lookup);
  return GO_ON;
}

// Once found, a file that leaves its name has changed: it is no missing one.
Outcome lookUpCurrentAgain(RunContext& ctx) {
  bool found = false;
  if (Outcome looked = lookUpCurrentFile(ctx, &found); looked.ends) return looked;
  return found ? GO_ON : meet(ctx.report, Problem::notFound, {ctx.options.dupeName});
}

// NAME.BAK, in the directory that holds the dupe file: a regular file (never
// a link followed) that can hold a database, and no second name of the file
// it would replace.
Outcome lookUpBackup(RunContext& ctx) {
  HeldFile& backup = ctx.backup;
  const std::string& name = backup.name();
  const platform::Chased& place = backup.place();
  const platform::Lookup lookup = platform::lookUp(place.directory, place.leaf);
  if (!lookup.found) {
    if (!lookup.status.ok()) {
      return meet(ctx.report, Problem::backupNotFound, lookup.status, {name});
    }
    return meet(ctx.report, Problem::backupNotRegular, {name});
  }
  if (Outcome judged = judgeStep(ctx, backup, lookup.identity); judged.ends) return judged;
  if (ctx.dupe.file().isOpen() && lookup.identity.sameFile(ctx.dupe.expected())) {
    return meet(ctx.report, Problem::backupSecondName, {name});
  }
  if (Outcome judged = judgeSize(ctx, name, lookup.size); judged.ends) return judged;
  backup.noteFound(lookup);
  return GO_ON;
}

// Where times are coarse: the bytes of both files, for the checks before each
// step to read again.
Outcome noteBothFiles(RunContext& ctx, bool dupeFound) {
  if (dupeFound) {
    if (Outcome read = ctx.dupe.noteWholeFile(); read.ends) return read;
  }
  return ctx.backup.noteWholeFile();
}

// The change itself, one of four ways: the copy into a missing file's place; the
// end of a restore cut off between its renames; one exchange; or, where the
// file system can't make one, the copy that takes the dupe file's place as a
// purge's output does.
Outcome changePlaces(RunContext& ctx, RestoreFacts* facts) {
  Replacement& replacement = ctx.replacement;
  SwapSteps& steps = facts->steps;
  if (!facts->dupeFound) {
    if (Outcome copied = replacement.copyIntoNewFile(ctx.backup); copied.ends) return copied;
    return replacement.putCopyInPlace(&steps);
  }
  if (facts->dead == DeadRestore::betweenRenames) return replacement.finishDeadRestore(&steps);
  bool unsupported = false;
  if (Outcome exchanged = replacement.exchange(ctx.backup, &steps, &unsupported);
      exchanged.ends || !unsupported) {
    return exchanged;
  }
  if (Outcome copied = replacement.copyIntoNewFile(ctx.backup); copied.ends) return copied;
  const Outcome swapped = replacement.swap(&steps);
  if (!swapped.ends) replacement.releaseBackup();
  return swapped;
}

}  // namespace

Outcome findFileToRestore(RunContext& ctx, RestoreFacts* facts) {
  if (Outcome found = findDirectory(ctx); found.ends) return found;
  // The backup of NAME.BAK would be itself; NAME.NEW is a purge's output.
  if (isOwnOutputOrBackup(ctx.dupe.place().leaf)) {
    return meet(ctx.report, Problem::restoreOwnBackup, {ctx.options.dupeName});
  }
  ctx.replacement.nameFiles();
  return lookUpCurrentFile(ctx, &facts->dupeFound);
}

Outcome openFileToRestore(RunContext& ctx) {
  if (Outcome opened = openHeldFile(ctx, ctx.dupe, lookUpCurrentAgain); opened.ends) {
    return opened;
  }
  ctx.restoreGuard.holdsDupe(true);
  return GO_ON;
}

Outcome settleBeforeRestore(RunContext& ctx, RestoreFacts* facts) {
  Replacement& replacement = ctx.replacement;
  if (Outcome found = replacement.findDeadRestore(&facts->dead); found.ends) return found;
  if (facts->dead != DeadRestore::none) ctx.report.restoreFinishing(replacement.dupeFile());
  return ctx.options.dryRun ? GO_ON : replacement.settleDeadRestore(facts->dead);
}

Outcome findBackup(RunContext& ctx, const RestoreFacts&) {
  ctx.backup.placeBeside(ctx.dupe, ctx.replacement.backupLeaf());
  if (Outcome found = lookUpBackup(ctx); found.ends) return found;
  if (Outcome opened = openHeldFile(ctx, ctx.backup, lookUpBackup); opened.ends) return opened;
  ctx.restoreGuard.holdsBackup(true);
  if (Outcome judged = judgeSize(ctx, ctx.backup.name(), ctx.backup.expected().size); judged.ends) {
    return judged;
  }
  return GO_ON;
}

Outcome restoreBackup(RunContext& ctx, RestoreFacts* facts) {
  const Replacement& replacement = ctx.replacement;
  Change restored{Change::restored, ctx.options.dryRun, replacement.dupeFile(),
                  replacement.backupName()};
  restored.copy = !facts->dupeFound;
  if (ctx.options.dryRun) {
    if (Outcome foreseen = foreseeRestore(ctx, facts->dupeFound); foreseen.ends) return foreseen;
    ctx.report.changed(restored);
    return GO_ON;
  }
  if (Outcome writing = ctx.restoreGuard.confirmNoWriter(); writing.ends) return writing;
  if (Outcome read = noteBothFiles(ctx, facts->dupeFound); read.ends) return read;
  // Checked before the report says what comes, so that a file changed already
  // gets today's report; then again once it has said so.
  if (Outcome ready = ctx.restoreGuard.readyToChange(Reread::no); ready.ends) return ready;
  ctx.report.restoring(replacement.backupName(), replacement.dupeFile(), restored.copy);
  const Outcome changed = changePlaces(ctx, facts);
  if (facts->steps.renamed) {
    restored.undone = facts->steps.putBack;
    ctx.report.changed(restored);
  }
  return changed;
}

Outcome reportRestored(RunContext& ctx, const RestoreFacts& facts) {
  const Sizes found = sizesOf(ctx.backup, facts.read.header, nullptr, nullptr);
  std::uint32_t used = found.directory;
  if (!ctx.options.dryRun) {
    const platform::Chased& place = ctx.dupe.place();
    const platform::Lookup lookup = platform::lookUp(place.directory, place.leaf);
    if (lookup.found) {
      used = lookup.size > MAX_BACKUP_SIZE ? UINT32_MAX : static_cast<std::uint32_t>(lookup.size);
    } else if (!lookup.status.ok()) {
      // The restore is done and durable: a lookup that fails now can't undo that.
      sayReason(lookup.status);
    }
  }
  ctx.report.finalSizes(found.computed, found.directory, used);
  return endRun(EXIT_OK);
}

}  // namespace didurivu
