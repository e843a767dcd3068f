// The bash completion, driven as bash drives it: the function that `complete -p`
// names, called with the line (COMP_LINE, COMP_POINT) and COMP_WORDS and
// COMP_CWORD set as bash splits them, at colons too, answers in COMPREPLY.
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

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
    std::string typed, array;
    std::size_t count = 0;
    for (const std::string& word : words) {
      typed += (typed.empty() ? "" : " ") + word;
      // Bash's own words: a colon is a word of its own.
      std::size_t at = 0;
      for (std::size_t colon; (colon = word.find(':', at)) != std::string::npos; at = colon + 1) {
        if (colon > at) array += shellQuoted(word.substr(at, colon - at)) + " ", ++count;
        array += "':' ", ++count;
      }
      array += shellQuoted(word.substr(at)) + " ", ++count;
    }
    const std::string script =
        "source " + shellQuoted(DIDURIVU_COMPLETION) +
        " && function=$(complete -p didurivu | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')"
        " && COMP_LINE=" +
        shellQuoted(typed) + " && COMP_POINT=" + std::to_string(typed.size()) + " && COMP_WORDS=(" +
        array + ") && COMP_CWORD=" + std::to_string(count - 1) +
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
  const std::string dupe = buildDupe({.areaCount = 13,
                                      .areas = {{"COMM"},
                                                {"TECH NEWS"},
                                                {"Sysop"},
                                                {"TRAIL  "},
                                                {"K\xC4SE"},
                                                {"$(touch x)"},
                                                {"HI! \"Q\""},
                                                {"NL\nIT'S"},
                                                {"Q\x9B"
                                                 "31mRAW"},  // CSI as a byte
                                                {"Q\xC2\x9B"
                                                 "31mRED"},  // and as U+009B
                                                {"X\"Y"},
                                                {"C\\OMM"}},
                                      .surplus = 20});
  writeFile("d.dat", dupe);
  writeFile("dupes two.dat", dupe);
  writeFile("a:d.dat", dupe);
  std::vector<std::string> expected = GetParam().replies;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(complete(GetParam().words), expected);
  EXPECT_BYTES(readFile("d.dat"), dupe);
  // A name that reads like a command is never run.
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat", "dupes two.dat", "a:d.dat"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BashCompletion,
    ::testing::Values(
        Completion{{"didurivu", "d"}, {"d.dat", "dupes two.dat"}},
        // A colon is part of the name; bash replaces what follows it.
        Completion{{"didurivu", "a:"}, {"d.dat"}},
        Completion{{"didurivu", "a:d.dat", "delete", "co"}, {"COMM"}},
        Completion{{"didurivu", "d.dat", ""}, {"list", "truncate", "purge", "delete"}},
        Completion{{"didurivu", "d.dat", "P"}, {"purge"}},
        Completion{{"didurivu", "d.dat", "list", "t"}, {"truncate"}},
        Completion{{"didurivu", "d.dat", "-"},
                   {"-n", "--dry-run", "--json", "--restore", "--help", "--version"}},
        Completion{{"didurivu", "-"},
                   {"-n", "--dry-run", "--json", "--restore", "--help", "--version"}},
        Completion{{"didurivu", "-n", "d"}, {"d.dat", "dupes two.dat"}},
        // --restore takes the file alone: no option word beside it.
        Completion{{"didurivu", "--restore", "d"}, {"d.dat", "dupes two.dat"}},
        Completion{{"didurivu", "--restore", "d.dat", ""}, {}},
        Completion{{"didurivu", "d.dat", "--Restore", "p"}, {}},
        // Names exactly, trailing blanks and other bytes too, quoted for the shell.
        Completion{{"didurivu", "d.dat", "delete", ""},
                   {"COMM", "TECH\\ NEWS", "Sysop", "TRAIL\\ \\ ", "$'K\\304SE'",
                    "\\$\\(touch\\ x\\)", "HI\\!\\ \\\"Q\\\"", "$'NL\\012IT\\'S'",
                    "$'Q\\23331mRAW'", "$'Q\\302\\23331mRED'", "X\\\"Y", "C\\\\OMM"}},
        // Names given already are not offered again.
        Completion{{"didurivu", "d.dat", "delete", "comm", "tech\\ news", "sysop", "t"},
                   {"TRAIL\\ \\ "}},
        // After an opening quote, written for inside it.
        Completion{{"didurivu", "d.dat", "delete", "\"TE"}, {"TECH NEWS"}},
        Completion{{"didurivu", "d.dat", "delete", "'tr"}, {"TRAIL  "}},
        Completion{{"didurivu", "d.dat", "delete", "\"h"}, {"HI\"\\!\" \\\"Q\\\""}},
        Completion{{"didurivu", "d.dat", "delete", "\"$"}, {"\\$(touch x)"}},
        // A control byte can't stand inside quotes: closed, $'\NNN', reopened;
        // a C1 control too, a byte or U+0080 to U+009F, whose bytes a terminal
        // would take for one (0x9B is CSI).
        Completion{{"didurivu", "d.dat", "delete", "\"n"}, {"NL\"$'\\012'\"IT'S"}},
        Completion{{"didurivu", "d.dat", "delete", "'n"}, {"NL'$'\\012''IT'\\''S"}},
        Completion{{"didurivu", "d.dat", "delete", "\"q"},
                   {"Q\"$'\\233'\"31mRAW", "Q\"$'\\302\\233'\"31mRED"}},
        Completion{{"didurivu", "d.dat", "delete", "'q"},
                   {"Q'$'\\233''31mRAW", "Q'$'\\302\\233''31mRED"}},
        // Names given already as the shell reads them: inside "...", \" is a
        // quote, \O a backslash and an O.
        Completion{{"didurivu", "d.dat", "delete", "\"x\\\"y\"", "x"}, {}},
        Completion{{"didurivu", "d.dat", "delete", "\"C\\OMM\"", "c"}, {"COMM"}},
        Completion{{"didurivu", "d.dat", "delete", "s"}, {"Sysop"}},
        Completion{{"didurivu", "d.dat", "delete", "trail"}, {"TRAIL\\ \\ "}},
        Completion{{"didurivu", "d.dat", "delete", "TECH\\ N"}, {"TECH\\ NEWS"}},
        Completion{{"didurivu", "d.dat", "Delete", "COMM", "t"}, {"TECH\\ NEWS", "TRAIL\\ \\ "}},
        // The file word as bash passes it: quoted, escaped, from ~, after options.
        Completion{{"didurivu", "'dupes two.dat'", "delete", "co"}, {"COMM"}},
        Completion{{"didurivu", "\"dupes two.dat\"", "delete", "co"}, {"COMM"}},
        Completion{{"didurivu", "dupes\\ two.dat", "delete", "co"}, {"COMM"}},
        Completion{{"didurivu", "~/d.dat", "delete", "co"}, {"COMM"}},
        Completion{{"didurivu", "--json", "-n", "d.dat", "delete", "co"}, {"COMM"}},
        Completion{{"didurivu", "missing.dat", "delete", ""}, {}}));

