#include "run/names.h"

#include "db/ascii.h"
#include "platform/file_system.h"

namespace didurivu {

std::string backupLeaf(const std::string& leaf) {
  return platform::composePath(platform::splitPath(leaf), ".BAK");
}

std::string outputLeaf(const std::string& leaf) {
  return platform::composePath(platform::splitPath(leaf), ".NEW");
}

Outcome confirmBackupIsNoSecondName(RunContext& ctx) {
  const platform::Chased& place = ctx.dupe.place;
  const std::string backup = backupLeaf(place.leaf);
  // A file named as a backup is its own backup name, a name it has only once
  // (on a file system that ignores case too).
  if (equalsIgnoringCase(backup.c_str(), place.leaf.c_str())) return GO_ON;
  platform::FileIdentity entry;
  if (!platform::identifyEntry(place.directory, backup, &entry).ok() ||
      !entry.sameFile(ctx.dupe.expected)) {
    return GO_ON;
  }
  return stop(ctx, Problem::backupSecondName, {place.directory.shown(backup)});
}

}  // namespace didurivu
