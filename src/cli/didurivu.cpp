// The program: the command line, then --help, --version, a refusal or a run,
// told by the text or the JSON report.
#include "cli/didurivu.h"

#include <memory>
#include <new>

#include "cli/command_line.h"
#include "platform/process.h"
#include "report/exit_status.h"
#include "report/problems.h"
#include "report/report.h"
#include "run/run.h"

namespace didurivu {

namespace {

ReportSettings settingsOf(const Options& options) {
  return ReportSettings{options.dupeName, options.list, options.purge, options.dryRun,
                        options.restore};
}

// A refusal of the command line: the problem told, with the status of its row.
int refuse(Report& report, Problem problem, MessageValues values = {}) {
  report.problem(problem, values);
  return problemRow(problem).status;
}

}  // namespace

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
    std::unique_ptr<Report> text = makeTextReport(settingsOf(line.options));
    if (line.action == CommandLine::help) {
      text->help();
    } else {
      text->version();
    }
    return EXIT_OK;
  }
  std::unique_ptr<Report> report = line.options.json ? makeJsonReport(settingsOf(line.options))
                                                     : makeTextReport(settingsOf(line.options));
  report->begin();
  int status = EXIT_OK;
  if (noMemory) {
    status = refuse(*report, Problem::noMemoryForDeleteList);
  } else if (line.action == CommandLine::unknownOption) {
    status = refuse(*report, Problem::unknownOption, {line.unknownWord});
  } else if (line.action == CommandLine::restoreCombined) {
    status = refuse(*report, Problem::restoreCombined);
  } else if (line.action == CommandLine::usage) {
    report->usage();
  } else {
    status = maintain(line.options, *report);
  }
  report->end(status);
  return status;
}

}  // namespace didurivu
