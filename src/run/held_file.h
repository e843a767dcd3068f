// The dupe file as the run holds it: its directory, held for the run, and its
// name there, the file open (and locked) for the run, and what every check
// before a change compares it with. The phases tell it what they found (the
// lookup, the bytes the scan read) and ask it to check, lease and change
// itself; only its own methods and its guards (guards.cpp) write its state, so
// that what a check expects is always what the run last saw or did.
#ifndef DIDURIVU_RUN_HELD_FILE_H_
#define DIDURIVU_RUN_HELD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/chase.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/locks.h"
#include "platform/status.h"
#include "report/report.h"
#include "run/guards.h"
#include "run/outcome.h"
#include "run/record_io.h"

namespace didurivu {

class HeldFile final : public SwapGuard {
 public:
  /// The dupe file the command line names `name`; what its checks meet goes
  /// to `report`, which must outlive it.
  HeldFile(const std::string& name, Report& report) : name_(name), report_(report) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // ---- Finding and opening it (held_file.cpp)

  /// Follows the name to the directory that holds the file (platform::chase),
  /// which the run holds from then on.
  platform::Status chase();
  /// Instead of chase, for a file beside `other` (chased): `leaf` in the very
  /// directory that holds it, named as the report shows it there.
  void placeBeside(const HeldFile& other, const std::string& leaf);
  /// The lookup of the name found this regular file: its size is the one the
  /// directory said it held, its identity the one to expect.
  void noteFound(const platform::Lookup& lookup);
  /// Opens the file expected for reading, as the run's one handle on it
  /// (platform::openKnown), closing any it had.
  platform::Status openForReading();
  /// Lets go of the file opened, to open it again.
  void close();
  /// Locks the file open against other maintenance runs.
  platform::Status lock();
  /// Whether the name still holds the file open.
  bool stillNamed() const;
  /// Once open for the run: its state now is the one to expect, and whether its
  /// times can tell one write from the next is known.
  platform::Status noteOpened();

  // ---- What the scan read (held_file.cpp)

  /// The header as read. Where the file's times can't tell one write from the
  /// next and a change may follow the scan, a checksum of its bytes starts here,
  /// for the check before the change to read them again.
  void noteHeader(const std::uint8_t* bytes, bool changeMayFollow);
  /// The next whole record the scan read, `size` bytes, into the checksum where
  /// one is taken.
  void noteRecords(const std::uint8_t* bytes, std::size_t size);
  /// Where the file's times can't tell one write from the next, for a run that
  /// reads no records of it (a restore): all its bytes read now into the
  /// checksum, for the checks before the changes to read them again. Ends the
  /// run where they can't be read, or there is no memory to read them.
  Outcome noteWholeFile();

  /// The file's name as the command line gave it (beside another: as the report
  /// shows it), as problems name it.
  const std::string& name() const { return name_; }
  /// Its directory, held for the run, and its name there.
  const platform::Chased& place() const { return place_; }
  /// The run's handle on it: read-only, but across a change in place.
  const platform::FileHandle& file() const { return file_; }
  /// Its state as opened, or as this run last changed it.
  const platform::FileIdentity& expected() const { return expected_; }
  /// What the directory said it held, when opened.
  std::uint32_t sizeFound() const { return sizeFound_; }

  // ---- The guards (guards.cpp)

