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
/// The part of it that finds the directory alone: the way to it walked and
/// judged, and where root runs, who may write there.
Outcome findDirectory(RunContext& ctx);
/// Takes the place; gives ctx.dupe the file, open and locked.
Outcome openDupeFile(RunContext& ctx);
/// The same for `held`, found and looked up, whose name another run may change
/// meanwhile: where it does, the file under it is looked up again through
/// `lookUpAgain` and opened once more.
Outcome openHeldFile(RunContext& ctx, HeldFile& held, Outcome (*lookUpAgain)(RunContext&));
Outcome checkHeader(RunContext& ctx, HeaderRead* read);
/// The header check of `held` (the dupe file, or a restore's backup), its
/// messages naming it, without the truncate-only bypass.
Outcome checkHeaderOf(RunContext& ctx, const HeldFile& held, HeaderRead* read);
/// Gives ctx.replacement its names and its new file, and the purge's facts,
/// its sink the one the scan feeds.
Outcome setUpPurge(RunContext& ctx, const HeaderRead& read, std::optional<PurgeFacts>* purge);
/// Every whole record, to `sink` where there is one.
Outcome scanRecords(RunContext& ctx, const HeaderRead& read, RecordSink* sink, ScanResult* scan);
Outcome finishPurge(RunContext& ctx, PurgeSink& sink, PurgeTally* tally);
Outcome swapInPurgeOutput(RunContext& ctx, const PurgeTally& tally, SwapResult* swap);
/// Always ends the run.
Outcome reconcileSizes(RunContext& ctx, const Sizes& sizes);

// A restore's own path (restore.cpp), in its order.
/// Gives ctx.dupe its place, and where a file stands there its lookup.
Outcome findFileToRestore(RunContext& ctx, RestoreFacts* facts);
/// Takes the file found; gives ctx.dupe the file, open and locked.
Outcome openFileToRestore(RunContext& ctx);
/// What dead runs left: the line that a dead restore is finished now, and
/// (but in a dry run) what is to be settled before the backup is looked at.
Outcome settleBeforeRestore(RunContext& ctx, RestoreFacts* facts);
/// Gives ctx.backup its place beside the dupe file, its lookup, open and locked.
Outcome findBackup(RunContext& ctx, const RestoreFacts& facts);
/// NAME.BAK and the dupe file change places, or the backup's copy takes a
/// missing file's place; a dry run checks instead what that needs.
Outcome restoreBackup(RunContext& ctx, RestoreFacts* facts);
/// The size of the file now in place. Always ends the run.
Outcome reportRestored(RunContext& ctx, const RestoreFacts& facts);

/// The last step of the way, into what `held`'s name holds now, `entry`: ends
/// the run where another user could have laid it.
Outcome judgeStep(RunContext& ctx, const HeldFile& held, const platform::FileIdentity& entry);
/// Ends the run: the file `name`, of `length` bytes, holds no whole header.
Outcome shorterThanItsHeader(RunContext& ctx, const std::string& name, std::uint64_t length);
/// Ends the run where a file of `size` bytes can't be a database: wider than
/// any the format reaches, or without a whole header.
Outcome judgeSize(RunContext& ctx, const std::string& name, std::uint64_t size);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_PHASES_H_
