// The bash completion, driven as bash drives it: the function that `complete -p`
// names, called with COMP_WORDS and COMP_CWORD set, answers in COMPREPLY.
#include <stdio.h>

#include <algorithm>
#include <filesystem>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

std::string shellQuoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

struct Completion {
  std::vector<std::string> words;  // COMP_WORDS; the last one is completed
  std::vector<std::string> replies;
};

void PrintTo(const Completion& c, std::ostream* os) { *os << ::testing::PrintToString(c.words); }

class BashCompletion : public E2eTest, public ::testing::WithParamInterface<Completion> {
 protected:
  void SetUp() override {
    if (!nativeBuild() || windowsBuild()) GTEST_SKIP() << "completes with this machine's binary";
    if (::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash here";
    E2eTest::SetUp();
  }

  // COMPREPLY, one reply a line, sorted; with the function that `complete -p` names.
  std::vector<std::string> complete(const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& word : words) array += shellQuoted(word) + " ";
    const std::string script =
        "source " + shellQuoted(DIDURIVU_COMPLETION) +
        " && function=$(complete -p didurivu | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')"
        " && COMP_WORDS=(" +
        array + ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
        " && \"$function\" && printf '%s\\n' \"${COMPREPLY[@]}\"";
    const std::string binaryDir = std::filesystem::path(DIDURIVU_BINARY).parent_path();
    const std::string command = "cd " + shellQuoted(dir_) + " && HOME=" + shellQuoted(dir_) +
                                " LC_ALL=C PATH=" + shellQuoted(binaryDir) + ":\"$PATH\" bash -c " +
                                shellQuoted(script);
    FILE* out = ::popen(command.c_str(), "r");
    std::vector<std::string> replies;
    char line[256];
    while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
      std::string reply = line;
      if (!reply.empty() && reply.back() == '\n') reply.pop_back();
      if (!reply.empty()) replies.push_back(reply);
    }
    EXPECT_EQ(out != nullptr ? ::pclose(out) : -1, 0) << command;
    std::sort(replies.begin(), replies.end());
    return replies;
  }
};

TEST_P(BashCompletion, Completes) {
  // Over-counted: a listing that repaired it would change the file.
  const std::string dupe =
      buildDupe({.areaCount = 6,
                 .areas = {{"COMM"}, {"TECH NEWS"}, {"Sysop"}, {"TRAIL  "}, {"K\xC4SE"}},
                 .surplus = 20});
  writeFile("d.dat", dupe);
  writeFile("dupes two.dat", dupe);
  std::vector<std::string> expected = GetParam().replies;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(complete(GetParam().words), expected);
  EXPECT_BYTES(readFile("d.dat"), dupe);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat", "dupes two.dat"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BashCompletion,
    ::testing::Values(
        Completion{{"didurivu", "d"}, {"d.dat", "dupes two.dat"}},
        Completion{{"didurivu", "d.dat", ""}, {"list", "truncate", "purge", "delete"}},
        Completion{{"didurivu", "d.dat", "P"}, {"purge"}},
        Completion{{"didurivu", "d.dat", "list", "t"}, {"truncate"}},
        Completion{{"didurivu", "d.dat", "-"},
                   {"-n", "--dry-run", "--json", "--help", "--version"}},
        Completion{{"didurivu", "-"}, {"-n", "--dry-run", "--json", "--help", "--version"}},
        Completion{{"didurivu", "-n", "d"}, {"d.dat", "dupes two.dat"}},
        // Names exactly, trailing blanks and other bytes too, quoted for the shell.
        Completion{{"didurivu", "d.dat", "delete", ""},
                   {"COMM", "TECH\\ NEWS", "Sysop", "TRAIL\\ \\ ", "$'K\\304SE'"}},
        Completion{{"didurivu", "d.dat", "delete", "s"}, {"Sysop"}},
        Completion{{"didurivu", "d.dat", "delete", "trail"}, {"TRAIL\\ \\ "}},
        Completion{{"didurivu", "d.dat", "delete", "TECH\\ N"}, {"TECH\\ NEWS"}},
        Completion{{"didurivu", "d.dat", "Delete", "COMM", "t"}, {"TECH\\ NEWS", "TRAIL\\ \\ "}},
        // The file word as bash passes it: quoted, escaped, from ~, after options.
        Completion{{"didurivu", "'dupes two.dat'", "delete", "c"}, {"COMM"}},
        Completion{{"didurivu", "\"dupes two.dat\"", "delete", "c"}, {"COMM"}},
        Completion{{"didurivu", "dupes\\ two.dat", "delete", "c"}, {"COMM"}},
        Completion{{"didurivu", "~/d.dat", "delete", "c"}, {"COMM"}},
        Completion{{"didurivu", "--json", "-n", "d.dat", "delete", "c"}, {"COMM"}},
        Completion{{"didurivu", "missing.dat", "delete", ""}, {}}));

}  // namespace
}  // namespace didurivu::testing
