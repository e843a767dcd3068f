// Size reconciliation: reports the final sizes, refuses to act when the records
// don't add up to the header, and cuts surplus bytes only when asked to. It ends
// every run that gets this far: with status 1 when the sizes disagree or the
// file can't be cut, else 0.
#include "platform/file_system.h"
#include "report/report.h"
#include "run/guards.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

Outcome reconcileSizes(RunContext& ctx) {
  const auto computed = static_cast<unsigned long>(ctx.computedSize);
  const auto directory = static_cast<unsigned long>(ctx.directorySize);
  const auto used = static_cast<unsigned long>(ctx.usedSize);
  ctx.report.finalSizes(ctx.computedSize, ctx.directorySize, ctx.usedSize);
  if (computed != used) {
    ctx.report.say("\ncomputed file size (%lu) and space used (%lu) disagree! no action.\n",
                   computed, used);
    return endRun(EXIT_ERROR);
  }
  if (used == directory) return endRun(EXIT_OK);

  ctx.report.say("\nactual used file size (%lu) and directory file size (%lu) disagree!\n", used,
                 directory);
  if (!ctx.options.truncate) {
    ctx.report.say("truncation is not enabled. exit with no action.\n");
    return endRun(EXIT_OK);
  }
  const std::string& name = ctx.options.dupeName;
  const Change cut{Change::truncated, ctx.options.dryRun, name, "", directory, used};
  if (ctx.options.dryRun) {
    ctx.report.changed(cut);
    return endRun(EXIT_OK);
  }
  if (Outcome removed = removeDeadBackupLink(ctx); removed.ends) return removed;
  if (Outcome ready = readyToChange(ctx, Reread::ifTimesAreCoarse); ready.ends) return ready;
  platform::FileHandle file;
  platform::Status status;
  if (Outcome changed = reopenForUpdate(ctx, &file, &status); changed.ends) return changed;
  if (!status.ok()) {
    // The original's message, kept byte for byte (missing blank included): scripts match it.
    ctx.report.say("can't re-open filefor truncate.\n");
    sayReason(status);
    return endRun(EXIT_ERROR);
  }
  // Once the length has changed there is nothing to undo; synced, so that a
  // truncation reported done survives a power cut (one before the sync leaves
  // the surplus, which the next run cuts again).
  status = platform::setLength(file, ctx.usedSize);
  if (status.ok()) status = platform::syncFile(file);
  if (!status.ok()) {
    ctx.report.say("file truncate failed.\n");
    sayReason(status);
    return endRun(EXIT_ERROR);
  }
  ctx.report.changed(cut);
  return endRun(EXIT_OK);
}

}  // namespace didurivu
