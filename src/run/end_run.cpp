/*
 * Flushes standard output, then ends the process.
 */
#include <cstdio>
#include <cstdlib>

#include "run/run_context.h"

namespace didurivu {

void endRun(int status) {
  std::fflush(stdout);
  // Exits without unwinding: callers' local objects are never destroyed.
  std::exit(status);
}

}  // namespace didurivu
