// The replacement's names, its new file, the swap's three states and what a
// failed or interrupted run leaves of them: each step as the state diagram in
// replacement.h has it, guarded by the guard it was given.
#include "run/replacement.h"

#include <cerrno>

#include "report/name_text.h"
#include "run/names.h"
#include "run/record_io.h"

namespace didurivu {

namespace {

// The problems that name the new file, or what stands once it is in place: a
// purge's output and its purged copy, a restore's copy and the backup it
// restores.
struct Words {
  Problem replaced;
  Problem notInPlace;
  Problem backupGone;
  Problem oldFileNotPutBack;
  Problem backupNotRenamed;
  Problem removing;
};
constexpr Words PURGE_WORDS{Problem::outputReplaced,   Problem::outputNotInPlace,
                            Problem::backupGone,       Problem::oldFileNotPutBack,
                            Problem::backupNotRenamed, Problem::removingOutput};
constexpr Words RESTORE_WORDS{Problem::restoredCopyReplaced,    Problem::restoredCopyNotInPlace,
                              Problem::restoreBackupGone,       Problem::restoreOldFileNotPutBack,
                              Problem::restoreBackupNotRenamed, Problem::removingRestoredCopy};

const Words& wordsOf(ReplacementKind kind) {
  return kind == ReplacementKind::purge ? PURGE_WORDS : RESTORE_WORDS;
}

// The old file's owner, attributes and mode given to `copy`, which is then
// synced: the mail processor, and every user the access list names, must be
// able to open the database as before. The owner first, since changing it
// clears set-id bits; the mode last, since an access list sets the group's
// bits. Only a complete, durable copy may take a file's place.
platform::Status completeCopy(const platform::FileHandle& from, const platform::FileHandle& copy,
                              CopyStep* failed) {
  *failed = CopyStep::owner;
  platform::Status status = platform::copyOwner(from, copy);
  if (!status.ok()) return status;
  *failed = CopyStep::attributes;
  status = platform::copyAttributes(from, copy);
  if (!status.ok()) return status;
  *failed = CopyStep::mode;
  status = platform::copyMode(from, copy);
  if (!status.ok()) return status;
  *failed = CopyStep::sync;
  status = platform::syncFile(copy);
  return status.ok() ? platform::checkClose(copy) : status;
}

// A copy of `from` as `*copy`, a file of the run's own: written under `part`
// and renamed to `leaf` once whole, given `from`'s access and synced.
platform::Status copyThrough(const platform::Directory& directory, const platform::FileHandle& from,
                             const std::string& part, const std::string& leaf,
                             platform::TempFile* copy) {
  platform::PageBuffer buffer = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  if (!buffer) return platform::Status::fromErrno(ENOMEM, directory.shown(part));
  platform::Status status = copy->create(directory, part);
  if (status.is(platform::Status::Finding::inUse)) {
    return platform::Status::fromErrno(EEXIST, directory.shown(part));
  }
  if (!status.ok()) return status;
  const platform::FileHandle& to = copy->file();
  for (std::uint64_t offset = 0;;) {
    platform::ReadResult read = platform::readUpToAt(from, buffer.get(), PURGE_BUFFER_SIZE, offset);
    if (!read.status.ok()) return read.status;
    if (read.bytes == 0) break;
    status = platform::writeAll(to, buffer.get(), read.bytes);
    if (!status.ok()) return status;
    offset += read.bytes;
  }
  // As the new file: a restore with cp -p keeps who may open the database.
  CopyStep failed;
  status = completeCopy(from, to, &failed);
  return status.ok() ? copy->move(leaf) : status;
}

}  // namespace

Replacement::Replacement(const HeldFile& old, SwapGuard& guard, Report& report,
                         ReplacementKind kind)
    : old_(old), guard_(guard), report_(report), kind_(kind) {}

std::string Replacement::ownLeaf(const char* suffix) const {
  const platform::Chased& place = old_.place();
  return temporaryLeaf(place.directory, place.leaf, suffix);
}

void Replacement::nameFiles() {
  const platform::Chased& place = old_.place();
  dupeFile_ = place.shown;
  backupLeaf_ = didurivu::backupLeaf(place.leaf);
  backupName_ = place.directory.shown(backupLeaf_);
  newLeaf_ = kind_ == ReplacementKind::purge ? outputLeaf(place.leaf) : ownLeaf(RESTORE_NEW_SUFFIX);
  newFileName_ = place.directory.shown(newLeaf_);
}

std::vector<std::string> Replacement::temporaryLeaves() const {
  std::vector<std::string> leaves{newLeaf_};
  // a restore's copy on its way to .RESTORE.NEW
  if (kind_ == ReplacementKind::restore) leaves.push_back(ownLeaf(RESTORE_PART_SUFFIX));
  leaves.push_back(ownLeaf(BACKUP_NEW_SUFFIX));
  // a backup copy on its way to .BAK.NEW, where there are no hard links
  leaves.push_back(ownLeaf(BACKUP_PART_SUFFIX));
  return leaves;
}

Outcome Replacement::create() {
  platform::Status status = newFile_.create(old_.place().directory, newLeaf_);
  if (status.is(platform::Status::Finding::inUse)) {
    return meet(report_, Problem::outputInUse, {newFileName_});
  }
  if (!status.ok()) return meet(report_, Problem::cannotOpen, status, {newFileName_});
  // A leftover removed there may have been a second name of the dupe file.
  return guard_.acceptOwnChange();
}

platform::Status Replacement::complete(CopyStep* failed) {
  // It stays open, and locked against other runs, until it takes its place.
  return completeCopy(old_.file(), newFile_.file(), failed);
}

Outcome Replacement::copyIntoNewFile(const HeldFile& backup) {
  const platform::Status status = copyThrough(old_.place().directory, backup.file(),
                                              ownLeaf(RESTORE_PART_SUFFIX), newLeaf_, &newFile_);
  if (status.ok()) return GO_ON;
  return meet(report_, Problem::restoreCopyFailed, status, {backupName_, newFileName_});
}

Outcome Replacement::putCopyInPlace(SwapSteps* steps) {
  if (Outcome ready = guard_.readyToChange(Reread::ifTimesAreCoarse); ready.ends) return ready;
  const platform::Chased& place = old_.place();
  platform::Status status = newFile_.commit(place.leaf);
  if (status.is(platform::Status::Finding::unsupported)) status = newFile_.commitByName(place.leaf);
  if (status.is(platform::Status::Finding::replaced)) {
    return meet(report_, Problem::restoredCopyReplaced, {newFile_.name()});
  }
  if (!status.ok()) {
    return meet(report_, Problem::restoredCopyNotInPlace, status, {newFile_.name()});
  }
  steps->renamed = true;
  status = platform::syncDirectory(place.directory);
  if (status.ok()) return GO_ON;
  return meet(report_, Problem::restoreCopyNotSynced, status, {dupeFile_, backupName_});
}

Outcome Replacement::backupFailed(const platform::Status& status) {
  return meet(report_, Problem::backupFailed, status, {backupName_});
}

// State 1: the old file whole and durable under NAME.DAT.BAK.NEW.
Outcome Replacement::makeBackup(SwapSteps* steps) {
  const platform::Chased& place = old_.place();
  const std::string leaf = temporaryLeaf(place.directory, place.leaf, BACKUP_NEW_SUFFIX);
  // A backup that could never take NAME.BAK's place (a directory there, another
  // user's file in a sticky directory) stops the swap before it starts.
  platform::Status status = platform::replaceable(place.directory, backupLeaf_);
  if (!status.ok()) return backupFailed(status);
  status = backup_.link(place.directory, leaf, place.leaf, old_.expected());
  steps->linked = status.ok();
  if (status.is(platform::Status::Finding::unsupported)) {
    // The file handle read by the scan is the one copied, so the copy is of this run's file.
    const std::string part = temporaryLeaf(place.directory, place.leaf, BACKUP_PART_SUFFIX);
    status = copyThrough(place.directory, old_.file(), part, leaf, &backup_);
  }
  if (status.is(platform::Status::Finding::replaced)) {
    return meet(report_, Problem::backupReplaced, {backup_.name()});
  }
  if (status.ok()) status = platform::syncDirectory(place.directory);
  if (!status.ok()) return backupFailed(status);
  return steps->linked ? guard_.acceptOwnChange() : GO_ON;
}

// State 2: the new file takes the dupe file's name, if both are still as this
// run left them.
Outcome Replacement::putNewFileInPlace(SwapSteps* steps) {
  const Words& words = wordsOf(kind_);
  if (kind_ == ReplacementKind::purge) report_.renaming(newFile_.name(), dupeFile_);
  if (Outcome ready = guard_.readyToChange(Reread::ifTimesAreCoarse); ready.ends) return ready;
  // Once the rename may happen, NAME.DAT.BAK.NEW may hold the only old database.
  backup_.keepOnInterrupt();
  const std::string& leaf = old_.place().leaf;
  platform::Status status = newFile_.commit(leaf);
  if (status.is(platform::Status::Finding::unsupported)) {
    // No rename over a file held open here (Windows without POSIX renames): the
    // run's own handles on it go first, and with them what keeps writers off.
    guard_.releaseForReplace();
    status = newFile_.commitByName(leaf);
  }
  if (status.is(platform::Status::Finding::replaced)) {
    return meet(report_, words.replaced, {newFile_.name()});
  }
  if (!status.ok()) return meet(report_, words.notInPlace, status, {newFile_.name()});
  backup_.keep();
  steps->renamed = true;
  return GO_ON;
}

// The old file back under the dupe file's name from NAME.DAT.BAK.NEW, if that
// still holds it, and made durable, before the lease is let go.
platform::Status Replacement::putBack(SwapSteps* steps) {
  const platform::Chased& place = old_.place();
  platform::Status status = backup_.commit(place.leaf);
  if (status.ok()) {
    // Put back once the run has failed: that failure is the reason the report
    // gives.
    (void)platform::syncDirectory(place.directory);
    steps->putBack = true;
  }
  guard_.releaseLease();
  return status;
}

// State 3: NAME.DAT.BAK.NEW in NAME.BAK's place, made durable. Whatever stops it
// leaves the old database under NAME.DAT.BAK.NEW, for the next run to finish.
platform::Status Replacement::backupIntoPlace() {
  platform::Status status = backup_.commit(backupLeaf_);
  return status.ok() ? platform::syncDirectory(old_.place().directory) : status;
}

// The rename can't be made durable (`synced`): so that a failed run leaves what
// it found, the old file goes back under its name.
Outcome Replacement::undoRename(const platform::Status& synced, SwapSteps* steps) {
  const std::string& backup = backup_.name();
  const Words& words = wordsOf(kind_);
  const platform::Status back = putBack(steps);
  if (back.is(platform::Status::Finding::replaced)) {
    return meet(report_, words.backupGone, synced, {dupeFile_, backup});
  }
  if (!back.ok()) {
    sayReason(synced);
    return meet(report_, words.oldFileNotPutBack, back, {dupeFile_, backup});
  }
  return meet(report_, Problem::oldFilePutBack, synced, {dupeFile_});
}

// Another program opened the old file during the swap (the lease's word is
// `status`): it waits on the old file, and goes on into it once the run lets go.
Outcome Replacement::openedDuringSwap(const platform::Status& status, SwapSteps* steps) {
  const std::string& backup = backup_.name();
  const platform::Status reason =
      status.is(platform::Status::Finding::leaseBroken) ? platform::Status() : status;
  if (steps->linked) {
    const platform::Status back = putBack(steps);
    if (back.ok()) return meet(report_, Problem::openedDuringSwap, reason, {dupeFile_});
    // Something else took the backup's name: the old file has none now.
    if (back.is(platform::Status::Finding::replaced)) {
      return meet(report_, Problem::openedAsReplaced, reason, {dupeFile_});
    }
    return meet(report_, Problem::openedNotPutBack, back, {dupeFile_, backup});
  }
  // A copy put back would not be the file that program holds.
  guard_.releaseLease();
  const platform::Status placed = backupIntoPlace();
  if (!placed.ok()) report_.problem(wordsOf(kind_).backupNotRenamed, placed, {backup, backupName_});
  return meet(report_, Problem::openedAsReplaced, reason, {dupeFile_});
}

// After the rename: made durable, and the lease's last word heard.
Outcome Replacement::settleRename(SwapSteps* steps) {
  const platform::Status synced = platform::syncDirectory(old_.place().directory);
  if (!synced.ok()) return undoRename(synced, steps);
  const platform::Status status = guard_.checkLease();
  if (!status.ok()) return openedDuringSwap(status, steps);
  guard_.releaseLease();
  // NAME.BAK is a restore's own held file, which Windows replaces only once closed.
  if (kind_ == ReplacementKind::restore) guard_.releaseForReplace();
  if (Outcome unread = guard_.confirmReportWritten(); unread.ends) return unread;
  const platform::Status placed = backupIntoPlace();
  if (placed.ok()) return GO_ON;
  return meet(report_, wordsOf(kind_).backupNotRenamed, placed, {backup_.name(), backupName_});
}

bool Replacement::backupInPlace() const {
  platform::FileIdentity entry;
  return platform::identifyEntry(old_.place().directory, backupLeaf_, &entry).ok() &&
         entry.sameFile(backup_.identity());
}

// States 1 to 3.
Outcome Replacement::swapFiles(SwapSteps* steps) {
  // A restore has settled what dead runs left before it set out.
  if (kind_ == ReplacementKind::purge) {
    if (Outcome settled = settleDeadSwap(/*purging=*/true); settled.ends) return settled;
  }
  // Checked before the report says what comes, so that a file changed already
  // gets today's report; then again once it has said so, under the lease.
  if (Outcome ready = guard_.readyToChange(Reread::no); ready.ends) return ready;
  if (kind_ == ReplacementKind::purge) report_.renaming(dupeFile_, backupName_);
  if (Outcome leased = guard_.leaseForSwap(); leased.ends) return leased;
  if (Outcome ready = guard_.readyToChange(Reread::ifTimesAreCoarse); ready.ends) return ready;
  if (Outcome made = makeBackup(steps); made.ends) return made;
  if (Outcome renamed = putNewFileInPlace(steps); renamed.ends) return renamed;
  return settleRename(steps);
}

Outcome Replacement::swap(SwapSteps* steps) {
  const Outcome swapped = swapFiles(steps);
  guard_.releaseLease();
  if (swapped.ends) discardBackup();
  return swapped;
}

void Replacement::discardBackup() {
  if (!backup_.isActive()) return;
  platform::Status status = backup_.discard();
  // Another's file at the name is not the run's to remove.
  if (status.is(platform::Status::Finding::replaced)) return;
  // A removal that a power cut may undo leaves a second name, no loss: the
  // failure that got the run here has its reason out already.
  if (status.ok()) {
    (void)platform::syncDirectory(old_.place().directory);
    return;
  }
  report_.problem(Problem::backupStaysSecondName, status, {backup_.name()});
}

Outcome Replacement::discard(Outcome outcome) {
  discardBackup();
  if (!newFile_.isActive()) return outcome;
  const Words& words = wordsOf(kind_);
  platform::Status status = newFile_.discard();
  if (status.is(platform::Status::Finding::replaced)) {
    return meet(report_, words.replaced, {newFile_.name()});
  }
  report_.problem(words.removing, status, {lowerCased(newFile_.name())});
  return outcome;
}

}  // namespace didurivu
