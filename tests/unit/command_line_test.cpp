#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_context.h"
#include "support/command_lines.h"

namespace didurivu {
namespace {

struct Case {
  std::vector<std::string> words;  // after the program name
  bool valid = true;
  bool list = false;
  bool truncate = false;
  bool purge = false;
  bool dryRun = false;
  std::vector<std::string> deleteNames;
};

void PrintTo(const Case& c, std::ostream* os) {
  for (const auto& w : c.words) *os << w << ' ';
}

std::optional<Options> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "didurivu");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(words.size()), argv.data());
}

TEST(OptionWords, InvalidCommandLinesMakeNoRun) {
  for (const auto& words : testing::kInvalidCommandLines) {
    EXPECT_FALSE(parse(words).has_value()) << ::testing::PrintToString(words);
  }
}

class OptionWords : public ::testing::TestWithParam<Case> {};

TEST_P(OptionWords, Parse) {
  const Case& c = GetParam();
  std::optional<Options> options = parse(c.words);
  ASSERT_EQ(options.has_value(), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(options->dupeName, c.words[0]);
  EXPECT_EQ(options->list, c.list);
  EXPECT_EQ(options->truncate, c.truncate);
  EXPECT_EQ(options->purge, c.purge);
  EXPECT_EQ(options->dryRun, c.dryRun);
  EXPECT_EQ(options->deleteNames, c.deleteNames);
}

std::vector<std::string> seventyNames() {
  std::vector<std::string> words{"d.dat", "delete"};
  for (int i = 0; i < 70; ++i) words.push_back("area" + std::to_string(i));
  return words;
}

std::vector<std::string> firstSixtyFour() {
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back("area" + std::to_string(i));
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionWords,
    ::testing::Values(
        Case{.words = {"d.dat", "list"}, .list = true},
        Case{.words = {"d.dat", "LIST"}, .list = true},
        Case{.words = {"d.dat", "List", "verbose"}, .list = true},
        Case{.words = {"d.dat", "Truncate"}, .truncate = true},
        Case{.words = {"d.dat", "pUrGe", "list"}, .list = true, .purge = true},
        Case{.words = {"list", "truncate"}, .truncate = true},  // the first word is the file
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
        Case{.words = seventyNames(), .purge = true, .deleteNames = firstSixtyFour()},
        Case{.words = {"d.dat", "-N", "purge"}, .purge = true, .dryRun = true},
        Case{.words = {"d.dat", "truncate", "--dry-run"}, .truncate = true, .dryRun = true},
        Case{.words = {"d.dat", "delete", "-n"}, .purge = true, .deleteNames = {"-n"}},
        Case{.words = {"-n", "list"}, .list = true}));

}  // namespace
}  // namespace didurivu
