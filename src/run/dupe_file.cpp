// The dupe file itself: open for reading and locked for the whole run, so that
// two maintenance runs never work on it at once. The mail processor does not
// take the lock, so every write to the dupe file or to its name (the header
// rewrite, the swap, the truncation) first makes sure that the file is still as
// this run read it; a file changed in between is left as it is.
#include "run/run_context.h"

namespace didurivu {

namespace {

Outcome changedDuringRun(const RunContext& ctx) {
  return failRun("dupe file (" + shown(ctx.options.dupeName) +
                 ") changed during the run. no action.");
}

Outcome confirmState(const RunContext& ctx, const platform::FileIdentity& now,
                     const platform::Status& status, const std::string& file) {
  if (!status.ok()) {
    sayReason(file, status);
    return changedDuringRun(ctx);
  }
  return now == ctx.dupeState ? GO_ON : changedDuringRun(ctx);
}

}  // namespace

Outcome openDupeFile(RunContext& ctx) {
  const std::string& name = ctx.options.dupeName;
  platform::FileHandle& file = ctx.dupe.file;
  platform::Status status = platform::openFile(name, platform::OpenMode::read, &file);
  if (!status.ok()) {
    say("can't open file (%s)\n", shown(name).c_str());
    sayReason(name, status);
    return endRun(1);
  }
  bool inUse = false;
  // A dry run writes nothing, so other dry runs may read beside it.
  status = platform::lockAgainstOtherRuns(file, !ctx.options.dryRun, &inUse);
  if (inUse) {
    say("dupe file (%s) is in use by another maintenance run. no action.\n", shown(name).c_str());
    return endRun(1);
  }
  if (!status.ok()) {
    say("can't lock dupe file (%s). no action.\n", shown(name).c_str());
    sayReason(name, status);
    return endRun(1);
  }
  status = platform::identify(file, &ctx.dupeState);
  if (!status.ok()) {
    say("can't open file (%s)\n", shown(name).c_str());
    sayReason(name, status);
    return endRun(1);
  }
  return GO_ON;
}

Outcome confirmUnchanged(const RunContext& ctx, const platform::FileHandle& file) {
  platform::FileIdentity now;
  platform::Status status = platform::identify(file, &now);
  return confirmState(ctx, now, status, ctx.options.dupeName);
}

Outcome confirmUnchanged(const RunContext& ctx, const std::string& name) {
  platform::FileIdentity now;
  platform::Status status = platform::identifyName(name, &now);
  return confirmState(ctx, now, status, name);
}

platform::Status rememberState(RunContext& ctx) {
  return platform::identify(ctx.dupe.file, &ctx.dupeState);
}

}  // namespace didurivu
