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

}  // namespace
}  // namespace didurivu
