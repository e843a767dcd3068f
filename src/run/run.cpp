// The driver: the command line, then the phases of PHASES in their order, each of
// which lets the run go on or ends it with a status (a phase's own file says
// which ends it has). A purge output still the run's own goes last, whatever
// ended the run.
#include <exception>
#include <new>
#include <string>

#include "run/run_context.h"

namespace didurivu {

namespace {

bool always(const Options&) { return true; }
bool purging(const Options& options) { return options.purge; }

struct Phase {
  Outcome (*run)(RunContext&);
  bool (*applies)(const Options&);
};

constexpr Phase PHASES[] = {
    {findDupeFile, always},        // look it up: a regular file of a size the format allows
    {openDupeFile, always},        // open it and take the maintenance lock
    {checkHeader, always},         // read, report and check the header
    {setUpPurge, purging},         // create the purge output
    {scanRecords, always},         // every record: listed, counted, kept or purged
    {finishPurge, purging},        // the output completed, given the file's access, synced
    {swapInPurgeOutput, purging},  // the old file kept as the backup, the output in its place
    {reconcileSizes, always},      // the final sizes; truncation
};

Outcome runPhases(RunContext& ctx) {
  try {
    for (const Phase& phase : PHASES) {
      if (!phase.applies(ctx.options)) continue;
      if (Outcome outcome = phase.run(ctx); outcome.ends) return outcome;
    }
  } catch (const std::exception& error) {
    // The run's own names still go, as on any other failure.
    return failRun(ctx, std::string("run stopped by an internal error (") + error.what() + ").");
  }
  return endRun(EXIT_OK);  // not reached: reconcileSizes ends every run
}

// A run that ends before its purge output took the dupe file's place removes it,
// unless the name no longer holds it: then it is not this run's to remove.
Outcome discardPurgeOutput(RunContext& ctx, Outcome outcome) {
  platform::TempFile& output = ctx.purge.output;
  if (!output.isActive()) return outcome;
  bool replaced = false;
  platform::Status status = output.discard(&replaced);
  if (replaced) {
    return failRun(ctx, "purge output file (" + ctx.report.name(output.name()) +
                            ") was replaced during the run. dupe file left as it was.");
  }
  ctx.report.say("removing purge output file %s\n",
                 ctx.report.name(lowerCased(output.name())).c_str());
  if (!status.ok()) sayReason(status);
  return outcome;
}

}  // namespace

Outcome failRun(RunContext& ctx, const std::string& message) {
  ctx.report.say("\n%s\n", message.c_str());
  return endRun(EXIT_ERROR);
}

Outcome failRun(RunContext& ctx, const platform::Status& status, const std::string& message) {
  sayReason(status);
  return failRun(ctx, message);
}

int runMaintenance(int argc, char** argv) {
  platform::openMissingStandardStreams();
  platform::ignoreFileSizeLimitSignal();
  CommandLine line;
  bool noMemory = false;
  try {
    line = parseCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
    noMemory = true;
  }
  // Asked of the tool itself, not of a dupe file: text, no banner, no run.
  if (!noMemory && (line.action == CommandLine::help || line.action == CommandLine::version)) {
    std::unique_ptr<Report> text = makeTextReport(line.options);
    if (line.action == CommandLine::help) {
      text->help();
    } else {
      text->version();
    }
    return EXIT_OK;
  }
  std::unique_ptr<Report> report =
      line.options.json ? makeJsonReport(line.options) : makeTextReport(line.options);
  report->begin();
  int status = EXIT_OK;
  if (noMemory) {
    report->say("unable to get memory for the delete list.\n");
    status = EXIT_ERROR;
  } else if (line.action == CommandLine::unknownOption) {
    report->say("unknown option (%s). no action.\n", report->name(line.unknownWord).c_str());
    status = EXIT_ERROR;
  } else if (line.action == CommandLine::usage) {
    report->usage();
  } else {
    RunContext ctx(line.options, *report);
    Outcome outcome = runPhases(ctx);
    discardBackup(ctx);
    status = discardPurgeOutput(ctx, outcome).status;
  }
  report->end(status);
  return status;
}

}  // namespace didurivu
