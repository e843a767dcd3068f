// The dry purge's checks. They foresee the failures that depend on this user
// and this directory alone; a failure of the disk itself, or a change that
// another program makes meanwhile, only the real run can meet.
#include "run/dry_purge.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/chase.h"
#include "platform/directory.h"
#include "platform/space.h"
#include "platform/temp_file.h"
#include "report/report.h"

namespace didurivu {

namespace {

std::uint64_t roundedUp(std::uint64_t bytes, std::uint64_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

Outcome foreseeSetUp(RunContext& ctx) {
  const platform::Chased& place = ctx.dupe.place();
  const platform::Directory& directory = place.directory;
  const Replacement& replacement = ctx.replacement;
  const std::string& dupeFile = replacement.dupeFile();
  platform::Status status = platform::mayChangeEntriesIn(directory);
  if (!status.ok()) return meet(ctx.report, Problem::dryRunCannotCreate, status, {dupeFile});
  // The entries the purge removes or renames over, which a sticky directory
  // leaves to their owners: the dupe file, NAME.BAK, and any leftover of a
  // dead run at the purge's own names.
  std::vector<platform::FileIdentity> replaced{ctx.dupe.expected()};
  platform::FileIdentity backup;
  if (platform::identifyEntry(directory, replacement.backupLeaf(), &backup).ok()) {
    if (backup.directory)
      return meet(ctx.report, Problem::dryRunNameInTheWay, {replacement.backupName()});
    replaced.push_back(backup);
  }
  for (const std::string& leaf : replacement.temporaryLeaves()) {
    std::optional<platform::FileIdentity> leftover;
    status = platform::probeLeftover(directory, leaf, &leftover);
    if (!status.ok()) return meet(ctx.report, Problem::dryRunNameInTheWay, {directory.shown(leaf)});
    if (leftover) replaced.push_back(*leftover);
  }
  for (const platform::FileIdentity& entry : replaced) {
    if (!platform::mayRemoveEntry(directory, entry)) {
      return meet(ctx.report, Problem::dryRunCannotCreate, {dupeFile});
    }
  }
  if (!platform::canGiveOwner(directory, ctx.dupe.expected())) {
    return meet(ctx.report, Problem::dryRunOwnerNotGiven);
  }
  return GO_ON;
}

Outcome foreseeRoom(RunContext& ctx, const PurgeTally& tally) {
  const platform::Room room = platform::roomIn(ctx.dupe.place().directory);
  if (!room.known) return GO_ON;
  std::uint64_t needed = roundedUp(tally.outputSize, room.unit);
  if (!room.hardLinks) needed += roundedUp(ctx.dupe.expected().size, room.unit);
  if (room.available >= needed) return GO_ON;
  return meet(ctx.report, Problem::dryRunNoRoom, {room.available, needed});
}

}  // namespace didurivu
