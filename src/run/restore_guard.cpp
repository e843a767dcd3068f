// A restore's guard: each held file's own check, in turn.
#include "run/restore_guard.h"

namespace didurivu {

Outcome RestoreGuard::readyToChange(Reread reread) {
  // With no dupe file held, a file that has since taken its name ends the step here, before the
  // backup is looked at.
  if (Outcome ready = dupeHeld_ ? dupe_.readyToChange(reread) : dupe_.confirmStillMissing();
      ready.ends) {
    return ready;
  }
  return backupHeld_ ? backup_.readyToChange(reread) : GO_ON;
}

// Where the backup's lease ends the run, the dupe file's is already taken and stays so on return;
// the caller lets both go through releaseLease.
Outcome RestoreGuard::leaseForSwap() {
  if (dupeHeld_) {
    if (Outcome leased = dupe_.leaseForSwap(); leased.ends) return leased;
  }
  return backupHeld_ ? backup_.leaseForSwap() : GO_ON;
}

platform::Status RestoreGuard::checkLease() const {
  return dupeHeld_ ? dupe_.checkLease() : platform::Status();
}

void RestoreGuard::releaseLease() {
  // Neither flag is asked, so this also serves after a leaseForSwap that stopped halfway.
  dupe_.releaseLease();
  backup_.releaseLease();
}

void RestoreGuard::releaseForReplace() {
  if (dupeHeld_) dupe_.releaseForReplace();
  if (backupHeld_) backup_.releaseForReplace();
}

Outcome RestoreGuard::acceptOwnChange() {
  if (dupeHeld_) {
    if (Outcome accepted = dupe_.acceptOwnChange(); accepted.ends) return accepted;
  }
  return backupHeld_ ? backup_.acceptOwnChange() : GO_ON;
}

// A missing dupe file can have no writer, so then the backup alone decides.
Outcome RestoreGuard::confirmNoWriter() {
  if (dupeHeld_) {
    if (Outcome writing = dupe_.confirmNoWriter(); writing.ends) return writing;
  }
  return backupHeld_ ? backup_.confirmNoWriter() : GO_ON;
}

}  // namespace didurivu
