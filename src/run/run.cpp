// The driver: the phases of PHASES in their order, each of which lets the run
// go on or ends it with a status (a phase's own file says which ends it has).
// The backup's and the purge output's names, still the run's own, go last,
// whatever ended the run.
#include "run/run.h"

#include <exception>
#include <string>

#include "report/name_text.h"
#include "report/report.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

bool always(const Options&) { return true; }
bool purging(const Options& options) { return options.purge; }

struct Phase {
  Outcome (*run)(RunContext&);
  bool (*applies)(const Options&);
};

constexpr Phase PHASES[] = {
    {findDupeFile, always},        // look it up: a regular file of a size the format allows
    {openDupeFile, always},        // open it and take the maintenance lock
    {checkHeader, always},         // read, report and check the header
    {setUpPurge, purging},         // create the purge output
    {scanRecords, always},         // every record: listed, counted, kept or purged
    {finishPurge, purging},        // the output completed, given the file's access, synced
    {swapInPurgeOutput, purging},  // the old file kept as the backup, the output in its place
    {reconcileSizes, always},      // the final sizes; truncation
};

Outcome runPhases(RunContext& ctx) {
  try {
    for (const Phase& phase : PHASES) {
      if (!phase.applies(ctx.options)) continue;
      if (Outcome outcome = phase.run(ctx); outcome.ends) return outcome;
    }
  } catch (const std::exception& error) {
    // The run's own names still go, as on any other failure.
    return failRun(ctx, std::string("run stopped by an internal error (") + error.what() + ").");
  }
  return endRun(EXIT_OK);  // not reached: reconcileSizes ends every run
}

// A run that ends before its purge output took the dupe file's place removes it,
// unless the name no longer holds it: then it is not this run's to remove.
Outcome discardPurgeOutput(RunContext& ctx, Outcome outcome) {
  platform::TempFile& output = ctx.purge.output;
  if (!output.isActive()) return outcome;
  platform::Status status = output.discard();
  if (status.is(platform::Status::Finding::replaced)) {
    return failRun(ctx, "purge output file (" + ctx.report.name(output.name()) +
                            ") was replaced during the run. dupe file left as it was.");
  }
  ctx.report.say("removing purge output file %s\n",
                 ctx.report.name(lowerCased(output.name())).c_str());
  if (!status.ok()) sayReason(status);
  return outcome;
}

}  // namespace

Outcome failRun(RunContext& ctx, const std::string& message) {
  ctx.report.say("\n%s\n", message.c_str());
  return endRun(EXIT_ERROR);
}

Outcome failRun(RunContext& ctx, const platform::Status& status, const std::string& message) {
  sayReason(status);
  return failRun(ctx, message);
}

int maintain(const Options& options, Report& report) {
  RunContext ctx(options, report);
  Outcome outcome = runPhases(ctx);
  discardBackup(ctx);
  return discardPurgeOutput(ctx, outcome).status;
}

}  // namespace didurivu
