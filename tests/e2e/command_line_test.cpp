#include "support/command_lines.h"
#include "support/e2e.h"

namespace didurivu::testing {
namespace {

class CommandLine : public E2eTest {};

TEST_F(CommandLine, InvalidWordsGiveTheUsageTextAndTouchNothing) {
  const std::string dupe = buildDupe({.areas = {{"COMM"}}});
  writeFile("d.dat", dupe);
  for (const auto& args : kInvalidCommandLines) {
    RunResult r = run(args);
    EXPECT_EQ(r.out, kBanner + usageText()) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 0);
  }
  expectDirectory({{"d.dat", dupe}});
}

TEST_F(CommandLine, ListWordInAnyCaseBesideUnknownWords) {
  writeFile("d.dat", buildDupe({.areas = {{"COMM", 5, 3}, {"TECH", -12345, 0}}}));
  const std::string expected = std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302) +
                               "   0 0101 COMM                                          "
                               "#recs:5     next:3    \n"
                               "   1 0102 TECH                                          "
                               "#recs:-12345 next:0    \n" +
                               finalReport(true, 4302, 4302, 4302);
  for (const char* word : {"list", "LIST", "List"}) {
    RunResult r = run({"d.dat", "verbose", word});
    EXPECT_EQ(r.out, expected) << word;
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace didurivu::testing
