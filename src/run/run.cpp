// The driver: banner, command line, then the phases in their fixed order, each of
// which either lets the run go on or ends it with a status:
//   - the usage text (status 0) for words that make no valid run;
//   - checkHeader: no such file, can't open, in use by another run, a read error,
//     foreign version, damaged header (1); a truncate-only run on an intact file (0);
//   - setUpPurge, scanRecords, finishPurge: a purge output that can't be created
//     or written, a read error, a header rewrite that fails, a swap that can't be
//     completed, a dupe file that changed under the run (1);
//   - reconcileSizes ends every run that gets that far.
// A failed step that leaves a purge output behind has it removed here, last.
#include <cstdio>
#include <new>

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
    {checkHeader, always}, {prepareScan, always},  {setUpPurge, purging},
    {scanRecords, always}, {finishPurge, purging}, {reconcileSizes, always},
};

Outcome runPhases(RunContext& ctx) {
  for (const Phase& phase : PHASES) {
    if (!phase.applies(ctx.options)) continue;
    if (Outcome outcome = phase.run(ctx); outcome.ends) return outcome;
  }
  return endRun(0);  // not reached: reconcileSizes ends every run
}

}  // namespace

Outcome failRun(const std::string& message) {
  say("\n%s\n", message.c_str());
  return Outcome{true, 1, true};
}

int runMaintenance(int argc, char** argv) {
  platform::ignoreFileSizeLimitSignal();
  startReport();
  say("ORV dupe file maintenance for ORV v1.31\n\n");
  std::optional<Options> options;
  try {
    options = parseCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
    say("unable to get memory for the delete list.\n");
    return 1;
  }
  if (!options) {
    printUsage();
    return 0;
  }
  RunContext ctx(*options);
  const Outcome outcome = runPhases(ctx);
  if (outcome.discardPurgeOutput) discardPurgeOutput(ctx);
  return outcome.status;
}

}  // namespace didurivu
