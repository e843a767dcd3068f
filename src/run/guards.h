// The guards of every change to the dupe file or its name: the checks right
// before it (guards.cpp), and the run's own changes taken as the state to
// expect after them.
#ifndef DIDURIVU_RUN_GUARDS_H_
#define DIDURIVU_RUN_GUARDS_H_

#include <cstdint>

#include "platform/file.h"
#include "platform/status.h"
#include "run/record_io.h"
#include "run/run_context.h"

namespace didurivu {

/// A lease in the way, another program's at an open or another's open at the
/// run's own, is tried this many times, this far apart, before the run gives
/// up on it: the mail processor's open, append and close take milliseconds,
/// and a run's own lease lasts no longer than a write and its sync.
inline constexpr int LEASE_ATTEMPTS = 10;
inline constexpr unsigned LEASE_PAUSE_MILLISECONDS = 100;

/// Goes on only if `file`, or the file now under the dupe file's name, is still
/// the dupe file as this run read it or last changed it; otherwise someone else
/// changed it and the run must not write.
Outcome confirmUnchanged(RunContext& ctx, const platform::FileHandle& file);
Outcome confirmStillNamed(RunContext& ctx);
/// Whether re-reading the file is part of the check before a change.
enum class Reread { no, ifTimesAreCoarse };
/// The run's own header, about to go over the file's: the re-read before it
/// gives the checksum of the file as it will be then, for the run to expect.
struct HeaderRewrite {
  explicit HeaderRewrite(const std::uint8_t* header) : bytes(header) {}
  const std::uint8_t* bytes;  // HEADER_SIZE of them
  Checksum after;
};
/// The check right before a change to the dupe file or its name, which the
/// change follows at once: the report so far flushed and written; the file
/// under its name still as the run read it or last changed it (its bytes read
/// again, where asked and its times can't tell); no other program with a lock
/// on it, and last, none with it open for writing.
Outcome readyToChange(RunContext& ctx, Reread reread, HeaderRewrite* rewrite = nullptr);
/// Takes the swap's read lease on the file the run reads, its report flushed
/// first: from then on another program's open for writing waits and is seen
/// by every check (readyToChange), instead of the probe. Ends the run where
/// such an open is there already; where no lease can be had the probe stays.
Outcome leaseForSwap(RunContext& ctx);
/// After readyToChange, for a change in place: opens the file for update, only
/// while its name still holds the run's file, makes that handle the run's (its
/// lock moved there, the read-only one closed) and takes a write lease on it,
/// so that another program's open waits until the change is synced; then
/// checks the file once more (its bytes too where its times are coarse, and
/// for the run's own `rewrite` of the header, where there is one, the checksum
/// of the file as it will be after it). While
/// another program has the file open (even only for reading) the lease is tried
/// again, LEASE_ATTEMPTS times; a program that keeps it open that long, or a
/// file without leases, leaves the checks alone between the last look and the
/// change. A file that can't be opened gives `status`, for the caller to
/// report, and the run still holds it read-only.
Outcome holdForChangeInPlace(RunContext& ctx, platform::Status* status,
                             HeaderRewrite* rewrite = nullptr);
/// After the change: the lease let go, the file held read-only again (reopened
/// as the very file, its lock moved back), so that a swap's read lease can be
/// had, and its state remembered as the one to expect. The error of closing the
/// update handle, where some systems report a late write, in `status`.
Outcome endChangeInPlace(RunContext& ctx, platform::Status* status);
/// After the run's own link, rename or removal of another name of the dupe
/// file: its state now is the one to expect, if only its number of links and
/// its change time differ.
Outcome acceptOwnChange(RunContext& ctx);
/// Opens the dupe file once more, for update, only while its name still holds
/// the run's file; "changed during the run" otherwise. A file that can't be
/// opened gives `status`, for the caller to report.
Outcome reopenForUpdate(RunContext& ctx, platform::FileHandle* file, platform::Status* status);
/// After this run's own write to the dupe file: the state it left is the one to expect.
platform::Status rememberState(RunContext& ctx);
/// Goes on only if the report so far has reached its reader, so that a run whose
/// report can't be written changes nothing; called right before each step that
/// changes a file.
Outcome confirmReportWritten(RunContext& ctx);
/// Goes on only if no other program has the dupe file open for writing (where
/// the system can tell): its writes would land in the old file, the backup.
/// Under the swap's lease, only if no program opened it since the lease was
/// taken.
Outcome confirmNoWriter(RunContext& ctx);
/// Ends the run: another program holds a lock on the file.
Outcome otherProgramsLock(RunContext& ctx);
/// Ends the run: another program holds the file under a lease.
Outcome leased(RunContext& ctx, const platform::Status& status);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_GUARDS_H_
