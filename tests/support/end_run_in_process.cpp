/*
 * Hands a run's exit status to whoever catches it, output flushed first.
 */
#include "support/end_run_in_process.h"

#include <cstdio>

#include "run/run_context.h"

namespace didurivu {

void endRun(int status) {
  // A throw, unlike exit(), leaves stdout's buffer unwritten.
  std::fflush(stdout);
  throw testing::RunEnded{status};
}

}  // namespace didurivu
