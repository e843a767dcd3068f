// The driver: banner, command line, then the phases in their fixed order. Each
// phase ends the run itself on failure; reconcileSizes ends every other run.
#include <cstdio>

#include "run/run_context.h"

namespace didurivu {

void runMaintenance(int argc, char** argv) {
  RunContext ctx;
  ctx.consoleOutput = platform::isConsole(stdout);
  say(ctx, "ORV dupe file maintenance for ORV v1.31\n\n");
  if (!parseCommandLine(argc, argv, ctx)) {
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
