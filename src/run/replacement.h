// The replacement of the dupe file, as git's lockfile sits on its tempfile: a
// new file of the run's own (a purge's output) takes the dupe file's place and
// the old file is kept as the backup, NAME.BAK, in these states, each made
// durable before the next:
//
//   1. The old file gets a second name of the run's own, NAME.DAT.BAK.NEW (the
//      dupe file's whole name with ".BAK.NEW" added, unique to it, so that
//      DUPES.DAT and DUPES.TST, which share DUPES.BAK, never meet there; cut
//      short where too long, see temporaryLeaf): a hard link, or where the file
//      system has none a copy, written as NAME.DAT.BAK.PART and renamed only
//      once whole and synced. NAME.BAK stays as it is; a failure or an
//      interrupt removes the new names.
//   2. One rename puts the new file in the dupe file's place. Once it may
//      happen nothing removes NAME.DAT.BAK.NEW: it may hold the only old
//      database. If the directory can't be synced, the old file goes back under
//      its name from there.
//   3. NAME.DAT.BAK.NEW takes NAME.BAK's place, in one rename.
//
// The dupe file's name never stops holding a whole database, and the old one is
// under its name, as NAME.DAT.BAK.NEW or as NAME.BAK throughout; what a run that
// dies between 2 and 3 leaves, the next purge, repair or truncation finishes
// (settleDeadSwap). Before each step the report is flushed and the file checked
// (the guard's readyToChange). From the check before state 1 to the directory's
// sync after state 2 the run holds a read lease on the file (where one can be
// had), so that a program that opens it for writing meanwhile waits and is
// seen: before the rename, the swap ends with nothing renamed; after it, where
// the old file has a second name, it goes back under its own, so that what that
// program writes lands in the dupe file; where the backup is a copy, the report
// says where those writes go. Any failure ends the run with status 1.
//
// A restore is a replacement too: NAME.BAK's bytes take the dupe file's place
// and the file that was current becomes the backup. Where the file system can,
// the two names change places in one exchange (exchange.cpp), made durable and
// undone as a rename is; elsewhere the new file is a copy of NAME.BAK, written
// as NAME.DAT.RESTORE.PART and renamed NAME.DAT.RESTORE.NEW once whole and
// synced (copyIntoNewFile), which then takes the dupe file's place in states 1
// to 3, NAME.BAK staying as it is until the last. Until the copy has taken the
// dupe file's place, NAME.DAT.RESTORE.NEW says that a restore is under way: a
// purge, repair or truncation that finds one refuses, and the next restore
// finishes it (dead_swap.cpp). Where the dupe file is missing, the copy
// takes its name and NAME.BAK stays.
#ifndef DIDURIVU_RUN_REPLACEMENT_H_
#define DIDURIVU_RUN_REPLACEMENT_H_

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/status.h"
#include "platform/temp_file.h"
#include "report/report.h"
#include "run/guards.h"
#include "run/held_file.h"
#include "run/outcome.h"

namespace didurivu {

/// What the old file's backup is named before it takes NAME.BAK's place, and a
/// copy of the old file before it is whole and synced: the dupe file's whole
/// name with one of these added, unique to the dupe file, cut short where too
/// long (temporaryLeaf, names.h).
inline constexpr const char* BACKUP_NEW_SUFFIX = ".BAK.NEW";
inline constexpr const char* BACKUP_PART_SUFFIX = ".BAK.PART";
/// The same for a restore's copy of NAME.BAK, the new file of a restore where
/// the names can't change places in one step.
inline constexpr const char* RESTORE_NEW_SUFFIX = ".RESTORE.NEW";
inline constexpr const char* RESTORE_PART_SUFFIX = ".RESTORE.PART";

/// What the new file is: a purge's output or a restore's copy of the backup.
enum class ReplacementKind { purge, restore };

/// What a dead restore left beside the dupe file (dead_swap.cpp).
enum class DeadRestore {
  none,
  copyLeft,        // its copy of NAME.BAK, NAME.DAT.RESTORE.NEW: the dupe file not yet replaced
  betweenRenames,  // the copy in the dupe file's place, the old one still NAME.DAT.BAK.NEW
};

/// How far the swap got, for the report of its actions.
struct SwapSteps {
  bool linked = false;  // the backup is a second name of the old file, not a copy
  bool renamed =
      false;  // the new file took the dupe file's name (state 2), or an exchange was made
  bool putBack = false;  // and the old file went back under it
};

/// The steps that make a copy of a file its equal, in their order: where one
/// failed.
enum class CopyStep {
  owner,       // its owner and group
  attributes,  // its access list and extended attributes
  mode,        // its permissions
  sync,        // the copy synced, and its close checked
};

class Replacement {
 public:
  /// The replacement of the dupe file `old` by a new file of `kind`, each step
  /// guarded by `guard` (for a purge, the held file itself), telling `report`;
  /// all three must outlive it.
  Replacement(const HeldFile& old, SwapGuard& guard, Report& report, ReplacementKind kind);
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // ---- The names, beside the dupe file in the directory the run holds

