// The names a run gives the files beside the dupe file, in its directory:
// NAME.BAK and NAME.NEW, its extension replaced, and the names of its own
// that it adds a suffix to.
#ifndef DIDURIVU_RUN_NAMES_H_
#define DIDURIVU_RUN_NAMES_H_

#include <string>

#include "run/run_context.h"

namespace didurivu {

/// The dupe file's `leaf` with its extension replaced by ".BAK" and ".NEW".
std::string backupLeaf(const std::string& leaf);
std::string outputLeaf(const std::string& leaf);

/// Goes on unless NAME.BAK is a second name of the dupe file (a hard link, say
/// from a run killed in its swap): a change in place would change that backup
/// too.
Outcome confirmBackupIsNoSecondName(RunContext& ctx);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_NAMES_H_
