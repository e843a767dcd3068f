// The guard of a restore's steps: the checks of a purge, for both files it
// changes. The dupe file and its backup, each held as a file of its own
// (held_file.h), must be as the run found them before every step, neither
// open for writing, locked or leased by another program; both are held under
// the swap's read lease. A dupe file that was missing must still be missing.
#ifndef DIDURIVU_RUN_RESTORE_GUARD_H_
#define DIDURIVU_RUN_RESTORE_GUARD_H_

#include "platform/status.h"
#include "run/guards.h"
#include "run/held_file.h"
#include "run/outcome.h"

namespace didurivu {

class RestoreGuard final : public SwapGuard {
 public:
  /// The guard of `dupe` and `backup`, which must outlive it.
  RestoreGuard(HeldFile& dupe, HeldFile& backup) : dupe_(dupe), backup_(backup) {}

  /// What the run holds so far: the dupe file (none where it was missing), the
  /// backup once it is open. Only what it holds is checked.
  void holdsDupe(bool held) { dupeHeld_ = held; }
  void holdsBackup(bool held) { backupHeld_ = held; }

  /// Each file's check, the dupe file's first (or, where it was missing, that
  /// it still is).
  Outcome readyToChange(Reread reread) override;
  /// Both files' leases.
  Outcome leaseForSwap() override;
  /// The dupe file's lease: an open of it that waits there would go into the
  /// file that leaves its name. (One of the backup's, that reaches it once it
  /// is in the dupe file's place, goes where it should.)
  platform::Status checkLease() const override;
  void releaseLease() override;
  void releaseForReplace() override;
  Outcome acceptOwnChange() override;
  Outcome confirmReportWritten() override { return dupe_.confirmReportWritten(); }
  /// Before the restore sets out: neither file open for writing.
  Outcome confirmNoWriter();

 private:
  HeldFile& dupe_;
  HeldFile& backup_;
  bool dupeHeld_ = false;
  bool backupHeld_ = false;
};

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RESTORE_GUARD_H_
