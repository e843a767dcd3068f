/*
 * Runs parseCommandLine over a table of command lines and checks the action, the word it rejects
 * and the options it fills in. Each row of the table is a Case, which the parameterized test
 * receives through GetParam, turns into an argv with parse and compares field by field. Invalid
 * command lines come from a shared list instead and need only yield the usage action. No state
 * passes from one test to the next, since parse builds a fresh argv for each call.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_lines.h"

namespace didurivu {
namespace {

// One row: the words given and the result expected. The defaults describe a run on d.dat with
// nothing switched on, so a row names only what differs from that. For an action other than run,
// the option fields are left at their defaults and mean nothing.
struct Case {
  std::vector<std::string> words;  // after the program name
  CommandLine::Action action = CommandLine::run;
  std::string dupeName = "d.dat";
  bool list = false;
  bool truncate = false;
  bool purge = false;
  bool dryRun = false;
  bool restore = false;
  std::vector<std::string> deleteNames;
  std::string unknownWord;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter of a
// failing row, so it must stay in the namespace of Case. It prints the command line alone, each
// word followed by a space.
void PrintTo(const Case& c, std::ostream* os) {
  for (const auto& w : c.words) *os << w << ' ';
}

// Takes the words by value because it adds the program name and hands out writable pointers into
// the strings. Those strings die on return, so a result that kept a pointer into argv would
// dangle.
CommandLine parse(std::vector<std::string> words) {
  // Must come before the pointers are taken: inserting at the front moves the strings, and short
  // ones carry their characters with them.
  words.insert(words.begin(), "didurivu");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // Ends argv with a null pointer, as main's does. The count passed on leaves it out: for "d.dat
  // list" argc is 3 while argv holds four pointers.
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(words.size()), argv.data());
}

TEST(OptionWords, InvalidCommandLinesAskForTheUsageText) {
  // Inside didurivu a plain testing:: finds the project's own namespace, which is why GoogleTest's
  // names are written with leading colons here.
  for (const auto& words : testing::kInvalidCommandLines) {
    EXPECT_EQ(parse(words).action, CommandLine::usage) << ::testing::PrintToString(words);
  }
}

class OptionWords : public ::testing::TestWithParam<Case> {};

TEST_P(OptionWords, Parse) {
  const Case& c = GetParam();
  CommandLine line = parse(c.words);
  // Stops at a wrong action, since the fields below would then differ only as a consequence.
  ASSERT_EQ(line.action, c.action);
  // Compared for every action, so a row that sets no unknownWord also requires it to be empty.
  EXPECT_EQ(line.unknownWord, c.unknownWord);
  // Only a run has options worth comparing. The row "-n list", for example, expects usage and says
  // nothing of dryRun.
  if (c.action != CommandLine::run) return;
  EXPECT_EQ(line.options.dupeName, c.dupeName);
  EXPECT_EQ(line.options.list, c.list);
  EXPECT_EQ(line.options.truncate, c.truncate);
  EXPECT_EQ(line.options.purge, c.purge);
  EXPECT_EQ(line.options.dryRun, c.dryRun);
  EXPECT_EQ(line.options.restore, c.restore);
  EXPECT_EQ(line.options.deleteNames, c.deleteNames);
}

// Gives 72 words: the file, delete, then area0 to area69, which is six names past the 64 that the
// table row speaks of.
std::vector<std::string> seventyNames() {
  std::vector<std::string> words{"d.dat", "delete"};
  for (int i = 0; i < 70; ++i) words.push_back("area" + std::to_string(i));
  return words;
}

// Must build the same names in the same order as seventyNames, because deleteNames is compared
// element by element.
std::vector<std::string> allSeventy() {
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("area" + std::to_string(i));
  return names;
}

// Designated initializers have to follow the order in which Case declares its members, so a new
// field's place there decides its place in the rows. Reading one row: in "list truncate" the first
// word becomes the file name, so list stays false and only truncate is set.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionWords,
    ::testing::Values(
        Case{.words = {"d.dat", "list"}, .list = true},
        Case{.words = {"d.dat", "LIST"}, .list = true},
        Case{.words = {"d.dat", "List", "verbose"}, .list = true},
        Case{.words = {"d.dat", "Truncate"}, .truncate = true},
        Case{.words = {"d.dat", "pUrGe", "list"}, .list = true, .purge = true},
        // The first word that is no dash option is the file, whatever it reads like.
        Case{.words = {"list", "truncate"}, .dupeName = "list", .truncate = true},
        Case{.words = {"d.dat", "delete", "x", "truncate"},
             .purge = true,
             .deleteNames = {"x", "truncate"}},
        Case{.words = {"d.dat", "list", "delete", "comm"},
             .list = true,
             .purge = true,
             .deleteNames = {"comm"}},
        Case{.words = {"d.dat", "delete", "comm", "list", "delete"},
             .purge = true,
             .deleteNames = {"comm", "list", "delete"}},
        Case{.words = {"d.dat", "delete", "comm", "comm"},
             .purge = true,
             .deleteNames = {"comm", "comm"}},
        // Every name counts, not only the first 64.
        Case{.words = seventyNames(), .purge = true, .deleteNames = allSeventy()},
        Case{.words = {"d.dat", "-N", "purge"}, .purge = true, .dryRun = true},
        Case{.words = {"d.dat", "truncate", "--dry-run"}, .truncate = true, .dryRun = true},
        // After delete every word is an area name, dashes and all.
        Case{.words = {"d.dat", "delete", "-n", "-x", "--help"},
             .purge = true,
             .deleteNames = {"-n", "-x", "--help"}},
        // Options may stand before the file.
        Case{.words = {"-n", "d.dat", "list"}, .list = true, .dryRun = true},
        Case{.words = {"--DRY-RUN", "d.dat", "purge"}, .purge = true, .dryRun = true},
        Case{.words = {"-n", "list"}, .action = CommandLine::usage},
        // A lone "-" is a name; "--" ends the options.
        Case{.words = {"-", "list"}, .dupeName = "-", .list = true},
        Case{.words = {"--", "-d.dat", "list"}, .dupeName = "-d.dat", .list = true},
        Case{.words = {"-n", "--", "-d.dat", "-n", "purge"},
             .dupeName = "-d.dat",
             .purge = true,
             .dryRun = true},
        // A misspelt option never passes for an unknown word that is ignored.
        Case{.words = {"d.dat", "purge", "--dry-run=yes"},
             .action = CommandLine::unknownOption,
             .unknownWord = "--dry-run=yes"},
        Case{.words = {"d.dat", "purge", "--dryrun"},
             .action = CommandLine::unknownOption,
             .unknownWord = "--dryrun"},
        Case{.words = {"-dry", "d.dat", "purge"},
             .action = CommandLine::unknownOption,
             .unknownWord = "-dry"},
        Case{.words = {"d.dat", "purge", "truncate", "-x"},
             .action = CommandLine::unknownOption,
             .unknownWord = "-x"},
        // --help and --version, wherever they stand before delete; the first of
        // them, or of an unknown option, decides.
        Case{.words = {"--help"}, .action = CommandLine::help},
        Case{.words = {"d.dat", "purge", "-H"}, .action = CommandLine::help},
        Case{.words = {"--Version", "--help"}, .action = CommandLine::version},
        Case{.words = {"--bogus", "--help"},
             .action = CommandLine::unknownOption,
             .unknownWord = "--bogus"},
        Case{
            .words = {"d.dat", "delete", "--version"}, .purge = true, .deleteNames = {"--version"}},
        // --restore takes the file alone, wherever the options may stand; -n
        // needs no option word beside it.
        Case{.words = {"--restore", "d.dat"}, .restore = true},
        Case{.words = {"d.dat", "--Restore"}, .restore = true},
        Case{.words = {"--restore", "--", "-d.dat"}, .dupeName = "-d.dat", .restore = true},
        Case{.words = {"-n", "--restore", "d.dat", "verbose"}, .dryRun = true, .restore = true},
        Case{.words = {"--restore", "list"}, .dupeName = "list", .restore = true},
        Case{.words = {"--restore", "d.dat", "list"}, .action = CommandLine::restoreCombined},
        Case{.words = {"d.dat", "truncate", "--restore"}, .action = CommandLine::restoreCombined},
        Case{.words = {"--restore", "d.dat", "purge", "truncate"},
             .action = CommandLine::restoreCombined},
        Case{.words = {"--restore", "d.dat", "delete", "x"},
             .action = CommandLine::restoreCombined},
        Case{.words = {"--restore", "d.dat", "delete"}, .action = CommandLine::restoreCombined},
        Case{.words = {"--restore"}, .action = CommandLine::usage},
        // After delete it is an area name.
        Case{.words = {"d.dat", "delete", "--restore"},
             .purge = true,
             .deleteNames = {"--restore"}}));

}  // namespace
}  // namespace didurivu
