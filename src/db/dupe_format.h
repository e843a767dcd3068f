// The dupe file: a 4102-byte header (version, record size, area count and
// 2048 area tags) followed by `area count` fixed-size area records. All
// integers are little-endian; fields are decoded byte by byte, so nothing here
// depends on the host's byte order or on struct padding.
#ifndef DIDURIVU_DB_DUPE_FORMAT_H_
#define DIDURIVU_DB_DUPE_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace didurivu {

inline constexpr std::uint16_t DB_VERSION = 99;
inline constexpr int MAX_AREAS = 2048;
inline constexpr std::size_t RECORD_SIZE_OFFSET = 2;
inline constexpr std::size_t AREA_COUNT_OFFSET = 4;
inline constexpr std::size_t AREA_TABLE_OFFSET = 6;
inline constexpr std::size_t HEADER_SIZE = AREA_TABLE_OFFSET + std::size_t{2} * MAX_AREAS;  // 4102
inline constexpr std::size_t AREA_NAME_SIZE = 50;
inline constexpr std::size_t RECS_OFFSET = 50;
inline constexpr std::size_t NEXT_OFFSET = 52;
inline constexpr std::size_t WORD60_OFFSET = 60;
/// The smallest record that holds every field the tool interprets.
inline constexpr std::size_t MIN_RECORD_SIZE = WORD60_OFFSET + 2;  // 62

struct DupeHeader {
  std::uint16_t version = 0;
  std::uint16_t recordSize = 0;
  std::uint16_t areaCount = 0;
  std::uint16_t tags[MAX_AREAS] = {};
};

/// The interpreted fields of one area record; the raw bytes stay with the caller.
struct AreaRecord {
  char name[AREA_NAME_SIZE + 1] = {};  // bounded at 50 bytes, always NUL-terminated
  bool blankName = false;              // first byte is a space or NUL
  std::int16_t recs = 0;
  std::int16_t next = 0;
  std::uint16_t word60 = 0;
};

std::uint16_t readLittle16(const std::uint8_t* bytes);
void writeLittle16(std::uint8_t* bytes, std::uint16_t value);

/// Decodes HEADER_SIZE bytes.
void decodeHeader(const std::uint8_t* bytes, DupeHeader* header);
/// Encodes the header into HEADER_SIZE bytes.
void encodeHeader(const DupeHeader& header, std::uint8_t* bytes);

/// Decodes a record of at least MIN_RECORD_SIZE bytes.
void decodeAreaRecord(const std::uint8_t* bytes, AreaRecord* record);

/// HEADER_SIZE + recordSize * areaCount, as the full 32-bit product; never overflows.
std::uint32_t fileSizeFor(std::uint16_t recordSize, std::uint16_t areaCount);
std::uint32_t computedFileSize(const DupeHeader& header);

}  // namespace didurivu

#endif  // DIDURIVU_DB_DUPE_FORMAT_H_
