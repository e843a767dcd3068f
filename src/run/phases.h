// The phases of a maintenance run, in the order of the driver's table
// (run.cpp); each file's header says which ends a phase has.
#ifndef DIDURIVU_RUN_PHASES_H_
#define DIDURIVU_RUN_PHASES_H_

#include <cstdint>

#include "db/dupe_format.h"
#include "run/run_context.h"

namespace didurivu {

Outcome findDupeFile(RunContext& ctx);
/// Ends the run: a file of `length` bytes holds no whole header.
Outcome shorterThanItsHeader(RunContext& ctx, std::uint64_t length);
/// The lookup itself, in the directory found (openDupeFile's retries too).
Outcome lookUpDupeFile(RunContext& ctx);
Outcome openDupeFile(RunContext& ctx);
Outcome checkHeader(RunContext& ctx);
Outcome setUpPurge(RunContext& ctx);
Outcome scanRecords(RunContext& ctx);
/// The purge's step for record `index`, whole in `bytes` and decoded as `record`.
Outcome purgeRecord(RunContext& ctx, std::uint16_t index, const AreaRecord& record,
                    const std::uint8_t* bytes);
Outcome finishPurge(RunContext& ctx);
Outcome swapInPurgeOutput(RunContext& ctx);
/// Removes the backup's new name if the run still holds it (a failed or
/// interrupted swap), so that the dupe file keeps no second name.
void discardBackup(RunContext& ctx);
/// Always ends the run.
Outcome reconcileSizes(RunContext& ctx);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_PHASES_H_
