/*
 * Turns the raw bytes of a dupe file into header and record fields, and a header back into bytes.
 * Both directions share the same offsets and little-endian helpers, so a decoded header encodes to
 * the bytes it came from. No length is passed and no value is checked, so callers must supply
 * full-size buffers.
 */
#include "db/dupe_format.h"

#include <cstring>

namespace didurivu {

std::uint16_t readLittle16(const std::uint8_t* bytes) {
  // The low byte comes first: 0x06 0x10 gives 0x1006, which is 4102.
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

void writeLittle16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

void decodeHeader(const std::uint8_t* bytes, DupeHeader* header) {
  header->version = readLittle16(bytes);
  header->recordSize = readLittle16(bytes + RECORD_SIZE_OFFSET);
  header->areaCount = readLittle16(bytes + AREA_COUNT_OFFSET);
  for (std::size_t i = 0; i < MAX_AREAS; ++i) {
    header->tags[i] = readLittle16(bytes + AREA_TABLE_OFFSET + 2 * i);
  }
}

void encodeHeader(const DupeHeader& header, std::uint8_t* bytes) {
  writeLittle16(bytes, header.version);
  writeLittle16(bytes + RECORD_SIZE_OFFSET, header.recordSize);
  writeLittle16(bytes + AREA_COUNT_OFFSET, header.areaCount);
  for (std::size_t i = 0; i < MAX_AREAS; ++i) {
    writeLittle16(bytes + AREA_TABLE_OFFSET + 2 * i, header.tags[i]);
  }
}

void decodeAreaRecord(const std::uint8_t* bytes, AreaRecord* record) {
  // Without a NUL the scan stops at 50, and the terminator takes the 51st byte of `name`.
  std::size_t length = 0;
  while (length < AREA_NAME_SIZE && bytes[length] != 0) ++length;
  std::memcpy(record->name, bytes, length);
  record->name[length] = '\0';
  // A leading space makes the name blank even if letters follow it.
  record->blankName = bytes[0] == ' ' || bytes[0] == '\0';
  // Stored as 16 bits and read as signed: 0xFFFF becomes -1.
  record->recs = static_cast<std::int16_t>(readLittle16(bytes + RECS_OFFSET));
  record->next = static_cast<std::int16_t>(readLittle16(bytes + NEXT_OFFSET));
  record->word60 = readLittle16(bytes + WORD60_OFFSET);
}

std::uint32_t fileSizeFor(std::uint16_t recordSize, std::uint16_t areaCount) {
  // Widened before multiplying, since 65535 * 65535 would overflow a 32-bit int; with the header
  // that is 4294840327, which still fits unsigned.
  return static_cast<std::uint32_t>(HEADER_SIZE) +
         static_cast<std::uint32_t>(recordSize) * static_cast<std::uint32_t>(areaCount);
}

std::uint32_t computedFileSize(const DupeHeader& header) {
  return fileSizeFor(header.recordSize, header.areaCount);
}

}  // namespace didurivu
