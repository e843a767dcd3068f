// The swap: the purge output takes the dupe file's place and the old file is
// kept as the backup, in the replacement's states (replacement.h); then the
// report says what was done and what stands now, after any undoing. A dry run
// checks instead that the swap would find room. Any failure ends the run with
// status 1.
#include <cstdint>
#include <optional>

#include "platform/chase.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/locks.h"
#include "platform/path.h"
#include "platform/status.h"
#include "platform/temp_file.h"
#include "report/report.h"
#include "run/dry_purge.h"
#include "run/facts.h"
#include "run/phases.h"
#include "run/replacement.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

// What the directory says of the file now in the dupe file's place. Where that
// is the run's own copy, `written` bytes long: the mail processor may write it
// as soon as the run lets go, which changes nothing of what the purge did.
std::optional<std::uint32_t> newFileSize(const HeldFile& dupe, const Replacement& replacement,
                                         std::uint32_t written) {
  const platform::Lookup lookup = platform::lookUp(dupe.place().directory, dupe.place().leaf);
  if (lookup.found && lookup.identity.sameFile(replacement.newFileIdentity())) return written;
  if (lookup.found) {
    // Never mistake a file of 4 GiB or more for a short one; no computed size is that big.
    return lookup.size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(lookup.size);
  }
  // The swap is done and durable: the file there is the copy this run wrote. A
  // lookup that fails now can't undo that.
  if (!lookup.status.ok()) sayReason(lookup.status);
  return std::nullopt;
}

// What was done, and what stands now, after any undoing.
void reportSwap(Report& report, const Replacement& replacement, const SwapSteps& steps) {
  const std::string& dupeFile = replacement.dupeFile();
  if (steps.renamed) {
    Change replaced{Change::outputInPlace, false, dupeFile, replacement.newFileName()};
    replaced.undone = steps.putBack;
    report.changed(replaced);
  }
  if (steps.putBack) {
    report.changed({Change::oldPutBack, false, dupeFile, replacement.backupOnItsWay()});
  }
  if (!replacement.backupOnItsWay().empty()) {
    Change kept{Change::backupKept, false, dupeFile, replacement.backupName()};
    kept.undone = !replacement.backupInPlace();
    report.changed(kept);
  }
}

}  // namespace

Outcome swapInPurgeOutput(RunContext& ctx, const PurgeTally& tally, SwapResult* swap) {
  Replacement& replacement = ctx.replacement;
  swap->areaCount = tally.kept;
  if (ctx.options.dryRun) {
    if (Outcome room = foreseeRoom(ctx, tally); room.ends) return room;
    const std::string& dupeFile = replacement.dupeFile();
    ctx.report.changed({Change::outputInPlace, true, dupeFile, replacement.newFileName()});
    ctx.report.changed({Change::backupKept, true, dupeFile, replacement.backupName()});
    return GO_ON;
  }
  SwapSteps steps;
  const Outcome swapped = replacement.swap(&steps);
  reportSwap(ctx.report, replacement, steps);
  if (swapped.ends) return swapped;
  replacement.releaseBackup();
  swap->directorySize = newFileSize(ctx.dupe, replacement, tally.outputSize);
  return GO_ON;
}

}  // namespace didurivu
