// The dry purge's checks, and a dry restore's, which are the same with the
// restore's names and copies. They foresee the failures that depend on this
// user and this directory alone; a failure of the disk itself, or a change
// that another program makes meanwhile, only the real run can meet.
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

// The lines that say the real run would fail, a purge's or a restore's.
struct WouldFail {
  Problem cannotCreate;
  Problem nameInTheWay;
  Problem ownerNotGiven;
  Problem noRoom;
};
constexpr WouldFail PURGE_WOULD_FAIL{Problem::dryRunCannotCreate, Problem::dryRunNameInTheWay,
                                     Problem::dryRunOwnerNotGiven, Problem::dryRunNoRoom};
constexpr WouldFail RESTORE_WOULD_FAIL{Problem::dryRestoreCannotCreate,
                                       Problem::dryRestoreNameInTheWay,
                                       Problem::dryRestoreOwnerNotGiven, Problem::dryRestoreNoRoom};

std::uint64_t roundedUp(std::uint64_t bytes, std::uint64_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// That this user may create, rename and remove entries in the directory, and
// in a sticky one replace the entries `replaced` (the dupe file, where there
// is one), NAME.BAK and every leftover of a dead run at the run's own names
// `leaves`, none of which may be in the way.
Outcome foreseeEntries(RunContext& ctx, const WouldFail& would,
                       std::vector<platform::FileIdentity> replaced,
                       const std::vector<std::string>& leaves) {
  const platform::Directory& directory = ctx.dupe.place().directory;
  const Replacement& replacement = ctx.replacement;
  const std::string& dupeFile = replacement.dupeFile();
  platform::Status status = platform::mayChangeEntriesIn(directory);
  if (!status.ok()) return meet(ctx.report, would.cannotCreate, status, {dupeFile});
  platform::FileIdentity backup;
  if (platform::identifyEntry(directory, replacement.backupLeaf(), &backup).ok()) {
    if (backup.directory) return meet(ctx.report, would.nameInTheWay, {replacement.backupName()});
    replaced.push_back(backup);
  }
  for (const std::string& leaf : leaves) {
    std::optional<platform::FileIdentity> leftover;
    status = platform::probeLeftover(directory, leaf, &leftover);
    if (!status.ok()) return meet(ctx.report, would.nameInTheWay, {directory.shown(leaf)});
    if (leftover) replaced.push_back(*leftover);
  }
  for (const platform::FileIdentity& entry : replaced) {
    if (!platform::mayRemoveEntry(directory, entry)) {
      return meet(ctx.report, would.cannotCreate, {dupeFile});
    }
  }
  return GO_ON;
}

// That the volume has room for files of `bytes`, each rounded up to what it
// takes on the disk, where that can be told.
Outcome foreseeSpace(RunContext& ctx, const WouldFail& would, const platform::Room& room,
                     std::initializer_list<std::uint64_t> bytes) {
  if (!room.known) return GO_ON;
  std::uint64_t needed = 0;
  for (std::uint64_t size : bytes) needed += roundedUp(size, room.unit);
  if (room.available >= needed) return GO_ON;
  return meet(ctx.report, would.noRoom, {room.available, needed});
}

}  // namespace

Outcome foreseeSetUp(RunContext& ctx) {
  const platform::Directory& directory = ctx.dupe.place().directory;
  if (Outcome entries = foreseeEntries(ctx, PURGE_WOULD_FAIL, {ctx.dupe.expected()},
                                       ctx.replacement.temporaryLeaves());
      entries.ends) {
    return entries;
  }
  if (!platform::canGiveOwner(directory, ctx.dupe.expected())) {
    return meet(ctx.report, Problem::dryRunOwnerNotGiven);
  }
  return GO_ON;
}

Outcome foreseeRoom(RunContext& ctx, const PurgeTally& tally) {
  const platform::Room room = platform::roomIn(ctx.dupe.place().directory);
  if (room.hardLinks) return foreseeSpace(ctx, PURGE_WOULD_FAIL, room, {tally.outputSize});
  return foreseeSpace(ctx, PURGE_WOULD_FAIL, room, {tally.outputSize, ctx.dupe.expected().size});
}

Outcome foreseeRestore(RunContext& ctx, bool dupeFound) {
  const platform::Directory& directory = ctx.dupe.place().directory;
  const Replacement& replacement = ctx.replacement;
  // One exchange makes no copy and no name of the run's own; without it the
  // backup's copy takes the dupe file's place, and where there are no hard
  // links the dupe file's copy NAME.BAK's.
  const platform::Room room = platform::roomIn(directory);
  const bool copies = !dupeFound || !room.exchange;
  std::vector<platform::FileIdentity> replaced;
  if (dupeFound) replaced.push_back(ctx.dupe.expected());
  if (Outcome entries =
          foreseeEntries(ctx, RESTORE_WOULD_FAIL, replaced,
                         copies ? replacement.temporaryLeaves() : std::vector<std::string>());
      entries.ends) {
    return entries;
  }
  if (!copies) return GO_ON;
  const bool copyOfDupe = dupeFound && !room.hardLinks;
  if (!platform::canGiveOwner(directory, ctx.backup.expected())) {
    return meet(ctx.report, Problem::dryRestoreOwnerNotGiven, {replacement.backupName()});
  }
  if (copyOfDupe && !platform::canGiveOwner(directory, ctx.dupe.expected())) {
    return meet(ctx.report, Problem::dryRestoreOwnerNotGiven, {replacement.dupeFile()});
  }
  const std::uint64_t backup = ctx.backup.expected().size;
  if (!copyOfDupe) return foreseeSpace(ctx, RESTORE_WOULD_FAIL, room, {backup});
  return foreseeSpace(ctx, RESTORE_WOULD_FAIL, room, {backup, ctx.dupe.expected().size});
}

}  // namespace didurivu
