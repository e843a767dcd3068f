// Size reconciliation: reports the final sizes, refuses to act when the records
// don't add up to the header, and cuts surplus bytes only when asked to.
#include "run/run_context.h"

namespace didurivu {

Outcome reconcileSizes(RunContext& ctx) {
  const auto computed = static_cast<unsigned long>(ctx.computedSize);
  const auto directory = static_cast<unsigned long>(ctx.directorySize);
  const auto used = static_cast<unsigned long>(ctx.usedSize);
  say("\n");
  if (ctx.options.list) {
    say("computed file size ...... %lu\n", computed);
    say("directory file size ..... %lu\n", directory);
  }
  say("actual used file size ... %lu\n", used);
  if (computed != used) {
    say("\ncomputed file size (%lu) and space used (%lu) disagree! no action.\n", computed, used);
    return endRun(1);
  }
  if (used == directory) return endRun(0);

  say("\nactual used file size (%lu) and directory file size (%lu) disagree!\n", used, directory);
  if (!ctx.options.truncate) {
    say("truncation is not enabled. exit with no action.\n");
    return endRun(0);
  }
  const std::string& name = ctx.options.dupeName;
  if (ctx.options.dryRun) {
    say("dry run: file (%s) would be truncated from %lu to %lu\n", shown(name).c_str(), directory,
        used);
    return endRun(0);
  }
  platform::FileHandle file;
  platform::Status status = platform::openFile(name, platform::OpenMode::update, &file);
  if (!status.ok()) {
    say("can't re-open filefor truncate.\n");
    sayReason(name, status);
    return endRun(1);
  }
  if (Outcome changed = confirmUnchanged(ctx, file); changed.ends) return changed;
  // Once the length has changed there is nothing to undo: a power cut before it
  // reaches the disk leaves the surplus, which the next run cuts again.
  status = platform::setLength(file, ctx.usedSize);
  if (!status.ok()) {
    say("file truncate failed.\n");
    sayReason(name, status);
    return endRun(1);
  }
  say("file (%s) truncated from %lu to %lu\n", shown(name).c_str(), directory, used);
  return endRun(0);
}

}  // namespace didurivu
