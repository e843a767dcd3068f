// The state of one maintenance run over one dupe file, which the phases of the
// driver's table (run.cpp) share, and how a phase leaves the run: go on, or end
// it with a status. Only the driver ends the run; no phase exits the process.
#ifndef DIDURIVU_RUN_RUN_CONTEXT_H_
#define DIDURIVU_RUN_RUN_CONTEXT_H_

#include <cstdint>
#include <string>

#include "db/dupe_format.h"
#include "platform/file_system.h"
#include "platform/temp_file.h"
#include "report/exit_status.h"
#include "report/report.h"
#include "run/options.h"
#include "run/record_io.h"

namespace didurivu {

// ---- How a run ends

/// How a phase leaves the run.
struct Outcome {
  bool ends = false;     // false: the next phase follows
  int status = EXIT_OK;  // the exit status, when the run ends
};
inline constexpr Outcome GO_ON{};
constexpr Outcome endRun(int status) { return Outcome{true, status}; }

struct RunContext;
/// Reports a failed step ("\n<message>\n") and ends the run with EXIT_ERROR.
/// A purge output that is still the run's own goes as the run ends.
Outcome failRun(RunContext& ctx, const std::string& message);
/// Gives the reason of a failed call, then fails the run with `message`.
Outcome failRun(RunContext& ctx, const platform::Status& status, const std::string& message);

// ---- The state of the run

/// What a purge's new backup is named before it takes NAME.BAK's place: the
/// dupe file's whole name with this added (swap.cpp).
inline constexpr const char* BACKUP_NAME_SUFFIX = ".BAK.NEW";

/// The purge of a purge run: the output (.NEW) and the backup (.BAK), both
/// beside the dupe file itself, in the directory the run holds.
struct Purge {
  std::string dupeFile;    // the dupe file as the report names it: where it lies
  std::string backupLeaf;  // the backup's name in the directory
  std::string backupName;  // and as the report names it
  platform::TempFile output;
  platform::TempFile backup;  // the backup on its way: a link to the dupe file, or a copy
  RecordWriter writer;        // the kept records, into the output
  std::int16_t purgedCount = 0;
};

struct RunContext {
  RunContext(const Options& parsed, Report& out) : options(parsed), report(out) {}

  const Options& options;
  Report& report;

  platform::Chased found;  // the dupe file's directory, held for the run, and its name there
  DupeHeader header;
  std::uint8_t headerBytes[HEADER_SIZE] = {};  // the header as on disk, to write back as it was
  platform::FileHandle dupe;                   // the dupe file, open (and locked) for the run
  platform::FileIdentity expectedDupe;         // as opened, or as this run last changed it
  // Where the file's times can't tell one write from the next: what the bytes
  // the scan read looked like, the header as it is on disk and the records.
  bool timesAreCoarse = false;
  std::uint8_t headerOnDisk[HEADER_SIZE] = {};
  Checksum records;

  Purge purge;

  // The three sizes the run compares, in bytes:
  std::uint32_t computedSize = 0;   // what the header implies: its size plus its records'
  std::uint32_t directorySize = 0;  // what the directory says the file holds
  std::uint32_t usedSize = 0;       // the header plus the whole records read; after a
                                    // purge, what the directory says of the new file
};

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RUN_CONTEXT_H_
