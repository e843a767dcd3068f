// The driver: banner, command line, then the phases in their fixed order. Each
// phase ends the run itself on failure; reconcileSizes ends every other run.
#include <cstdio>
#include <new>

#include "run/run_context.h"

namespace didurivu {

void runMaintenance(int argc, char** argv) {
  RunContext ctx;
  ctx.consoleOutput = platform::isConsole(stdout);
  say(ctx, "ORV dupe file maintenance for ORV v1.31\n\n");
  bool valid = false;
  try {
    valid = parseCommandLine(argc, argv, ctx);
  } catch (const std::bad_alloc&) {
    say(ctx, "unable to get memory for the delete list.\n");
    endRun(1);
  }
  if (!valid) {
    printUsage(ctx);
    endRun(0);
  }
  checkHeader(ctx);
  prepareScan(ctx);
  if (ctx.purge) setUpPurge(ctx);
  scanRecords(ctx);
  if (ctx.purge) finishPurge(ctx);
  reconcileSizes(ctx);
}

}  // namespace didurivu
