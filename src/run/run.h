// The driver of one maintenance run: the phases of its table, in order, and
// the clean-up that follows whatever ended it.
#ifndef DIDURIVU_RUN_RUN_H_
#define DIDURIVU_RUN_RUN_H_

#include "report/report.h"
#include "run/options.h"

namespace didurivu {

/// Runs the maintenance that `options` asks for, telling `report`; returns the
/// exit status. The report has begun, and is ended by the caller.
int maintain(const Options& options, Report& report);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RUN_H_
