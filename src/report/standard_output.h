// Standard output, which both reports write: on a console every write shows at
// once; redirected, it is buffered. A write that fails is remembered, so that
// the run can stop before it changes a file (flushOutput) and fail at its end.
#ifndef DIDURIVU_REPORT_STANDARD_OUTPUT_H_
#define DIDURIVU_REPORT_STANDARD_OUTPUT_H_

#include <string>

#include "platform/status.h"

namespace didurivu {

/// Whether standard output is an interactive console, decided once.
bool outputIsConsole();
/// Whether a console shows UTF-8 as characters (platform::terminalShowsUtf8),
/// decided once.
bool consoleShowsUtf8();
/// Writes `text`.
void writeOutput(const std::string& text);
/// Flushes what is written so far; the error (about "standard output") if any of
/// it could not be written, for the caller to give as the reason.
platform::Status flushOutput();
/// The same, a failure kept for closeReport to tell.
void flushOutputQuietly();

}  // namespace didurivu

#endif  // DIDURIVU_REPORT_STANDARD_OUTPUT_H_
