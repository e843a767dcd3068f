// The phases of a maintenance run, in the order of the driver's table
// (run.cpp); each file's header says which ends a phase has.
#ifndef DIDURIVU_RUN_PHASES_H_
#define DIDURIVU_RUN_PHASES_H_

#include <cstdint>
#include <optional>

#include "run/facts.h"
#include "run/run_context.h"

namespace didurivu {

/// Gives ctx.dupe its place.
Outcome findDupeFile(RunContext& ctx);
/// Takes the place; gives ctx.dupe the file, open and locked.
Outcome openDupeFile(RunContext& ctx);
Outcome checkHeader(RunContext& ctx, HeaderRead* read);
/// Gives ctx.replacement its names and its new file, and the purge's facts,
/// its sink the one the scan feeds.
Outcome setUpPurge(RunContext& ctx, const HeaderRead& read, std::optional<PurgeFacts>* purge);
/// Every whole record, to `sink` where there is one.
Outcome scanRecords(RunContext& ctx, const HeaderRead& read, RecordSink* sink, ScanResult* scan);
Outcome finishPurge(RunContext& ctx, PurgeSink& sink, PurgeTally* tally);
Outcome swapInPurgeOutput(RunContext& ctx, const PurgeTally& tally, SwapResult* swap);
/// Always ends the run.
Outcome reconcileSizes(RunContext& ctx, const Sizes& sizes);

/// Ends the run: a file of `length` bytes holds no whole header.
Outcome shorterThanItsHeader(RunContext& ctx, std::uint64_t length);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_PHASES_H_
