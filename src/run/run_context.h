// What the phases of one maintenance run share, and how a phase leaves it.
// The context holds the run's resources: the words, the report, the dupe file
// as the run holds it and the purge's files, which the driver cleans up
// whatever ended the run. What a phase finds it returns as a fact of its own
// (facts.h), which the driver hands to the phases that take it. Only the
// driver ends the run; no phase exits the process.
#ifndef DIDURIVU_RUN_RUN_CONTEXT_H_
#define DIDURIVU_RUN_RUN_CONTEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "db/dupe_format.h"
#include "platform/file_system.h"
#include "platform/temp_file.h"
#include "report/exit_status.h"
#include "report/problems.h"
#include "report/report.h"
#include "run/held_file.h"
#include "run/options.h"
#include "run/outcome.h"
#include "run/record_io.h"

namespace didurivu {

/// What a purge's new backup is named before it takes NAME.BAK's place, and a
/// copy of the old file before it is whole and synced: the dupe file's whole
/// name with one of these added (swap.cpp), unique to the dupe file, cut short
/// where too long (temporaryLeaf, names.h).
inline constexpr const char* BACKUP_NEW_SUFFIX = ".BAK.NEW";
inline constexpr const char* BACKUP_PART_SUFFIX = ".BAK.PART";

/// The purge's files, beside the dupe file in the directory the run holds:
/// given by setUpPurge, the backup made by the swap.
struct PurgeFiles {
  std::string dupeFile;    // the dupe file as the report names it: where it lies
  std::string backupLeaf;  // the backup's name in the directory
  std::string backupName;  // and as the report names it
  std::string outputName;  // the output as the report names it
  platform::TempFile output;
  platform::TempFile backup;  // the backup on its way: a link to the dupe file, or a copy
};

struct RunContext {
  RunContext(const Options& parsed, Report& out)
      : dupe(parsed.dupeName, out), options(parsed), report(out) {}

  HeldFile dupe;  // first, for its checksum's alignment
  const Options& options;
  Report& report;
  PurgeFiles purge;
};

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RUN_CONTEXT_H_