  /// Names the files: the new file (NAME.NEW for a purge, NAME.DAT.RESTORE.NEW
  /// for a restore), the backup NAME.BAK.
  void nameFiles();
  /// The dupe file as the report names it: where it lies, a link resolved.
  const std::string& dupeFile() const { return dupeFile_; }
  /// The backup's name in the directory, and as the report names it.
  const std::string& backupLeaf() const { return backupLeaf_; }
  const std::string& backupName() const { return backupName_; }
  /// The new file as the report names it.
  const std::string& newFileName() const { return newFileName_; }
  /// The file created as the new file, wherever it stands now.
  const platform::FileIdentity& newFileIdentity() const { return newFile_.identity(); }
  /// Every name the replacement makes for itself beside the dupe file, to be
  /// renamed into place or removed by the end of the run, the new file's
  /// first: the names a dry run checks.
  std::vector<std::string> temporaryLeaves() const;

  // ---- The new file (replacement.cpp)

  /// Creates the new file, a file of the run's own (TempFile::create), where a
  /// leftover of a dead run may have stood. Ends the run where a live run's
  /// file stands there or it can't be created.
  Outcome create();
  /// The new file, open and locked against other runs until it takes the dupe
  /// file's place: for writing.
  const platform::FileHandle& file() const { return newFile_.file(); }
  /// Once it is written: the new file given the old file's owner, attributes
  /// and mode, synced, and its close checked, so that it may take the dupe
  /// file's place. The first failure, with the step in `*failed`.
  platform::Status complete(CopyStep* failed);
  /// A restore's new file: a copy of `backup` (NAME.BAK, held), made as
  /// NAME.DAT.RESTORE.PART, given its owner, attributes and mode, synced and
  /// renamed NAME.DAT.RESTORE.NEW, where a dead run's cut-off copy may have
  /// stood. Ends the run where any of that fails.
  Outcome copyIntoNewFile(const HeldFile& backup);
  /// Where the dupe file was missing: the copy under its name, once the guard
  /// finds it still missing, made durable; NAME.BAK stays as it is. `*steps`
  /// says whether the copy took the name.
  Outcome putCopyInPlace(SwapSteps* steps);

  // ---- The swap (replacement.cpp)

  /// States 1 to 3, once what a dead run's swap left is settled; `*steps` says
  /// how far it got. Whatever ends it, the lease is let go, and a failure
  /// removes the backup's new name while the run still holds it.
  Outcome swap(SwapSteps* steps);
  /// The backup on its way, as the report names it (NAME.DAT.BAK.NEW, or the
  /// copy's NAME.DAT.BAK.PART); empty where the swap began none.
  const std::string& backupOnItsWay() const { return backup_.name(); }
  /// Whether NAME.BAK holds the backup this run made.
  bool backupInPlace() const;
  /// After a swap that went through: the backup is no longer the run's.
  void releaseBackup() { backup_.release(); }

  // ---- A restore's exchange (exchange.cpp)

  /// NAME.BAK, held as `backup`, and the dupe file change places in one step,
  /// under the swap's lease: both names are looked at afterwards, the change
  /// made durable, and the lease's last word heard; where a name holds what the
  /// run didn't check, the directory can't be synced or another program opened
  /// the file meanwhile, the names change places once more and the run ends.
  /// `*steps` says how far it got. Where the file system can't change names so,
  /// `*unsupported` and nothing is done, the lease let go, for the copies to
  /// do instead (copyIntoNewFile, swap).
  Outcome exchange(const HeldFile& backup, SwapSteps* steps, bool* unsupported);

  // ---- A dead restore (dead_swap.cpp)

