// The command line: the dupe file name, then option words matched without regard
// to (ASCII) case. "delete" turns every word after it into an area name, so an
// area may be called "list", "truncate" or "-n". Unknown words are ignored. A dry
// run ("-n") is a way of running what the other words ask for, not a run of its
// own.
#include "run/run_context.h"

namespace didurivu {

std::optional<Options> parseCommandLine(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Options options;
  options.dupeName = argv[1];
  for (int i = 2; i < argc; ++i) {
    const char* word = argv[i];
    if (equalsIgnoringCase(word, "list")) {
      options.list = true;
    } else if (equalsIgnoringCase(word, "truncate")) {
      options.truncate = true;
    } else if (equalsIgnoringCase(word, "purge")) {
      options.purge = true;
    } else if (equalsIgnoringCase(word, "-n") || equalsIgnoringCase(word, "--dry-run")) {
      options.dryRun = true;
    } else if (equalsIgnoringCase(word, "delete")) {
      for (++i; i < argc; ++i) {
        options.purge = true;
        if (options.deleteNames.size() < MAX_DELETE_NAMES) {
          options.deleteNames.emplace_back(argv[i]);
        }
      }
    }
  }
  bool anything = !options.deleteNames.empty() || options.list || options.truncate || options.purge;
  if (!anything || (options.purge && options.truncate)) return std::nullopt;
  return options;
}

}  // namespace didurivu
