// The driver: the phases of PHASES in their order, each of which lets the run
// go on or ends it with a status (a phase's own file says which ends it has).
// Each row says what its phase takes and what it gives; the facts go from one
// to the next through the driver alone. The backup's and the purge output's
// names, still the run's own, go last, whatever ended the run.
#include "run/run.h"

#include <exception>
#include <optional>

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
};

// Whether a phase applies to the run.
bool always(const Options&, const Facts&) { return true; }
bool purgeAsked(const Options& options, const Facts&) { return options.purge; }
bool purging(const Options&, const Facts& facts) { return facts.purge.has_value(); }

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
// clang-format on

Outcome runPhases(RunContext& ctx) {
  Facts facts;
  try {
    for (const Phase& phase : PHASES) {
      if (!phase.applies(ctx.options, facts)) continue;
      if (Outcome outcome = phase.run(ctx, facts); outcome.ends) return outcome;
    }
  } catch (const std::exception& error) {
    // The run's own names still go, as on any other failure.
    return meet(ctx.report, Problem::internalError, {error.what()});
  }
  return endRun(EXIT_OK);  // not reached: reconcileSizes ends every run
}

}  // namespace

int maintain(const Options& options, Report& report) {
  RunContext ctx(options, report);
  return ctx.replacement.discard(runPhases(ctx)).status;
}

}  // namespace didurivu