// The same in a real interactive bash on a pseudo-terminal: what the line reads
// once Tab has done its work, quotes and colons as readline handles them.
TEST_F(E2eTest, BashCompletesOnATerminal) {
  if (!nativeBuild() || windowsBuild()) GTEST_SKIP() << "completes with this machine's binary";
  if (::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash here";
  const std::string dupe = buildDupe({.areas = {{"COMM"}, {"TECH NEWS"}, {"A!B"}}});
  writeFile("d.dat", dupe);
  writeFile("a:d.dat", dupe);
  struct Case {
    const char* typed;
    const char* line;  // what the terminal shows of the command line afterwards
  };
  const Case cases[] = {
      {"didurivu d.dat delete TE\t", "didurivu d.dat delete TECH\\ NEWS "},
      {"didurivu d.dat delete \"TE\t", "didurivu d.dat delete \"TECH NEWS\" "},
      {"didurivu d.dat delete 'TE\t", "didurivu d.dat delete 'TECH NEWS' "},
      {"didurivu d.dat delete \"A\t", "didurivu d.dat delete \"A\"\\!\"B\" "},
      {"didurivu a:\t", "didurivu a:d.dat "},
      {"didurivu a:d.dat delete CO\t", "didurivu a:d.dat delete COMM "},
  };
  const std::string binaryDir = std::filesystem::path(DIDURIVU_BINARY).parent_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("PATH", (binaryDir + ":" + std::getenv("PATH")).c_str(), 1);
      ::setenv("PS1", "$ ", 1);
      ::setenv("INPUTRC", "/dev/null", 1);
      ::setenv("LC_ALL", "C", 1);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::execlp("bash", "bash", "--norc", "--noprofile", "-i", nullptr);
      ::_exit(127);
    }
    auto settle = [&](int milliseconds) {
      std::string out;
      struct pollfd fd = {terminal, POLLIN, 0};
      char chunk[4096];
      while (::poll(&fd, 1, milliseconds) == 1) {
        const ssize_t n = ::read(terminal, chunk, sizeof chunk);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
      }
      return out;
    };
    auto type = [&](const std::string& keys) {
      ASSERT_EQ(::write(terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    };
    settle(500);
    type("source " + shellQuoted(DIDURIVU_COMPLETION) + "\n");
    settle(500);
    type(c.typed);
    const std::string shown = settle(1000);
    type(
        "\x15"
        "exit\n");  // the line given up, and bash left
    settle(500);
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The echo of what was typed, then what completion put after it.
    EXPECT_NE(shown.find(c.line), std::string::npos) << ::testing::PrintToString(shown);
  }
  EXPECT_BYTES(readFile("d.dat"), dupe);
}

}  // namespace
}  // namespace didurivu::testing
