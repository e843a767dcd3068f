// Builds dupe files for tests from a readable description: header fields, areas,
// surplus bytes, and cuts that leave a partial record or a partial header.
#ifndef DIDURIVU_TESTS_SUPPORT_DUPE_BUILDER_H_
#define DIDURIVU_TESTS_SUPPORT_DUPE_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace didurivu::testing {

struct Area {
  std::string name;  // written as is, NUL-padded to 50 bytes (or cut at 50)
  std::int16_t recs = 1;
  std::int16_t next = 1;
  std::uint16_t word60 = 0;
  std::optional<std::uint16_t> tag;  // default: a non-zero tag derived from the index
  std::optional<std::size_t> from;   // built as at this index: a record copied from there
};

struct DupeLayout {
  std::uint16_t version = 99;
  std::uint16_t recordSize = 100;
  std::optional<std::uint16_t> areaCount;  // default: the number of areas
  std::vector<Area> areas;
  std::size_t surplus = 0;           // bytes of 0xEE behind the records
  std::optional<std::size_t> cutTo;  // keep only this many bytes of the whole file
};

/// The file's bytes. Bytes of a record that no field covers carry a pattern, so
/// a copy that moves or changes them shows.
std::string buildDupe(const DupeLayout& layout);
/// The 4102-byte header for these fields and tags (missing tags are zero).
std::string buildHeader(std::uint16_t version, std::uint16_t recordSize, std::uint16_t areaCount,
                        const std::vector<std::uint16_t>& tags);

}  // namespace didurivu::testing

#endif  // DIDURIVU_TESTS_SUPPORT_DUPE_BUILDER_H_
