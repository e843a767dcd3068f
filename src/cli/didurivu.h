// The program as a whole, for main and for the fuzz target, which runs it in
// process.
#ifndef DIDURIVU_CLI_DIDURIVU_H_
#define DIDURIVU_CLI_DIDURIVU_H_

namespace didurivu {

/// Runs the whole maintenance for the argument vector (program name first):
/// --help and --version, the refusals of the command line, or a run; returns
/// the exit status.
int runMaintenance(int argc, char** argv);

}  // namespace didurivu

#endif  // DIDURIVU_CLI_DIDURIVU_H_
