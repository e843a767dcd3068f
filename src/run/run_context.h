// The one maintenance run over one dupe file. The driver (run.cpp) calls the
// phases in a fixed order:
//   checkHeader, prepareScan, [setUpPurge], scanRecords, [finishPurge], reconcileSizes
// Each phase returns an Outcome: go on, or end the run with a status. Only the
// driver ends the run; no phase exits the process.
#ifndef DIDURIVU_RUN_RUN_CONTEXT_H_
#define DIDURIVU_RUN_RUN_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/dupe_format.h"
#include "platform/file_system.h"
#include "run/record_io.h"

namespace didurivu {

inline constexpr std::size_t MAX_DELETE_NAMES = 64;

/// What the command line asks for; fixed once parsed.
struct Options {
  std::string dupeName;
  bool list = false;
  bool truncate = false;
  bool purge = false;                    // `purge`, or `delete` with at least one name
  bool dryRun = false;                   // `-n`: report what would be done, write nothing
  std::vector<std::string> deleteNames;  // at most MAX_DELETE_NAMES, in command-line order
};

/// The options for an argument vector (program name first), or none when the
/// words make no valid run and the usage text is due. Throws std::bad_alloc.
std::optional<Options> parseCommandLine(int argc, char** argv);
void printUsage();

// ---- How a run ends

/// How a phase leaves the run.
struct Outcome {
  bool ends = false;                // false: the next phase follows
  int status = 0;                   // the exit status, when the run ends
  bool discardPurgeOutput = false;  // the purge output must go before the run ends
};
inline constexpr Outcome GO_ON{};
constexpr Outcome endRun(int status) { return Outcome{true, status, false}; }
/// Reports a failed step ("\n<message>\n") and ends the run with status 1,
/// taking any purge output with it.
Outcome failRun(const std::string& message);

/// Runs the whole maintenance for the argument vector; returns the exit status.
int runMaintenance(int argc, char** argv);
/// Flushes and closes standard output; `status`, or 1 if the report could not
/// be written whole. Called once, as the process ends.
int closeReport(int status);

// ---- The state of the run

/// The purge output (.NEW) and the backup (.BAK) of a purge run, both beside the
/// dupe file itself (its name with links resolved).
struct PurgeOutput {
  std::string dupeFile;
  std::string name;
  std::string backupName;
  RecordWriter writer;
  bool created = false;  // this run created the file, so it is this run's to remove
  std::int16_t purgedCount = 0;
};

struct RunContext {
  explicit RunContext(const Options& parsed) : options(parsed) {}

  const Options& options;

  DupeHeader header;
  std::unique_ptr<std::uint8_t[]> headerBytes;  // the header as on disk, to write as it is
  RecordReader dupe;                            // the dupe file, open and locked for the run
  platform::FileIdentity dupeState;             // as opened, or as this run last wrote it

  PurgeOutput purge;

  std::uint32_t computedSize = 0;
  std::uint32_t directorySize = 0;
  std::uint32_t usedSize = 0;
};

// ---- The dupe file itself

/// Opens the dupe file for reading and takes the maintenance lock for the run.
Outcome openDupeFile(RunContext& ctx);
/// Goes on only if `file`, or the file now under `name`, is still the dupe file
/// as this run read it or last wrote it; otherwise someone else changed it and
/// the run must not write.
Outcome confirmUnchanged(const RunContext& ctx, const platform::FileHandle& file);
Outcome confirmUnchanged(const RunContext& ctx, const std::string& name);
/// After this run's own write to the dupe file: the state it left is the one to expect.
platform::Status rememberState(RunContext& ctx);

// ---- The phases, in the order the driver calls them

Outcome checkHeader(RunContext& ctx);
Outcome prepareScan(RunContext& ctx);
Outcome setUpPurge(RunContext& ctx);
Outcome scanRecords(RunContext& ctx);
/// The purge's step for record `index`, whole in `bytes` and decoded as `record`.
Outcome purgeRecord(RunContext& ctx, std::uint16_t index, const AreaRecord& record,
                    const std::uint8_t* bytes);
Outcome finishPurge(RunContext& ctx);
/// Puts the finished purge output in the dupe file's place, the old file kept
/// as the backup; part of finishPurge.
Outcome swapInPurgeOutput(RunContext& ctx);
/// Always ends the run.
Outcome reconcileSizes(RunContext& ctx);
/// Removes the purge output of a failed run, with a line that says so.
void discardPurgeOutput(RunContext& ctx);

// ---- The report on standard output

/// Decides, once, whether standard output and standard error are consoles: the
/// report is then flushed after every message, and names are shown safely.
void startReport();
/// printf to standard output, flushed at once when it is a console.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

/// One line on standard error with the reason of a failed call on `file`:
/// "didurivu: <file>: <reason>".
void sayReason(const std::string& file, const platform::Status& status);

/// `text` as it may be printed in the report: on a console, every control byte
/// (below 0x20, and 0x7F) shows as '?', as ls shows it, so that a name from the
/// file can't move the cursor or rewrite the screen; elsewhere, unchanged.
std::string shown(const std::string& text);

std::string lowerCased(const std::string& text);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RUN_CONTEXT_H_
