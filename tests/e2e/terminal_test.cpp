// Names come from outside, from the file and the command line. On a terminal
// what it would take for a control shows as '?', so that an escape sequence in
// an area name can't clear or rewrite the sysop's screen: C0 and DEL always,
// and the C1 controls as the locale's character set has them (in UTF-8
// U+0080 to U+009F and stray bytes 0x80 to 0x9F; in any other set, such as the
// Linux console's without UTF-8 or xterm's ISO 8859-1, every byte 0x80 to
// 0x9F, whatever UTF-8 letter it is part of). Through a pipe or into a file
// they stay as they are, for scripts. Every run on a terminal gives its locale.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

class Terminal : public E2eTest {};

// A name's bytes, and how a terminal shows them in a UTF-8 locale and in another.
struct Shown {
  std::string bytes;
  std::string inUtf8;
  std::string inOther;
};

const Shown kNames[] = {
    {"\x1b[2JCLEAR", "?[2JCLEAR", "?[2JCLEAR"},
    {"BELL\x07", "BELL?", "BELL?"},
    {"DEL\x7f", "DEL?", "DEL?"},
    {"RAW\x9b"
     "2J",
     "RAW?2J", "RAW?2J"},
    {"UTF\xc2\x9b"
     "2J",
     "UTF??2J", "UTF\xc2?2J"},
    {"\xc3\x84REA", "\xc3\x84REA", "\xc3?REA"},        // Ä: 0x84 is a C1 control in ISO 8859-1
    {"Q\xe2\x80\x9bQ", "Q\xe2\x80\x9bQ", "Q\xe2??Q"},  // U+201B, whose last byte is CSI
    {"TAB\tNL\n", "TAB?NL?", "TAB?NL?"},
};

struct Locale {
  const char* name;
  bool utf8;
};
// A locale that isn't there can't say its character set is UTF-8.
const Locale kLocales[] = {{"C.UTF-8", true}, {"C", false}, {"xx_XX.UTF-8", false}};

// The listing's line for record `index` named `name` (45 bytes wide).
std::string listed(int index, const std::string& name) {
  char line[128];
  std::snprintf(line, sizeof line, "%4d %04X %-45s #recs:5     next:3    \n", index, 0x101 + index,
                name.c_str());
  return line;
}

TEST_F(Terminal, ControlBytesInNamesShowAsQuestionMarks) {
  if (!nativeBuild()) GTEST_SKIP() << "the pseudo-terminal is this machine's, not the runner's";
  std::vector<Area> areas;
  for (const Shown& name : kNames) areas.push_back({name.bytes, 5, 3});
  writeFile("d.dat", buildDupe({.areas = areas}));
  const std::string start = std::string(kBanner) + headerReport(99, 100, 8, 4902, 4902);
  const std::string end = finalReport(true, 4902, 4902, 4902);

  for (const Locale& locale : kLocales) {
    SCOPED_TRACE(locale.name);
    std::string onTerminal = start, piped = start;
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      const Shown& name = kNames[i];
      onTerminal += listed(static_cast<int>(i), locale.utf8 ? name.inUtf8 : name.inOther);
      piped += listed(static_cast<int>(i), name.bytes);
    }
    RunResult r = run({"d.dat", "list"}, {.terminal = true, .locale = locale.name});
    EXPECT_EQ(r.out, onTerminal + end);
    EXPECT_EQ(r.status, 0);
    r = run({"d.dat", "list"}, {.locale = locale.name});
    EXPECT_EQ(r.out, piped + end);
  }

  const std::string hostile = "x\x1b]0;owned\x07.dat";
  RunResult r = run({hostile, "list"}, {.terminal = true, .locale = "C.UTF-8"});
  EXPECT_EQ(r.out, std::string(kBanner) + "bad find status for file (x?]0;owned?.dat)\n");
  EXPECT_EQ(r.status, 1);
  // Standard error is no terminal here, so the reason names the file as given.
  EXPECT_REASONS(r, {{hostile, "No such file or directory"}});
}

// The same for a word refused, and for the reason on standard error when it is
// a terminal too.
TEST_F(Terminal, WordsAndReasonsShowAsTheLocaleAllows) {
  if (!nativeBuild()) GTEST_SKIP() << "the pseudo-terminal is this machine's, not the runner's";
  const Shown& letter = kNames[6];
  for (const Locale& locale : kLocales) {
    SCOPED_TRACE(locale.name);
    const std::string shown = locale.utf8 ? letter.inUtf8 : letter.inOther;
    RunResult r =
        run({"--x" + letter.bytes, "d.dat", "list"}, {.terminal = true, .locale = locale.name});
    EXPECT_EQ(r.out, std::string(kBanner) + "unknown option (--x" + shown + "). no action.\n");
    EXPECT_EQ(r.status, 1);

    r = run({letter.bytes + ".dat", "list"},
            {.terminal = true, .errorsToTerminal = true, .locale = locale.name});
    EXPECT_EQ(r.out, std::string(kBanner) + "bad find status for file (" + shown + ".dat)\n");
    EXPECT_EQ(r.err, "didurivu: " + shown + ".dat: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
  }
}

// A document keeps its data: on a terminal whose character set isn't UTF-8
// every character beyond ASCII is an escape, in UTF-8 only the C1 controls.
TEST_F(Terminal, JsonOnATerminalEscapesWhatItCantShow) {
  if (!nativeBuild()) GTEST_SKIP() << "the pseudo-terminal is this machine's, not the runner's";
  std::vector<Area> areas;
  for (const Shown& name : kNames) areas.push_back({name.bytes, 5, 3});
  writeFile("d.dat", buildDupe({.areas = areas}));
  for (const Locale& locale : kLocales) {
    SCOPED_TRACE(locale.name);
    RunResult r = run({"--json", "d.dat", "list"}, {.terminal = true, .locale = locale.name});
    EXPECT_EQ(r.status, 0);
    bool beyondAscii = false, c1 = false;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
      const auto byte = static_cast<unsigned char>(r.out[i]);
      beyondAscii = beyondAscii || byte >= 0x80;
      c1 = c1 || (byte == 0xC2 && i + 1 < r.out.size() &&
                  static_cast<unsigned char>(r.out[i + 1]) <= 0x9F);
    }
    EXPECT_EQ(beyondAscii, locale.utf8) << r.out;
    EXPECT_FALSE(c1) << r.out;
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["areas"][4]["name"],
              "UTF\xc2\x9b"
              "2J");
    EXPECT_EQ(doc["areas"][6]["name"], kNames[6].bytes);
  }
}

}  // namespace
}  // namespace didurivu::testing
