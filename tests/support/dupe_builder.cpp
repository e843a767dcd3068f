/*
 * Assembles a dupe file in memory as a 4102-byte header followed by one record per area, with
 * 16-bit fields written low byte first. buildDupe picks a tag per area, passes the tags to
 * buildHeader, appends the records, then adds the surplus and makes the cut last, so a cut counts
 * from the start of the file and can fall in surplus, records or header.
 */
#include "support/dupe_builder.h"

namespace didurivu::testing {

namespace {

void put16(std::string& out, std::size_t offset, std::uint16_t value) {
  out[offset] = static_cast<char>(value & 0xFF);
  out[offset + 1] = static_cast<char>(value >> 8);
}

std::string buildRecord(const Area& area, std::size_t at, std::uint16_t recordSize) {
  const std::size_t index = area.from.value_or(at);
  // At least 62 bytes are built whatever the record size, so the fields at 50, 52 and 60 have
  // room; the final resize then cuts a shorter record, and a size of 55 keeps its first 55 bytes.
  std::string record(recordSize < 62 ? 62 : recordSize, '\0');
  for (std::size_t j = 54; j < record.size(); ++j) {
    record[j] = static_cast<char>((index * 31 + j * 7 + 1) & 0xFF);
  }
  record.replace(0, 50, std::string(50, '\0'));
  record.replace(0, area.name.size() < 50 ? area.name.size() : 50, area.name.substr(0, 50));
  put16(record, 50, static_cast<std::uint16_t>(area.recs));
  put16(record, 52, static_cast<std::uint16_t>(area.next));
  put16(record, 60, area.word60);
  record.resize(recordSize);
  return record;
}

// The tag an area gets when its description leaves the tag open.
std::uint16_t defaultTag(std::size_t index) { return static_cast<std::uint16_t>(0x0101 + index); }

}  // namespace

std::string buildHeader(std::uint16_t version, std::uint16_t recordSize, std::uint16_t areaCount,
                        const std::vector<std::uint16_t>& tags) {
  std::string header(4102, '\0');
  put16(header, 0, version);
  put16(header, 2, recordSize);
  put16(header, 4, areaCount);
  for (std::size_t i = 0; i < tags.size() && i < 2048; ++i) put16(header, 6 + 2 * i, tags[i]);
  return header;
}

std::string buildDupe(const DupeLayout& layout) {
  std::vector<std::uint16_t> tags;
  for (std::size_t i = 0; i < layout.areas.size(); ++i) {
    // An area with from = 1 gets tag 0x0102 wherever it stands, in step with the pattern of its
    // record.
    tags.push_back(layout.areas[i].tag.value_or(defaultTag(layout.areas[i].from.value_or(i))));
  }
  auto count = layout.areaCount.value_or(static_cast<std::uint16_t>(layout.areas.size()));
  std::string file = buildHeader(layout.version, layout.recordSize, count, tags);
  for (std::size_t i = 0; i < layout.areas.size(); ++i) {
    file += buildRecord(layout.areas[i], i, layout.recordSize);
  }
  file.append(layout.surplus, '\xEE');
  if (layout.cutTo && *layout.cutTo < file.size()) file.resize(*layout.cutTo);
  return file;
}

}  // namespace didurivu::testing
