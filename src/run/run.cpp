// The driver: the phases of PHASES in their order (for --restore, those of
// RESTORE_PHASES), each of which lets the run go on or ends it with a status
// (a phase's own file says which ends it has). Each row says what its phase
// takes and what it gives; the facts go from one to the next through the
// driver alone. The names still the run's own (a new backup's, a purge's
// output, a restore's copy) go last, whatever ended the run.
#include "run/run.h"

#include <exception>
#include <optional>
#include <span>

#include "report/report.h"
#include "run/facts.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

/// The facts of one run, each given by one phase.
struct Facts {
  HeaderRead read;
  ScanResult scan;
  std::optional<PurgeFacts> purge;  // where the run purges
  RestoreFacts restore;             // where it restores
};

// Whether a phase applies to the run.
bool always(const Options&, const Facts&) { return true; }
bool purgeAsked(const Options& options, const Facts&) { return options.purge; }
bool purging(const Options&, const Facts& facts) { return facts.purge.has_value(); }
bool dupeFound(const Options&, const Facts& facts) { return facts.restore.dupeFound; }

struct Phase {
  bool (*applies)(const Options&, const Facts&);
  Outcome (*run)(RunContext&, Facts&);
};

// clang-format off
constexpr Phase PHASES[] = {
    // the name -> its directory held, the name there (ctx.dupe)
    {always, [](RunContext& c, Facts&) { return findDupeFile(c); }},
    // the place -> the file open and locked (ctx.dupe)
    {always, [](RunContext& c, Facts&) { return openDupeFile(c); }},
    // the file -> the header, read, reported and checked
    {always, [](RunContext& c, Facts& f) { return checkHeader(c, &f.read); }},
    // the header -> the purge output created (ctx.replacement), the purge's facts
    // with the sink that fills it
    {purgeAsked, [](RunContext& c, Facts& f) { return setUpPurge(c, f.read, &f.purge); }},
    // the header, the sink -> every record listed and counted, fed to the sink
    {always, [](RunContext& c, Facts& f) {
       return scanRecords(c, f.read, f.purge ? &f.purge->sink : nullptr, &f.scan);
     }},
    // the sink -> the output completed, given the file's access, synced; the tally
    {purging, [](RunContext& c, Facts& f) {
       return finishPurge(c, f.purge->sink, &f.purge->tally);
     }},
    // the tally -> the old file kept as the backup, the output in its place
    {purging, [](RunContext& c, Facts& f) {
       return swapInPurgeOutput(c, f.purge->tally, &f.purge->swap);
     }},
    // the sizes -> the end of the run; truncation
    {always, [](RunContext& c, Facts& f) {
       return reconcileSizes(c, sizesOf(c.dupe, f.read.header, &f.scan,
                                        f.purge ? &f.purge->swap : nullptr));
     }},
};

// A restore takes this path instead: no record is read.
constexpr Phase RESTORE_PHASES[] = {
    // the name -> its directory held, the name there, whether a file stands there
    {always, [](RunContext& c, Facts& f) { return findFileToRestore(c, &f.restore); }},
    // the file found -> open and locked (ctx.dupe)
    {dupeFound, [](RunContext& c, Facts&) { return openFileToRestore(c); }},
    // the names -> what dead runs left, settled (a dead restore's kind)
    {always, [](RunContext& c, Facts& f) { return settleBeforeRestore(c, &f.restore); }},
    // the directory -> NAME.BAK beside the file, open and locked (ctx.backup)
    {always, [](RunContext& c, Facts& f) { return findBackup(c, f.restore); }},
    // the backup -> its header, read, reported and checked
    {always, [](RunContext& c, Facts& f) { return checkHeaderOf(c, c.backup, &f.restore.read); }},
    // both files -> the backup in the dupe file's place, the dupe file kept as it
    {always, [](RunContext& c, Facts& f) { return restoreBackup(c, &f.restore); }},
    // the file now in place -> its size; the end of the run
    {always, [](RunContext& c, Facts& f) { return reportRestored(c, f.restore); }},
};
// clang-format on

Outcome runPhases(RunContext& ctx) {
  Facts facts;
  try {
    const std::span<const Phase> phases = ctx.options.restore
                                              ? std::span<const Phase>(RESTORE_PHASES)
                                              : std::span<const Phase>(PHASES);
    for (const Phase& phase : phases) {
      if (!phase.applies(ctx.options, facts)) continue;
      if (Outcome outcome = phase.run(ctx, facts); outcome.ends) return outcome;
    }
  } catch (const std::exception& error) {
    // The run's own names still go, as on any other failure.
    return meet(ctx.report, Problem::internalError, {error.what()});
  }
  return endRun(EXIT_OK);  // not reached: reconcileSizes and reportRestored end every run
}

}  // namespace

int maintain(const Options& options, Report& report) {
  RunContext ctx(options, report);
  return ctx.replacement.discard(runPhases(ctx)).status;
}

}  // namespace didurivu
