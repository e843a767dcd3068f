// The one maintenance run over one dupe file. The driver (run.cpp) holds the
// table of its phases, every step that touches the dupe file among them, and
// runs them in order; each returns an Outcome: go on, or end the run with a
// status. Only the driver ends the run; no phase exits the process.
#ifndef DIDURIVU_RUN_RUN_CONTEXT_H_
#define DIDURIVU_RUN_RUN_CONTEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "db/dupe_format.h"
#include "platform/file_system.h"
#include "platform/temp_file.h"
#include "run/exit_status.h"
#include "run/record_io.h"
#include "run/report.h"

namespace didurivu {

/// What the command line asks for; fixed once parsed.
struct Options {
  std::string dupeName;
  bool list = false;
  bool truncate = false;
  bool purge = false;                    // `purge`, or `delete` with at least one name
  bool dryRun = false;                   // `-n`: report what would be done, write nothing
  bool json = false;                     // `--json`: the report as one JSON document
  std::vector<std::string> deleteNames;  // every name after `delete`, in command-line order
};

struct CommandLine {
  enum Action {
    run,            // the options make a run
    usage,          // the words make no valid run: the usage text
    help,           // --help: the usage text and this tool's own options
    version,        // --version
    unknownOption,  // a word that begins with "-" and is no option of this tool
  };
  Action action = run;
  Options options;
  std::string unknownWord;
};

/// What an argument vector (program name first) asks for. Throws
/// std::bad_alloc.
CommandLine parseCommandLine(int argc, char** argv);

/// Runs the whole maintenance for the argument vector; returns the exit status.
int runMaintenance(int argc, char** argv);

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

// ---- The dupe file itself

/// Goes on only if `file`, or the file now under the dupe file's name, is still
/// the dupe file as this run read it or last changed it; otherwise someone else
/// changed it and the run must not write.
Outcome confirmUnchanged(RunContext& ctx, const platform::FileHandle& file);
Outcome confirmStillNamed(RunContext& ctx);
/// Whether re-reading the file is part of the check before a change.
enum class Reread { no, ifTimesAreCoarse };
/// The check right before a change to the dupe file or its name, which the
/// change follows at once: the report so far flushed and written; the file
/// under its name still as the run read it or last changed it (its bytes read
/// again, where asked and its times can't tell); no other program with it open
/// for writing or a lock on it.
Outcome readyToChange(RunContext& ctx, Reread reread);
/// Removes a dead run's new backup name if it is a second name of the dupe file,
/// before the file is changed in place (which would change it too).
Outcome removeDeadBackupLink(RunContext& ctx);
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
/// Ends the run: a file of `length` bytes holds no whole header.
Outcome shorterThanItsHeader(RunContext& ctx, std::uint64_t length);
/// Goes on only if the report so far has reached its reader, so that a run whose
/// report can't be written changes nothing; called right before each step that
/// changes a file.
Outcome confirmReportWritten(RunContext& ctx);
/// Goes on only if no other program has the dupe file open for writing (where
/// the system can tell): its writes would land in the old file, the backup.
Outcome confirmNoWriter(RunContext& ctx);
/// Ends the run: another program holds the file under a lease.
Outcome leased(RunContext& ctx, const platform::Status& status);

// ---- The phases, in the order of the driver's table

Outcome findDupeFile(RunContext& ctx);
/// The lookup itself, in the directory found (openDupeFile's retries too).
Outcome lookUpDupeFile(RunContext& ctx);
Outcome openDupeFile(RunContext& ctx);
Outcome checkHeader(RunContext& ctx);
Outcome setUpPurge(RunContext& ctx);
Outcome scanRecords(RunContext& ctx);
/// The purge's step for record `index`, whole in `bytes` and decoded as `record`.
Outcome purgeRecord(RunContext& ctx, std::uint16_t index, const AreaRecord& record,
                    const std::uint8_t* bytes);
Outcome finishPurge(RunContext& ctx);
Outcome swapInPurgeOutput(RunContext& ctx);
/// Removes the backup's new name if the run still holds it (a failed or
/// interrupted swap), so that the dupe file keeps no second name.
void discardBackup(RunContext& ctx);
/// Always ends the run.
Outcome reconcileSizes(RunContext& ctx);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RUN_CONTEXT_H_
