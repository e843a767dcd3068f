// File names split and composed, by their text alone.
#include "platform/path.h"

namespace didurivu::platform {

PathParts splitPath(const std::string& name) {
  PathParts parts;
  std::size_t start = 0;
  if (name.size() >= 2 && name[1] == ':') {
    parts.drive = name.substr(0, 2);
    start = 2;
  }
  std::size_t separator = name.find_last_of("\\/");
  std::size_t baseStart = start;
  // The separator lies before `start` only in a name like "/:x", whose first two characters the
  // drive has already taken.
  if (separator != std::string::npos && separator >= start) {
    parts.directory = name.substr(start, separator + 1 - start);
    baseStart = separator + 1;
  }
  std::size_t dot = name.find_last_of('.');
  // A dot before `baseStart` belongs to a directory: "a.d/b" has no extension, while ".rc" is all
  // extension with an empty base.
  if (dot != std::string::npos && dot >= baseStart) {
    parts.base = name.substr(baseStart, dot - baseStart);
    parts.extension = name.substr(dot);
  } else {
    parts.base = name.substr(baseStart);
  }
  return parts;
}

// `parts.extension` is not used: "a/b.txt" split and composed with ".bak" gives "a/b.bak".
std::string composePath(const PathParts& parts, const std::string& extension) {
  return parts.drive + parts.directory + parts.base + extension;
}

}  // namespace didurivu::platform
