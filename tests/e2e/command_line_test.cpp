/*
 * Runs the built program with one command line after another and checks the exact text, the exit
 * status and the files left behind. Each test starts by writing its own dupe files into the
 * fixture's directory, or none where no file should matter. It then calls run() and compares the
 * output with text put together from the banner and report helpers. The closing directory check
 * catches a run that printed the right words but changed, added or removed a file.
 */
#include <filesystem>

#include "support/command_lines.h"
#include "support/contents.h"
#include "support/e2e.h"

namespace didurivu::testing {
namespace {

class CommandLine : public E2eTest {};

TEST_F(CommandLine, InvalidWordsGiveTheUsageTextAndTouchNothing) {
  const std::string dupe = buildDupe({.areas = {{"COMM"}}});
  writeFile("d.dat", dupe);
  for (const auto& args : kInvalidCommandLines) {
    RunResult r = run(args);
    // The words are printed on failure because the loop variable is otherwise invisible in the
    // message. Wrong words still end with status 0.
    EXPECT_EQ(r.out, kBanner + usageText()) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 0);
  }
  // Checked once after the loop, so a change made by any of the command lines shows up here.
  expectDirectory({{"d.dat", dupe}});
}

TEST_F(CommandLine, ListWordInAnyCaseBesideUnknownWords) {
  writeFile("d.dat", buildDupe({.areas = {{"COMM", 5, 3}, {"TECH", -12345, 0}}}));
  // The count is padded to five columns and followed by a blank. The six characters of -12345
  // overrun that, which pushes "next:" one column to the right of the line above.
  const std::string expected = std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302) +
                               "   0 0101 COMM                                          "
                               "#recs:5     next:3    \n"
                               "   1 0102 TECH                                          "
                               "#recs:-12345 next:0    \n" +
                               finalReport(true, 4302, 4302, 4302);
  // "verbose" has no leading dash, so it is passed over without a message and the listing goes
  // ahead.
  for (const char* word : {"list", "LIST", "List"}) {
    RunResult r = run({"d.dat", "verbose", word});
    EXPECT_EQ(r.out, expected) << word;
    EXPECT_EQ(r.status, 0);
  }
}

// A word that begins with "-" and is no option of this tool ends the run right
// after the banner, before the file is even looked at: a misspelt --dry-run
// must never purge for real.
TEST_F(CommandLine, UnknownOptionsStopTheRunBeforeAnythingIsLookedAt) {
  const std::string dupe = purgeBefore();
  writeFile("d.dat", dupe);
  // Each pair holds the words and the one the message must quote. The last names a file that
  // doesn't exist, so a complaint about the option proves that it is checked first.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"d.dat", "purge", "--dry-run=yes"}, "--dry-run=yes"},
      {{"d.dat", "purge", "--dryrun"}, "--dryrun"},
      {{"d.dat", "-dry", "purge"}, "-dry"},
      {{"-x", "d.dat", "list"}, "-x"},
      {{"missing.dat", "list", "--lsit"}, "--lsit"},
  };
  for (const auto& [args, word] : cases) {
    RunResult r = run(args);
    EXPECT_REFUSED(r, kBanner + std::string("unknown option (") + word + "). no action.\n",
                   {{"d.dat", dupe}})
        << ::testing::PrintToString(args);
  }
}

TEST_F(CommandLine, HelpAndVersionLookAtNoFile) {
  const std::string help = contentsOf(DIDURIVU_GOLDEN_DIR "/help.txt");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"missing.dat", "purge", "--HELP"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.out, help) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 0);
  }
  // The page its last line names in the source tree is there.
  const std::string source = "man -l ";
  const std::size_t page = help.find(source);
  ASSERT_NE(page, std::string::npos) << help;
  // The name runs from just after "man -l " to the next blank.
  const std::string name = help.substr(page + source.size(),
                                       help.find(' ', page + source.size()) - page - source.size());
  EXPECT_TRUE(std::filesystem::is_regular_file(DIDURIVU_GOLDEN_DIR "/../../" + name)) << name;
  RunResult r = run({"--version", "missing.dat", "list"});
  EXPECT_EQ(r.out, "didurivu " DIDURIVU_VERSION
                   "\nCopyright (c) 2026 the didurivu maintainers\n"
                   "License MIT: <https://opensource.org/licenses/MIT>\n"
                   "This is free software: you are free to change and redistribute it.\n"
                   "There is NO WARRANTY, to the extent permitted by law.\n");
  EXPECT_EQ(r.status, 0);
  // No file was written in this test, so the directory must still be empty.
  EXPECT_EQ(files(), std::set<std::string>{});
}

// The dash options may stand before the file; "--" lets a file begin with "-".
TEST_F(CommandLine, OptionsBeforeTheFileAndNamesThatBeginWithADash) {
  const std::string dupe = purgeBefore();
  writeFile("d.dat", dupe);
  RunResult after = run({"d.dat", "-n", "purge"});
  RunResult before = run({"-n", "d.dat", "purge"});
  EXPECT_EQ(before.out, after.out);
  EXPECT_EQ(before.status, 0);
  // Equal outputs alone would also fit two runs refused alike; this line shows that the dry run
  // took place.
  EXPECT_NE(before.out.find("dry run: no purge output (d.NEW) written"), std::string::npos);

  writeFile("-d.dat", dupe);
  writeFile("-", dupe);
  const std::string listed = kBanner + headerReport(99, 100, 2, 4302, 4302) +
                             "   0 0101 A                                             "
                             "#recs:0     next:0    \n"
                             "   1 0102 B                                             "
                             "#recs:1     next:1    \n" +
                             finalReport(true, 4302, 4302, 4302);
  // "-d.dat" needs the "--" before it, or it would be refused as "-dry" is. A lone "-" is taken as
  // a file name without it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", "-d.dat", "list"}, {"-", "list"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.out, listed) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 0);
  }
  expectDirectory({{"d.dat", dupe}, {"-d.dat", dupe}, {"-", dupe}});
}

}  // namespace
}  // namespace didurivu::testing
