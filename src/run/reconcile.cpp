// Size reconciliation: reports the final sizes, refuses to act when the records
// don't add up to the header, and cuts surplus bytes only when asked to. It ends
// every run that gets this far: with status 1 when the sizes disagree, the
// backup is a second name of the file or the file can't be cut, else 0.
#include "platform/file.h"
#include "report/report.h"
#include "run/facts.h"
#include "run/held_file.h"
#include "run/names.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

Outcome reconcileSizes(RunContext& ctx, const Sizes& sizes) {
  ctx.report.finalSizes(sizes.computed, sizes.directory, sizes.used);
  if (sizes.computed != sizes.used) {
    return meet(ctx.report, Problem::sizesDisagree, {sizes.computed, sizes.used});
  }
  if (sizes.used == sizes.directory) return endRun(EXIT_OK);

  ctx.report.problem(Problem::surplusBytes, {sizes.used, sizes.directory});
  if (!ctx.options.truncate) return meet(ctx.report, Problem::truncationNotEnabled);
  const std::string& name = ctx.options.dupeName;
  const Change cut{Change::truncated, ctx.options.dryRun, name, "", sizes.directory, sizes.used};
  if (Outcome second = ctx.dupe.confirmBackupIsNoSecondName(); second.ends) return second;
  if (ctx.options.dryRun) {
    // As the real truncation would, which settles what dead runs left first.
    if (Outcome interrupted = ctx.replacement.confirmNoInterruptedRestore(); interrupted.ends) {
      return interrupted;
    }
    ctx.report.changed(cut);
    return endRun(EXIT_OK);
  }
  if (Outcome settled = ctx.replacement.settleDeadSwap(ctx.options.purge); settled.ends) {
    return settled;
  }
  // The bytes are read again under the write lease, right before the change.
  if (Outcome ready = ctx.dupe.readyToChange(Reread::no); ready.ends) return ready;
  platform::Status status;
  if (Outcome held = ctx.dupe.holdForChangeInPlace(&status); held.ends) return held;
  if (!status.ok()) return meet(ctx.report, Problem::cannotReopenForTruncate, status);
  // Once the length has changed there is nothing to undo; synced, so that a
  // truncation reported done survives a power cut (one before the sync leaves
  // the surplus, which the next run cuts again).
  const platform::FileHandle& file = ctx.dupe.file();
  status = platform::setLength(file, sizes.used);
  if (status.ok()) status = platform::syncFile(file);
  // Nothing follows that needs the file held read-only again.
  ctx.dupe.releaseLease();
  if (!status.ok()) return meet(ctx.report, Problem::truncateFailed, status);
  ctx.report.changed(cut);
  return endRun(EXIT_OK);
}

}  // namespace didurivu