  /// Before a purge, repair or truncation, or a dry one: ends the run where a
  /// dead restore's copy stands beside the dupe file, which a restore finishes.
  Outcome confirmNoInterruptedRestore();
  /// What a dead restore left, found without changing anything; `*found`.
  /// Ends the run where a live run holds it.
  Outcome findDeadRestore(DeadRestore* found);
  /// Before a restore sets out: what dead runs left, `found` by
  /// findDeadRestore, settled. Cut-off copies are removed; a dead restore's
  /// copy too, its restore begun afresh; what a dead swap left is settled as a
  /// purge settles it, but for a restore cut off between its renames, which
  /// finishDeadRestore finishes once the backup is checked.
  Outcome settleDeadRestore(DeadRestore found);
  /// A restore cut off between its renames: the old dupe file at
  /// NAME.DAT.BAK.NEW takes NAME.BAK's place, whose copy is the dupe file now;
  /// `*steps` says whether it did.
  Outcome finishDeadRestore(SwapSteps* steps);

  // ---- A dead run's swap (dead_swap.cpp)

  /// Before a swap or a change in place: what a dead run's swap left beside the
  /// dupe file, if no live run holds it. A copy cut off on its way
  /// (NAME.DAT.BAK.PART) is removed; NAME.DAT.BAK.NEW, if it is a second name
  /// of the dupe file, is left for a `purging` run to take over and removed
  /// before a change in place (which would change it too); a copy of the dupe
  /// file's very bytes (a swap that never happened) is removed; anything else
  /// is a dead run's old database, and takes NAME.BAK's place, with a line that
  /// says so.
  Outcome settleDeadSwap(bool purging);

  // ---- The end of the run (replacement.cpp)

  /// Whatever ended the run with `outcome`: the backup's new name, if the run
  /// still holds it, removed so that the dupe file keeps no second name, and
  /// the new file, if it never took the dupe file's place, removed unless its
  /// name no longer holds it (then it is not this run's to remove, and the run
  /// ends saying so). The outcome the run ends with.
  Outcome discard(Outcome outcome);

 private:
  /// Ends the run: the backup could not be made, for `status`.
  Outcome backupFailed(const platform::Status& status);
  /// State 1.
  Outcome makeBackup(SwapSteps* steps);
  /// State 2.
  Outcome putNewFileInPlace(SwapSteps* steps);
  /// The old file back under the dupe file's name, the lease let go.
  platform::Status putBack(SwapSteps* steps);
  /// State 3.
  platform::Status backupIntoPlace();
  /// After state 2: the rename made durable and the lease's word heard, then
  /// state 3; or the rename undone where it can't stand.
  Outcome settleRename(SwapSteps* steps);
  /// The directory can't be synced after the rename (`synced`).
  Outcome undoRename(const platform::Status& synced, SwapSteps* steps);
  /// Another program opened the file under the lease, which says `status`.
  Outcome openedDuringSwap(const platform::Status& status, SwapSteps* steps);
  /// States 1 to 3, the lease still held where they end.
  Outcome swapFiles(SwapSteps* steps);
  /// The backup's new name removed while the run still holds it.
  void discardBackup();
  /// NAME.DAT.BAK.NEW as `leaf`, a second name of the dupe file, removed.
  Outcome removeSecondName(const std::string& leaf);
  /// A dead run's copy cut off on its way, at the name with `suffix`, removed.
  Outcome removeCutOffCopy(const char* suffix);
  /// After a restore's exchange: the names looked at, the change made durable,
  /// the lease's word heard; else the exchange undone.
  Outcome settleExchange(const HeldFile& backup, SwapSteps* steps);
  /// The names change places once more, made durable.
  platform::Status exchangeBack(SwapSteps* steps);
  /// The name of the run's own with `suffix` beside the dupe file.
  std::string ownLeaf(const char* suffix) const;
  /// Another file at NAME.DAT.BAK.NEW (`leaf`, `entry`): removed where it is a
  /// copy of the dupe file, else put in NAME.BAK's place.
  Outcome finishDeadBackup(const std::string& leaf, const platform::FileIdentity& entry);

  const HeldFile& old_;  // the dupe file, as the run holds it
  SwapGuard& guard_;
  Report& report_;
  ReplacementKind kind_;
  std::string dupeFile_;
  std::string backupLeaf_;
  std::string backupName_;
  std::string newLeaf_;
  std::string newFileName_;
  platform::TempFile newFile_;
  platform::TempFile backup_;  // the backup on its way: a link to the dupe file, or a copy
};

}  // namespace didurivu

#endif  // DIDURIVU_RUN_REPLACEMENT_H_
