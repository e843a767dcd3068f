#include "report/name_text.h"

#include <gtest/gtest.h>

namespace didurivu {
namespace {

TEST(NameText, OnlyWellFormedUtf8IsUtf8) {
  struct Case {
    const char* bytes;
    bool utf8;
  };
  for (const Case& c : {Case{"COMM", true}, Case{"CAF\xC3\x89", true},  // É
                        Case{"\xE2\x82\xAC", true},                     // €
                        Case{"\xF0\x9F\x98\x80", true},                 // U+1F600
                        Case{"\xC4", false},                            // a lone lead byte
                        Case{"\xE2\x82", false},                        // cut short
                        Case{"\xC0\xAF", false},                        // an overlong '/'
                        Case{"\xED\xA0\x80", false},                    // a surrogate
                        Case{"\xF4\x90\x80\x80", false},                // beyond U+10FFFF
                        Case{"\x80", false}}) {
    EXPECT_EQ(isUtf8(c.bytes), c.utf8) << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST(NameText, OtherNamesAreReadAsCodePage437AndCarryTheirBytes) {
  struct Case {
    std::string bytes;
    std::string utf8;
    std::string hex;  // empty: plain
  };
  const Case cases[] = {
      {"COMM", "COMM", ""},
      {"QUO\"TE\\", "QUO\"TE\\", ""},
      {"K\xC4SE", "K\xE2\x94\x80SE", "4bc45345"},      // 0xC4 is a box line in code page 437
      {"\x80\xFF", "\xC3\x87\xC2\xA0", "80ff"},        // the first and the last
      {"CAF\xC3\x89", "CAF\xC3\x89", "434146c389"},    // UTF-8 as it is, bytes too
      {"ESC\x1B[2J", "ESC\x1B[2J", "4553431b5b324a"},  // control bytes: not plain
      {"DEL\x7F", "DEL\x7F", "44454c7f"},
  };
  for (const Case& c : cases) {
    const NameText name = nameText(c.bytes);
    EXPECT_EQ(name.utf8, c.utf8) << c.hex;
    EXPECT_EQ(name.plain, c.hex.empty()) << c.hex;
    EXPECT_EQ(name.hex, c.hex);
    EXPECT_TRUE(isUtf8(name.utf8));
  }
}

TEST(NameText, OnATerminalControlsShowAsQuestionMarksAsTheCharacterSetHasThem) {
  struct Case {
    const char* bytes;
    const char* inUtf8;
    const char* inOther;  // a character set that isn't UTF-8, such as ISO 8859-1
  };
  const Case cases[] = {
      {"A\x1F\x20~\x7F", "A? ~?", "A? ~?"},        // C0, DEL; the blank and ~ are no controls
      {"\xC2\x80", "??", "\xC2?"},                 // U+0080, the first C1 control
      {"\xC2\x9F", "??", "\xC2?"},                 // U+009F, the last
      {"\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},        // U+00A0, no control
      {"\x80|\x9F|\xA0", "?|?|\xA0", "?|?|\xA0"},  // stray bytes
      {"\xE2\x80\x9B", "\xE2\x80\x9B", "\xE2??"},  // U+201B, a letter in UTF-8
      {"\xC3\x84", "\xC3\x84", "\xC3?"},           // Ä
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0???"},  // U+1F600
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(shownOnConsole(c.bytes, true), c.inUtf8);
    EXPECT_EQ(shownOnConsole(c.bytes, false), c.inOther);
  }
}

}  // namespace
}  // namespace didurivu
