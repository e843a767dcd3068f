// What the guards of every change to the dupe file or its name take: how long
// a lease in the way is waited for, whether a check reads the bytes again, and
// the run's own header about to go over the file's. The guards themselves are
// the held file's (held_file.h, guards.cpp).
#ifndef DIDURIVU_RUN_GUARDS_H_
#define DIDURIVU_RUN_GUARDS_H_

#include <cstdint>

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

}  // namespace didurivu

#endif  // DIDURIVU_RUN_GUARDS_H_
