// What the phases of one maintenance run share: the words, the report, the
// dupe file as the run holds it (held_file.h) and its replacement, a purge's
// output and backup (replacement.h), which the driver cleans up whatever ended
// the run. What a phase finds it returns as a fact of its own (facts.h), which
// the driver hands to the phases that take it; a phase leaves the run with an
// outcome (outcome.h). Only the driver ends the run; no phase exits the process.
#ifndef DIDURIVU_RUN_RUN_CONTEXT_H_
#define DIDURIVU_RUN_RUN_CONTEXT_H_

#include "report/report.h"
#include "run/held_file.h"
#include "run/options.h"
#include "run/outcome.h"
#include "run/replacement.h"

namespace didurivu {

struct RunContext {
  RunContext(const Options& parsed, Report& out)
      : dupe(parsed.dupeName, out), options(parsed), report(out), replacement(dupe, dupe, out) {}

  HeldFile dupe;  // first, for its checksum's alignment
  const Options& options;
  Report& report;
  Replacement replacement;  // guarded by the held file itself
};

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RUN_CONTEXT_H_