  /// The check right before a change to the dupe file or its name, which the
  /// change follows at once: the report so far flushed and written; the file
  /// under its name still as the run read it or last changed it (its bytes read
  /// again, where asked and its times can't tell); no other program with a lock
  /// on it, and last, none with it open for writing.
  Outcome readyToChange(Reread reread) override;
  /// Takes the swap's read lease on the file the run reads, its report flushed
  /// first: from then on another program's open for writing waits and is seen
  /// by every check (readyToChange), instead of the probe. Ends the run where
  /// such an open is there already; where no lease can be had the probe stays.
  Outcome leaseForSwap() override;
  /// Ok while the swap's lease stands unbroken, or where none was taken;
  /// Finding::leaseBroken once another program has opened the file (or the
  /// lease is gone); the error where the system can't say.
  platform::Status checkLease() const override;
  /// Lets go of the lease, if one is held: an open that waits on it goes on.
  void releaseLease() override;
  /// Lets go of the lease and of what keeps writers off the file on Windows,
  /// so that a rename by name can replace it (platform::releaseForReplace).
  void releaseForReplace() override;
  /// After readyToChange, for a change in place: opens the file for update, only
  /// while its name still holds the run's file, makes that handle the run's (its
  /// lock moved there, the read-only one closed) and takes a write lease on it,
  /// so that another program's open waits until the change is synced; then
  /// checks the file once more (its bytes too where its times are coarse, and
  /// for the run's own `rewrite` of the header, where there is one, the checksum
  /// of the file as it will be after it). While another program has the file
  /// open (even only for reading) the lease is tried again, LEASE_ATTEMPTS
  /// times; a program that keeps it open that long, or a file without leases,
  /// leaves the checks alone between the last look and the change. A file that
  /// can't be opened gives `status`, for the caller to report, and the run
  /// still holds it read-only.
  Outcome holdForChangeInPlace(platform::Status* status, HeaderRewrite* rewrite = nullptr);
  /// After the change: the lease let go, the file held read-only again (reopened
  /// as the very file, its lock moved back), so that a swap's read lease can be
  /// had, and its state remembered as the one to expect, with the checksum of
  /// the run's own `rewrite` where there is one. The error of closing the
  /// update handle, where some systems report a late write, in `status`.
  Outcome endChangeInPlace(platform::Status* status, const HeaderRewrite* rewrite = nullptr);
  /// After the run's own link, rename or removal of another name of the dupe
  /// file: its state now is the one to expect, if only its number of links and
  /// its change time differ.
  Outcome acceptOwnChange() override;
  /// Goes on only if the report so far has reached its reader, so that a run whose
  /// report can't be written changes nothing; called right before each step that
  /// changes a file.
  Outcome confirmReportWritten() override;
  /// Goes on only if no other program has the dupe file open for writing (where
  /// the system can tell): its writes would land in the old file, the backup.
  /// Under the swap's lease, only if no program opened it since the lease was
  /// taken.
  Outcome confirmNoWriter();
  /// Goes on unless NAME.BAK is a second name of the dupe file (a hard link, say
  /// from a run killed in its swap): a change in place would change that backup
  /// too.
  Outcome confirmBackupIsNoSecondName();
  /// For a file that was not there when looked up (a restore's missing dupe
  /// file), right before the change that puts one there: its report so far
  /// written, and still nothing under its name; "changed during the run" where
  /// something is.
  Outcome confirmStillMissing();
  /// Ends the run: another program holds a lock on the file.
  Outcome otherProgramsLock();
  /// Ends the run: another program holds the file under a lease.
  Outcome leased(const platform::Status& status);

 private:
  /// Ends the run: the file is not as the run left it (the system's `reason`
  /// where a look at it failed).
  Outcome changedDuringRun(const platform::Status& reason = platform::Status());
  /// Ends the run: another program has the file open for writing, or leased.
  Outcome someoneWriting();
  /// Moves the runs' lock from one handle on the file to another.
  Outcome moveLock(const platform::FileHandle& from, const platform::FileHandle& to);
  /// Goes on only if `now`, looked at with `status`, is the state expected.
  Outcome confirmState(const platform::FileIdentity& now, const platform::Status& status);
  /// Goes on only if the bytes the scan read are still there, read once more.
  Outcome confirmSameBytes(HeaderRewrite* rewrite);
  /// The file's first `length` bytes read into `*sum` (and, for the run's own
  /// `rewrite`, into its checksum of the file as it will be); the failure
  /// ended the run with.
  Outcome sumBytes(std::uint64_t length, Checksum* sum, HeaderRewrite* rewrite);
  /// Goes on only if `file`, or the file under the name, is still the file as
  /// the run read it or last changed it.
  Outcome confirmUnchanged(const platform::FileHandle& file);
  Outcome confirmStillNamed();
  /// Opens the file for update as `*file`, only while its name holds it.
  Outcome reopenForUpdate(platform::FileHandle* file, platform::Status* status);
  /// After the run's own write: the state it left is the one to expect.
  platform::Status rememberState();

  // Where the file's times can't tell one write from the next, and a change
  // may follow the scan: a checksum of its bytes from the start to the end of
  // what the scan read, the header as read (or as the run rewrote it) and the
  // records. (First of the fields, for its state's alignment.)
  Checksum checksum_;
  platform::Chased place_;
  platform::FileHandle file_;
  platform::FileIdentity expected_;
  std::uint32_t sizeFound_ = 0;
  std::uint64_t bytesChecked_ = 0;  // how far the checksum reaches
  bool timesAreCoarse_ = false;
  bool checksummed_ = false;  // the checksum taken
  // Held from the check before a change to its end: a read lease across the
  // swap, a write lease across a change in place.
  platform::Lease lease_;
  std::string name_;  // as the command line gave it
  Report& report_;
};

}  // namespace didurivu

#endif  // DIDURIVU_RUN_HELD_FILE_H_
