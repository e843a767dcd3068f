#include "run/names.h"

#include <gtest/gtest.h>

#include <regex>

#include "report/name_text.h"

namespace didurivu {
namespace {

TEST(TemporaryLeaf, IsTheWholeNameWhereItFitsElseACutNameAndAHashOfTheWhole) {
  const std::string d244(244, 'D');
  std::string umlauts;
  for (int i = 0; i < 125; ++i) umlauts += "\xC3\xA4";  // ä
  struct Case {
    std::string leaf;
    std::size_t limit;
    std::string kept;  // the bytes of the leaf kept before "~"
    const char* hash;  // its 8 hex digits (XXH3-64's low 32 bits; "" for any);
                       // null: the whole leaf is kept, no "~"
  };
  const Case cases[] = {
      {"DUPES.DAT", 255, "", nullptr},
      {std::string(247, 'D'), 255, "", nullptr},  // 255 bytes with the suffix
      // One byte over: 238 bytes of the leaf, then the hash of the whole.
      {d244 + ".DAT", 255, std::string(238, 'D'), "6e493daa"},
      {d244 + ".DAU", 255, std::string(238, 'D'), "488b3053"},
      {std::string(251, 'D') + ".DAT", 255, std::string(238, 'D'), "24994afe"},
      // A smaller limit (eCryptfs allows 143 bytes).
      {d244 + ".DAT", 143, std::string(126, 'D'), "6e493daa"},
      // Cut back to a whole character: 5 + 2 * 116 bytes, not 238.
      {"DUPE-" + umlauts + ".DAT", 255, "DUPE-" + umlauts.substr(0, 232), ""},
      // Bytes that begin no UTF-8 character (code page 437) count one each.
      {std::string(250, '\x8E'), 255, std::string(238, '\x8E'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf.size());
    const std::string name = temporaryLeaf(c.leaf, ".BAK.NEW", c.limit);
    EXPECT_EQ(temporaryLeaf(c.leaf, ".BAK.NEW", c.limit), name) << "the same leaf, another name";
    if (c.hash == nullptr) {
      EXPECT_EQ(name, c.leaf + ".BAK.NEW");
      continue;
    }
    EXPECT_LE(name.size(), c.limit);
    EXPECT_EQ(name.substr(0, c.kept.size() + 1), c.kept + "~");
    const std::string rest = name.substr(std::min(name.size(), c.kept.size() + 1));
    if (*c.hash != '\0') {
      EXPECT_EQ(rest, c.hash + std::string(".BAK.NEW"));
    } else {
      EXPECT_TRUE(std::regex_match(rest, std::regex("[0-9a-f]{8}\\.BAK\\.NEW"))) << rest;
    }
    EXPECT_EQ(isUtf8(name), isUtf8(c.leaf));
  }
}

}  // namespace
}  // namespace didurivu
