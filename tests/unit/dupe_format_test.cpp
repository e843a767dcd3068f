/*
 * Checks the decoding and encoding of the dupe file's header and area records against bytes laid
 * out by hand, so that offsets, byte order and signedness are pinned independently of the code
 * under test. It also covers the size computed from a header and the ASCII-only comparison of
 * names.
 */
#include "db/dupe_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/ascii.h"

namespace didurivu {
namespace {

TEST(DupeFormat, HeaderFieldsAreLittleEndianAndRoundTrip) {
  std::vector<std::uint8_t> bytes(HEADER_SIZE);
  // Gives neighbouring bytes different values, so a swapped or shifted tag shows up. The first six
  // bytes are then replaced by chosen values.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  bytes[0] = 0x63;
  bytes[1] = 0x00;
  bytes[2] = 0x34;
  bytes[3] = 0x12;
  // 0x80FF has its top bit set: read as a signed 16-bit number it would come out negative.
  bytes[4] = 0xFF;
  bytes[5] = 0x80;
  DupeHeader header;
  decodeHeader(bytes.data(), &header);
  EXPECT_EQ(header.version, 99);
  EXPECT_EQ(header.recordSize, 0x1234);
  EXPECT_EQ(header.areaCount, 0x80FF);
  EXPECT_EQ(header.tags[0], bytes[6] | (bytes[7] << 8));
  // Tags start at byte 6 and take two bytes each, so tag 2047 lies at 6 + 2 * 2047 = 4100.
  EXPECT_EQ(header.tags[2047], bytes[4100] | (bytes[4101] << 8));

  // Filled with 0xAA rather than zeros, so that stretches encodeHeader failed to write would stand
  // out.
  std::vector<std::uint8_t> again(HEADER_SIZE, 0xAA);
  encodeHeader(header, again.data());
  EXPECT_EQ(again, bytes);
}

TEST(DupeFormat, ComputedSizeIsTheFull32BitProduct) {
  struct Case {
    std::uint16_t recordSize, areaCount;
    std::uint32_t expected;
  };
  // The largest case is 65535 * 65535 + 4102 = 4294840327, which still fits 32 unsigned bits but
  // not a signed int. With either factor zero, only the header's 4102 bytes remain.
  for (const Case& c : {Case{0, 0, 4102}, Case{100, 0, 4102}, Case{0, 2048, 4102},
                        Case{100, 2048, 4102 + 204800}, Case{65535, 65535, 4294840327u}}) {
    DupeHeader header;
    header.recordSize = c.recordSize;
    header.areaCount = c.areaCount;
    EXPECT_EQ(computedFileSize(header), c.expected) << c.recordSize << " x " << c.areaCount;
  }
}

TEST(DupeFormat, AreaRecordFields) {
  std::vector<std::uint8_t> record(100, 0);
  std::memcpy(record.data(), "COMM", 4);
  // 0xFFFE, low byte first, is -2 only when read as signed 16 bits.
  record[50] = 0xFE;  // #recs -2
  record[51] = 0xFF;
  record[52] = 0x39;  // next 12345
  record[53] = 0x30;
  record[60] = 0x01;  // word 60 is 0x0201
  record[61] = 0x02;
  AreaRecord area;
  decodeAreaRecord(record.data(), &area);
  EXPECT_STREQ(area.name, "COMM");
  EXPECT_FALSE(area.blankName);
  EXPECT_EQ(area.recs, -2);
  EXPECT_EQ(area.next, 12345);
  EXPECT_EQ(area.word60, 0x0201);
}

TEST(DupeFormat, AreaNameIsBoundedAndBlankByItsFirstByte) {
  struct Case {
    std::string raw;  // the first bytes of the name field
    const char* shown;
    bool blank;
  };
  // A leading space marks the name blank yet leaves its text intact. The explicit length 9 keeps
  // the NUL and the junk after it in the string.
  for (const Case& c : {Case{" COMM", " COMM", true}, Case{"", "", true},
                        Case{std::string("TECH\0JUNK", 9), "TECH", false}}) {
    std::vector<std::uint8_t> record(62, 0);
    std::memcpy(record.data(), c.raw.data(), c.raw.size());
    AreaRecord area;
    decodeAreaRecord(record.data(), &area);
    EXPECT_STREQ(area.name, c.shown);
    EXPECT_EQ(area.blankName, c.blank) << c.raw;
  }
  // No NUL among the 50 bytes: the name stops there, never runs into #recs.
  std::vector<std::uint8_t> record(62, 'X');
  // The decoder has to add the terminator itself here, as the record offers none.
  AreaRecord area;
  decodeAreaRecord(record.data(), &area);
  EXPECT_EQ(std::strlen(area.name), AREA_NAME_SIZE);
}

TEST(DupeFormat, CaseIsIgnoredForAsciiLettersOnly) {
  EXPECT_TRUE(equalsIgnoringCase("comm", "COMM"));
  EXPECT_TRUE(equalsIgnoringCase("Sys-Op_1", "sYS-oP_1"));
  EXPECT_FALSE(equalsIgnoringCase("comm", "comms"));
  // Both this pair and the next differ only in bit 0x20, as upper and lower case letters do, so
  // folding by that bit alone would wrongly match them.
  EXPECT_FALSE(equalsIgnoringCase("[", "{"));        // 0x5B vs 0x7B: not letters
  EXPECT_FALSE(equalsIgnoringCase("\xC4", "\xE4"));  // Latin-1 A/a umlaut stay apart
}

}  // namespace
}  // namespace didurivu
