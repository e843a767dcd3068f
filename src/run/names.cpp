/*
 * Derives sibling names from a leaf in two ways. Replacing the extension can give back the leaf
 * itself or a name too long, so two predicates test for that beforehand. Adding a suffix needs no
 * such test, because the result is shortened to the limit.
 */
#include "run/names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "db/ascii.h"
#include "platform/chase.h"
#include "platform/directory.h"
#include "platform/path.h"
#include "report/name_text.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace didurivu {

std::string backupLeaf(const std::string& leaf) {
  return platform::composePath(platform::splitPath(leaf), ".BAK");
}

std::string outputLeaf(const std::string& leaf) {
  return platform::composePath(platform::splitPath(leaf), ".NEW");
}

std::string temporaryLeaf(const platform::Directory& directory, const std::string& leaf,
                          const char* suffix) {
  return temporaryLeaf(leaf, suffix, platform::nameLimit(directory));
}

std::string temporaryLeaf(const std::string& leaf, const char* suffix, std::size_t limit) {
  std::string whole = leaf + suffix;
  if (platform::nameLength(whole) <= limit) return whole;
  // Hashing the whole leaf, not just the part kept, tells apart long names that share a beginning.
  const auto hash = static_cast<std::uint32_t>(XXH3_64bits(leaf.data(), leaf.size()));
  char tail[16];
  std::snprintf(tail, sizeof tail, "~%08x", static_cast<unsigned>(hash));
  const std::string ending = tail + std::string(suffix);
  const std::size_t endingLength = platform::nameLength(ending);
  // Whole characters while they fit; a byte that begins none counts as one.
  std::size_t cut = 0;
  // Counting starts with the ending, so its room is reserved: with limit 20 and ".BAK.NEW", the
  // ending takes 1 + 8 + 8 = 17, leaving 3 for the leaf. If the ending alone exceeds the limit, it
  // is returned uncut.
  for (std::size_t length = endingLength; cut < leaf.size();) {
    // Without the minimum of 1, a length of 0 would never advance the cut.
    const std::size_t bytes = std::max<std::size_t>(1, utf8Length(leaf, cut));
    const std::size_t more = platform::nameLength(leaf.substr(cut, bytes));
    if (length + more > limit) break;
    length += more;
    cut += bytes;
  }
  return leaf.substr(0, cut) + ending;
}

bool isOwnOutputOrBackup(const std::string& leaf) {
  const std::string extension = platform::splitPath(leaf).extension;
  return equalsIgnoringCase(extension.c_str(), ".NEW") ||
         equalsIgnoringCase(extension.c_str(), ".BAK");
}

bool backupNamesFit(const platform::Chased& place) {
  const std::size_t limit = platform::nameLimit(place.directory);
  return platform::nameLength(backupLeaf(place.leaf)) <= limit &&
         platform::nameLength(outputLeaf(place.leaf)) <= limit;
}

}  // namespace didurivu
