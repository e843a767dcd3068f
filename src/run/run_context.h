// What the phases of one maintenance run share: the words, the report, the
// dupe file as the run holds it (held_file.h), a restore's backup beside it,
// and its replacement, a purge's output and backup or a restore's copies
// (replacement.h), which the driver cleans up whatever ended the run. What a phase finds it returns
// as a fact of its own (facts.h), which the driver hands to the phases that take it; a phase leaves
// the run with an outcome (outcome.h). Only the driver ends the run; no phase exits the process.
#ifndef DIDURIVU_RUN_RUN_CONTEXT_H_
#define DIDURIVU_RUN_RUN_CONTEXT_H_

#include "report/report.h"
#include "run/held_file.h"
#include "run/options.h"
#include "run/outcome.h"
#include "run/replacement.h"
#include "run/restore_guard.h"

namespace didurivu {

struct RunContext {
  RunContext(const Options& parsed, Report& out)
      : dupe(parsed.dupeName, out),
        backup("", out),
        options(parsed),
        report(out),
        restoreGuard(dupe, backup),
        replacement(dupe, parsed.restore ? static_cast<SwapGuard&>(restoreGuard) : dupe, out,
                    parsed.restore ? ReplacementKind::restore : ReplacementKind::purge) {}

  HeldFile dupe;    // first, for its checksum's alignment
  HeldFile backup;  // a restore's NAME.BAK, held beside it
  const Options& options;
  Report& report;
  RestoreGuard restoreGuard;  // a restore's: both files' checks
  Replacement replacement;    // guarded by the held file itself, or for a restore by both
};

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RUN_CONTEXT_H_
