// What the process itself is and how it lives: its standard streams, its
// powers, the signal a write beyond the file size limit would kill it with, and
// a wait. These are set up once at the start of a run, or asked of it, and
// touch no file of the run's.
#ifndef DIDURIVU_PLATFORM_PROCESS_H_
#define DIDURIVU_PLATFORM_PROCESS_H_

namespace didurivu::platform {

/// Standard input, output and error that the run was started without are opened
/// on the null device, so that no file the run opens can take their place and
/// receive the report.
void openMissingStandardStreams();

/// Whether the run has the powers of root (the effective user is uid 0), which
/// it must not lend to whoever else can write on the way to the dupe file.
bool runsAsRoot();

/// Lets a write beyond the file size limit fail with an error instead of
/// killing the process, so that the run can clean up and report it.
void ignoreFileSizeLimitSignal();

/// Waits that long (a signal's interruption not counted).
void waitMilliseconds(unsigned milliseconds);

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_PROCESS_H_
