#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_context.h"

namespace didurivu {
namespace {

struct Case {
  std::vector<std::string> words;  // after the program name
  bool valid;
  bool list, truncate, purge;
  std::vector<std::string> deleteNames;
};

void PrintTo(const Case& c, std::ostream* os) {
  for (const auto& w : c.words) *os << w << ' ';
}

class OptionWords : public ::testing::TestWithParam<Case> {};

TEST_P(OptionWords, Parse) {
  const Case& c = GetParam();
  std::vector<std::string> words{"didurivu"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  RunContext ctx;
  EXPECT_EQ(parseCommandLine(static_cast<int>(words.size()), argv.data(), ctx), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(ctx.dupeName, words[1]);
  EXPECT_EQ(ctx.list, c.list);
  EXPECT_EQ(ctx.truncate, c.truncate);
  EXPECT_EQ(ctx.purge, c.purge);
  EXPECT_EQ(ctx.deleteNames, c.deleteNames);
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
        Case{{}, false, false, false, false, {}}, Case{{"d.dat"}, false, false, false, false, {}},
        Case{{"d.dat", "verbose"}, false, false, false, false, {}},
        Case{{"d.dat", "list"}, true, true, false, false, {}},
        Case{{"d.dat", "LIST"}, true, true, false, false, {}},
        Case{{"d.dat", "List", "verbose"}, true, true, false, false, {}},
        Case{{"d.dat", "Truncate"}, true, false, true, false, {}},
        Case{{"d.dat", "pUrGe", "list"}, true, true, false, true, {}},
        Case{{"list", "truncate"}, true, false, true, false, {}},  // the first word is the file
        Case{{"d.dat", "lists"}, false, false, false, false, {}},
        Case{{"d.dat", "purge", "truncate"}, false, false, true, true, {}},
        Case{{"d.dat", "truncate", "delete", "x"}, false, false, true, true, {"x"}},
        Case{{"d.dat", "delete", "x", "truncate"}, true, false, false, true, {"x", "truncate"}},
        Case{{"d.dat", "delete"}, false, false, false, false, {}},
        Case{{"d.dat", "list", "delete", "comm"}, true, true, false, true, {"comm"}},
        Case{{"d.dat", "delete", "comm", "list", "delete"},
             true,
             false,
             false,
             true,
             {"comm", "list", "delete"}},
        Case{{"d.dat", "delete", "comm", "comm"}, true, false, false, true, {"comm", "comm"}},
        Case{seventyNames(), true, false, false, true, firstSixtyFour()}));

}  // namespace
}  // namespace didurivu
