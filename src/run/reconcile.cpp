// Size reconciliation: reports the final sizes, refuses to act when the records
// don't add up to the header, and cuts surplus bytes only when asked to.
#include "run/run_context.h"

namespace didurivu {

void reconcileSizes(RunContext& ctx) {
  const auto computed = static_cast<unsigned long>(ctx.computedSize);
  const auto directory = static_cast<unsigned long>(ctx.directorySize);
  const auto used = static_cast<unsigned long>(ctx.usedSize);
  say(ctx, "\n");
  if (ctx.list) {
    say(ctx, "computed file size ...... %lu\n", computed);
    say(ctx, "directory file size ..... %lu\n", directory);
  }
  say(ctx, "actual used file size ... %lu\n", used);
  if (computed != used) {
    say(ctx, "\ncomputed file size (%lu) and space used (%lu) disagree! no action.\n", computed,
        used);
    endRun(1);
  }
  if (used != directory) {
    say(ctx, "\nactual used file size (%lu) and directory file size (%lu) disagree!\n", used,
        directory);
    if (!ctx.truncate) {
      say(ctx, "truncation is not enabled. exit with no action.\n");
      endRun(0);
    }
    ctx.truncationHandle = platform::openFile(ctx.dupeName, platform::OpenMode::update);
    if (!ctx.truncationHandle.isOpen()) {
      say(ctx, "can't re-open filefor truncate.\n");
      endRun(1);
    }
    if (!platform::setLength(ctx.truncationHandle, ctx.usedSize)) {
      say(ctx, "file truncate failed.\n");
      endRun(1);
    }
    say(ctx, "file (%s) truncated from %lu to %lu\n", ctx.dupeName.c_str(), directory, used);
  }
  endRun(0);
}

}  // namespace didurivu
