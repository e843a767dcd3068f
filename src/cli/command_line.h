// The command line: the dupe file, the option words, and this tool's own
// options that begin with "-".
#ifndef DIDURIVU_CLI_COMMAND_LINE_H_
#define DIDURIVU_CLI_COMMAND_LINE_H_

#include <string>

#include "run/options.h"

namespace didurivu {

struct CommandLine {
  enum Action {
    run,              // the options make a run
    usage,            // the words make no valid run: the usage text
    help,             // --help: the usage text and this tool's own options
    version,          // --version
    unknownOption,    // a word that begins with "-" and is no option of this tool
    restoreCombined,  // --restore with an option word
  };
  Action action = run;
  Options options;
  std::string unknownWord;
};

/// What an argument vector (program name first) asks for. Throws
/// std::bad_alloc.
CommandLine parseCommandLine(int argc, char** argv);

}  // namespace didurivu

#endif  // DIDURIVU_CLI_COMMAND_LINE_H_
