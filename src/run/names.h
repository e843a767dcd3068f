// The names a run gives the files beside the dupe file, in its directory:
// NAME.BAK and NAME.NEW, its extension replaced, and the names of its own
// that add a suffix to its whole name, cut short where the name would be too
// long for the file system.
#ifndef DIDURIVU_RUN_NAMES_H_
#define DIDURIVU_RUN_NAMES_H_

#include <cstddef>
#include <string>

#include "platform/chase.h"
#include "platform/directory.h"

namespace didurivu {

/// The dupe file's `leaf` with its extension replaced by ".BAK" and ".NEW".
std::string backupLeaf(const std::string& leaf);
std::string outputLeaf(const std::string& leaf);

/// A name of the run's own beside the dupe file: its whole `leaf` with
/// `suffix` (".BAK.NEW") added, where that fits a name in `directory`; else
/// the leaf's first bytes (whole UTF-8 characters, as many as fit), "~", the
/// low 32 bits of the XXH3-64 hash of the whole leaf as 8 lower-case hex
/// digits, and the suffix. A leaf always gets the same name, so that the next
/// run finds a dead run's; two leaves that share it (a prefix and a hash) meet
/// the identity and lock checks that any name of the run's own meets.
std::string temporaryLeaf(const platform::Directory& directory, const std::string& leaf,
                          const char* suffix);
/// The same where a name may be `limit` long (as platform::nameLength counts).
std::string temporaryLeaf(const std::string& leaf, const char* suffix, std::size_t limit);
/// Whether NAME.BAK and NAME.NEW of the dupe file fit a name in its directory.
bool backupNamesFit(const platform::Chased& place);
/// Whether a purge of a file of this name would write its own output or backup
/// (a .NEW or .BAK file), which it refuses.
bool isOwnOutputOrBackup(const std::string& leaf);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_NAMES_H_
