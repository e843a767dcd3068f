// How a phase, a guard or a step of the replacement leaves the run: it goes
// on, or it ends with an exit status. A problem of the table decides which by
// its row; only the driver ends the run, and no phase exits the process.
#ifndef DIDURIVU_RUN_OUTCOME_H_
#define DIDURIVU_RUN_OUTCOME_H_

#include "platform/status.h"
#include "report/exit_status.h"
#include "report/problems.h"
#include "report/report.h"

namespace didurivu {

/// How a step leaves the run.
struct Outcome {
  bool ends = false;     // false: the next step follows
  int status = EXIT_OK;  // the exit status, when the run ends
};
inline constexpr Outcome GO_ON{};
constexpr Outcome endRun(int status) { return Outcome{true, status}; }

/// Tells `report` of `problem` (with the system's `reason` where there is one)
/// and returns the outcome its row gives: the run goes on after a problem whose
/// status is RUN_GOES_ON, and ends with the row's status after any other.
inline Outcome meet(Report& report, Problem problem, const platform::Status& reason,
                    MessageValues values = {}) {
  report.problem(problem, reason, values);
  const int status = problemRow(problem).status;
  return status == RUN_GOES_ON ? GO_ON : endRun(status);
}
inline Outcome meet(Report& report, Problem problem, MessageValues values = {}) {
  return meet(report, problem, platform::Status(), values);
}

}  // namespace didurivu

#endif  // DIDURIVU_RUN_OUTCOME_H_
