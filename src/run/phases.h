// The phases of a maintenance run, in the order of the driver's table
// (run.cpp); each file's header says which ends a phase has.
#ifndef DIDURIVU_RUN_PHASES_H_
#define DIDURIVU_RUN_PHASES_H_

#include "run/facts.h"
#include "run/run_context.h"

namespace didurivu {

/// Gives ctx.dupe its place.
Outcome findDupeFile(RunContext& ctx);
/// Takes the place; gives ctx.dupe the file, open and locked.
Outcome openDupeFile(RunContext& ctx);
Outcome checkHeader(RunContext& ctx, HeaderRead* read);
/// Gives ctx.purge, and the sink the scan feeds.
Outcome setUpPurge(RunContext& ctx, const HeaderRead& read, PurgeSink* sink);
/// Every whole record, to `sink` where there is one.
Outcome scanRecords(RunContext& ctx, const HeaderRead& read, RecordSink* sink, ScanResult* scan);
Outcome finishPurge(RunContext& ctx, PurgeSink& sink, PurgeTally* tally);
Outcome swapInPurgeOutput(RunContext& ctx, const PurgeTally& tally, SwapResult* swap);
/// Always ends the run.
Outcome reconcileSizes(RunContext& ctx, const Sizes& sizes);

/// Ends the run: a file of `length` bytes holds no whole header.
Outcome shorterThanItsHeader(RunContext& ctx, std::uint64_t length);
/// Removes the backup's new name if the run still holds it (a failed or
/// interrupted swap), so that the dupe file keeps no second name.
void discardBackup(RunContext& ctx);
/// Before a purge's swap or a change in place: what a dead run's swap left
/// beside the dupe file, if no live run holds it. A copy cut off on its way
/// (NAME.DAT.BAK.PART) is removed; NAME.DAT.BAK.NEW, if it is a second name of
/// the dupe file, is left for a purge to take over and removed before a change
/// in place (which would change it too); a copy of the dupe file's very bytes
/// (a swap that never happened) is removed; anything else is a dead run's old
/// database, and takes NAME.BAK's place, with a line that says so.
Outcome settleDeadSwap(RunContext& ctx);
/// Whether a purge of a file of this name would write its own output or backup
/// (a .NEW or .BAK file), which it refuses.
bool isOwnOutputOrBackup(const std::string& leaf);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_PHASES_H_
