// The command line. Option words are matched without regard to (ASCII) case.
// Words that begin with "-" are this tool's own options and may stand anywhere
// before "delete", the dupe file's name included; any other such word is
// refused, so that a misspelt "--dry-run" never runs for real. A lone "-" is a
// name, and "--" ends these options, so that a dupe file may begin with "-".
// The dupe file is the first word that is no such option; of the words after
// it, "list", "truncate" and "purge" are option words, "delete" turns every
// word after it into an area name (an area may be called "list" or "-n"), and
// any other word is ignored, as the original ignored it. --restore takes the
// dupe file alone: any option word beside it, a bare "delete" too, is refused,
// and -n needs no option word with it.
#include "cli/command_line.h"

#include "db/ascii.h"

namespace didurivu {

namespace {

bool isDashOption(const char* word) { return word[0] == '-' && word[1] != '\0'; }

// Whether --json stands among this tool's options, before "delete" or "--".
bool jsonAsked(int argc, char** argv) {
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (isDashOption(word)) {
      if (equalsIgnoringCase(word, "--")) return false;
      if (equalsIgnoringCase(word, "--json")) return true;
    } else if (named && equalsIgnoringCase(word, "delete")) {
      return false;
    } else {
      named = true;
    }
  }
  return false;
}

}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
  CommandLine line;
  Options& options = line.options;
  bool named = false;
  bool dashOptions = true;
  bool optionWord = false;  // list, truncate, purge or delete, with names or without
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (dashOptions && isDashOption(word)) {
      if (equalsIgnoringCase(word, "--")) {
        dashOptions = false;
      } else if (equalsIgnoringCase(word, "-n") || equalsIgnoringCase(word, "--dry-run")) {
        options.dryRun = true;
      } else if (equalsIgnoringCase(word, "--json")) {
        options.json = true;
      } else if (equalsIgnoringCase(word, "--restore")) {
        options.restore = true;
      } else if (equalsIgnoringCase(word, "-h") || equalsIgnoringCase(word, "--help")) {
        line.action = CommandLine::help;
        return line;
      } else if (equalsIgnoringCase(word, "--version")) {
        line.action = CommandLine::version;
        return line;
      } else {
        line.action = CommandLine::unknownOption;
        line.unknownWord = word;
        // The refusal is a report like any other: in JSON where asked for, before
        // or after the word refused.
        options.json = options.json || jsonAsked(argc, argv);
        return line;
      }
    } else if (!named) {
      options.dupeName = word;
      named = true;
    } else if (equalsIgnoringCase(word, "list")) {
      options.list = optionWord = true;
    } else if (equalsIgnoringCase(word, "truncate")) {
      options.truncate = optionWord = true;
    } else if (equalsIgnoringCase(word, "purge")) {
      options.purge = optionWord = true;
    } else if (equalsIgnoringCase(word, "delete")) {
      optionWord = true;
      for (++i; i < argc; ++i) {
        options.purge = true;
        options.deleteNames.emplace_back(argv[i]);
      }
    }
  }
  if (options.restore) {
    if (optionWord) {
      line.action = CommandLine::restoreCombined;
    } else if (!named) {
      line.action = CommandLine::usage;
    }
    return line;
  }
  const bool anything =
      !options.deleteNames.empty() || options.list || options.truncate || options.purge;
  if (!named || !anything || (options.purge && options.truncate)) line.action = CommandLine::usage;
  return line;
}

}  // namespace didurivu
