// What the guards of every change to the dupe file or its name take: how long
// a lease in the way is waited for, whether a check reads the bytes again, the
// run's own header about to go over the file's; and what the replacement asks
// of them. The guards themselves are the held file's (held_file.h, guards.cpp).
#ifndef DIDURIVU_RUN_GUARDS_H_
#define DIDURIVU_RUN_GUARDS_H_

#include <cstdint>

#include "platform/status.h"
#include "run/outcome.h"
#include "run/record_io.h"

namespace didurivu {

/// A lease in the way, another program's at an open or another's open at the
/// run's own, is tried this many times, this far apart, before the run gives
/// up on it: the mail processor's open, append and close take milliseconds,
/// and a run's own lease lasts no longer than a write and its sync.
inline constexpr int LEASE_ATTEMPTS = 10;
inline constexpr unsigned LEASE_PAUSE_MILLISECONDS = 100;

/// Whether re-reading the file is part of the check before a change.
enum class Reread { no, ifTimesAreCoarse };
/// The run's own header, about to go over the file's: the re-read before it
/// gives the checksum of the file as it will be then, for the run to expect.
struct HeaderRewrite {
  explicit HeaderRewrite(const std::uint8_t* header) : bytes(header) {}
  const std::uint8_t* bytes;  // HEADER_SIZE of them
  Checksum after;
};

/// What the replacement (replacement.h) asks of the guards of the file it
/// replaces, before and around each of its steps. An interface, not a
/// std::function: it asks seven things of one guard, and a restore, which must
/// find its backup unchanged too, can guard the same swap with its own.
class SwapGuard {
 public:
  virtual ~SwapGuard() = default;
  /// The check right before a change, which the change follows at once.
  virtual Outcome readyToChange(Reread reread) = 0;
  /// Takes the read lease held across the swap, the report flushed first.
  virtual Outcome leaseForSwap() = 0;
  /// Ok while that lease stands unbroken, or where none was taken;
  /// Finding::leaseBroken once another program has opened the file.
  virtual platform::Status checkLease() const = 0;
  /// Lets go of the lease, if one is held.
  virtual void releaseLease() = 0;
  /// Lets go of the lease and of whatever keeps writers off the file, so that
  /// a rename by name can replace it.
  virtual void releaseForReplace() = 0;
  /// After the run's own link or removal of another name of the file: its
  /// state now is the one to expect, if only its links and change time differ.
  virtual Outcome acceptOwnChange() = 0;
  /// Goes on only if the report so far has reached its reader.
  virtual Outcome confirmReportWritten() = 0;
};

}  // namespace didurivu

#endif  // DIDURIVU_RUN_GUARDS_H_
