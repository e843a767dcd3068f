// Names come from outside, from the file and the command line. On a terminal
// their control bytes show as '?', so that an escape sequence in an area name
// can't clear or rewrite the sysop's screen; through a pipe or into a file they
// stay as they are, for scripts.
#include "support/e2e.h"

namespace didurivu::testing {
namespace {

class Terminal : public E2eTest {};

TEST_F(Terminal, ControlBytesInNamesShowAsQuestionMarks) {
  if (!nativeBuild()) GTEST_SKIP() << "the pseudo-terminal is this machine's, not the runner's";
  // Also the C1 controls that an 8-bit or a UTF-8 terminal takes for CSI: the
  // byte 0x9B alone, and U+009B in UTF-8; a letter in UTF-8 is no control.
  const std::vector<std::string> names = {"\x1b[2JCLEAR",
                                          "BELL\x07",
                                          "DEL\x7f",
                                          "RAW\x9b"
                                          "2J",
                                          "UTF\xc2\x9b"
                                          "2J",
                                          "\xc3\x84REA",
                                          "TAB\tNL\n"};
  std::vector<Area> areas;
  for (const std::string& name : names) areas.push_back({name, 5, 3});
  writeFile("d.dat", buildDupe({.areas = areas}));
  const std::string start = std::string(kBanner) + headerReport(99, 100, 7, 4802, 4802);
  const std::string end = finalReport(true, 4802, 4802, 4802);

  RunResult onTerminal = run({"d.dat", "list"}, {.terminal = true});
  EXPECT_EQ(
      onTerminal.out,
      start +
          "   0 0101 ?[2JCLEAR                                     #recs:5     next:3    \n"
          "   1 0102 BELL?                                         #recs:5     next:3    \n"
          "   2 0103 DEL?                                          #recs:5     next:3    \n"
          "   3 0104 RAW?2J                                        #recs:5     next:3    \n"
          "   4 0105 UTF??2J                                       #recs:5     next:3    \n"
          "   5 0106 \xc3\x84REA                                         #recs:5     next:3    \n"
          "   6 0107 TAB?NL?                                       #recs:5     next:3    \n" +
          end);
  EXPECT_EQ(onTerminal.status, 0);

  RunResult piped = run({"d.dat", "list"});
  EXPECT_EQ(
      piped.out,
      start +
          "   0 0101 \x1b"
          "[2JCLEAR                                     #recs:5     next:3    \n"
          "   1 0102 BELL\x07"
          "                                         #recs:5     next:3    \n"
          "   2 0103 DEL\x7f"
          "                                          #recs:5     next:3    \n"
          "   3 0104 RAW\x9b"
          "2J                                        #recs:5     next:3    \n"
          "   4 0105 UTF\xc2\x9b"
          "2J                                       #recs:5     next:3    \n"
          "   5 0106 \xc3\x84REA                                         #recs:5     next:3    \n"
          "   6 0107 TAB\tNL\n                                       #recs:5     next:3    \n" +
          end);

  const std::string hostile = "x\x1b]0;owned\x07.dat";
  onTerminal = run({hostile, "list"}, {.terminal = true});
  EXPECT_EQ(onTerminal.out, std::string(kBanner) + "bad find status for file (x?]0;owned?.dat)\n");
  EXPECT_EQ(onTerminal.status, 1);
  // Standard error is no terminal here, so the reason names the file as given.
  EXPECT_REASONS(onTerminal, {{hostile, "No such file or directory"}});
}

}  // namespace
}  // namespace didurivu::testing
