// What a dry purge checks in place of the writes it leaves out, so that it
// ends where the real purge would stop, with status 1: each check is asked of
// the system without writing, and where it fails the run ends with one line.
#ifndef DIDURIVU_RUN_DRY_PURGE_H_
#define DIDURIVU_RUN_DRY_PURGE_H_

#include "run/facts.h"
#include "run/run_context.h"

namespace didurivu {

/// Where the real purge creates its output (ctx.replacement named): that this user
/// may create, rename and remove the names the purge changes in the directory,
/// that none of the purge's own names is in the way, and that the copy can
/// be given the dupe file's owner and group.
Outcome foreseeSetUp(RunContext& ctx);
/// Where the real purge would swap: that the file system has room for the
/// output, and for a copy of the dupe file as the backup where it has no hard
/// links.
Outcome foreseeRoom(RunContext& ctx, const PurgeTally& tally);
/// Where the real restore would change the files (ctx.replacement named, the
/// backup held, the dupe file too where `dupeFound`): the same checks, for the
/// restore's names and for the copies it makes where the file system can't
/// exchange two names (or the dupe file is missing): that they can be given
/// their files' owners, and that there is room for them.
Outcome foreseeRestore(RunContext& ctx, bool dupeFound);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_DRY_PURGE_H_
