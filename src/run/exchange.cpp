// A restore's exchange: NAME.BAK and the dupe file change places in one step,
// under the swap's lease, as the replacement's state diagram (replacement.h)
// has it. The exchange itself checks nothing (not even that both names hold
// regular files), so both names are looked at right after it; it is made
// durable, and the lease's last word heard, before the run lets go. Whatever
// can't stand is undone by the same exchange once more, so that a failed run
// leaves what it found.
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/status.h"
#include "report/report.h"
#include "run/replacement.h"

namespace didurivu {

namespace {

// Whether `now`, what a name holds after the exchange, is the file `checked`
// in the state the run checked: the same, but for the change time and links
// the exchange itself may have given it.
bool asChecked(const platform::FileIdentity& now, const platform::FileIdentity& checked) {
  platform::FileIdentity expected = checked;
  expected.changedSeconds = now.changedSeconds;
  expected.changedNanoseconds = now.changedNanoseconds;
  expected.links = now.links;
  return now == expected;
}

}  // namespace

platform::Status Replacement::exchangeBack(SwapSteps* steps) {
  const platform::Chased& place = old_.place();
  platform::Status status = platform::renameExchange(place.directory, backupLeaf_, place.leaf);
  if (status.ok()) {
    // Undone once the run has failed: that failure is the reason the report gives.
    (void)platform::syncDirectory(place.directory);
    steps->putBack = true;
  }
  return status;
}

Outcome Replacement::settleExchange(const HeldFile& backup, SwapSteps* steps) {
  const platform::Chased& place = old_.place();
  platform::FileIdentity atName, atBackup;
  platform::Status looked = platform::identifyEntry(place.directory, place.leaf, &atName);
  if (looked.ok()) looked = platform::identifyEntry(place.directory, backupLeaf_, &atBackup);
  if (!looked.ok() || !asChecked(atName, backup.expected()) ||
      !asChecked(atBackup, old_.expected())) {
    const platform::Status back = exchangeBack(steps);
    if (back.ok()) return meet(report_, Problem::changedDuringRun, looked, {old_.name()});
    if (!looked.ok()) sayReason(looked);
    return meet(report_, Problem::restoreNotUndone, back, {old_.name(), backupName_});
  }
  const platform::Status synced = platform::syncDirectory(place.directory);
  if (!synced.ok()) {
    const platform::Status back = exchangeBack(steps);
    if (back.ok()) return meet(report_, Problem::oldFilePutBack, synced, {dupeFile_});
    sayReason(synced);
    return meet(report_, Problem::restoreOldFileNotPutBack, back, {dupeFile_, backupName_});
  }
  // Another program's open of the dupe file waits on the old file: it must
  // find it under its name again when the run lets go.
  const platform::Status lease = guard_.checkLease();
  if (lease.ok()) return GO_ON;
  const platform::Status reason =
      lease.is(platform::Status::Finding::leaseBroken) ? platform::Status() : lease;
  const platform::Status back = exchangeBack(steps);
  if (back.ok()) return meet(report_, Problem::openedDuringSwap, reason, {dupeFile_});
  return meet(report_, Problem::openedNotPutBack, back, {dupeFile_, backupName_});
}

Outcome Replacement::exchange(const HeldFile& backup, SwapSteps* steps, bool* unsupported) {
  *unsupported = false;
  Outcome exchanged = guard_.leaseForSwap();
  if (!exchanged.ends) exchanged = guard_.readyToChange(Reread::ifTimesAreCoarse);
  if (!exchanged.ends) {
    const platform::Chased& place = old_.place();
    const platform::Status status =
        platform::renameExchange(place.directory, backupLeaf_, place.leaf);
    if (status.is(platform::Status::Finding::unsupported)) {
      *unsupported = true;
    } else if (!status.ok()) {
      exchanged = meet(report_, Problem::restoreExchangeFailed, status, {backupName_, dupeFile_});
    } else {
      steps->renamed = true;
      exchanged = settleExchange(backup, steps);
    }
  }
  guard_.releaseLease();
  return exchanged;
}

}  // namespace didurivu
