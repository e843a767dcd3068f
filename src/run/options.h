// What a maintenance run is asked to do, as the command line gave it.
#ifndef DIDURIVU_RUN_OPTIONS_H_
#define DIDURIVU_RUN_OPTIONS_H_

#include <string>
#include <vector>

namespace didurivu {

/// What the command line asks for; fixed once parsed.
struct Options {
  std::string dupeName;
  bool list = false;
  bool truncate = false;
  bool purge = false;                    // `purge`, or `delete` with at least one name
  bool dryRun = false;                   // `-n`: report what would be done, write nothing
  bool json = false;                     // `--json`: the report as one JSON document
  bool restore = false;                  // `--restore`: the dupe file and NAME.BAK change places
  std::vector<std::string> deleteNames;  // every name after `delete`, in command-line order
};

}  // namespace didurivu

#endif  // DIDURIVU_RUN_OPTIONS_H_
