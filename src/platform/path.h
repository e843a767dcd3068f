// File names taken apart and put together again, as text alone: no call here
// asks the system anything, so a name splits the same on every platform ('\'
// and '/' both separate, "C:" is a drive) and composes back to itself.
#ifndef DIDURIVU_PLATFORM_PATH_H_
#define DIDURIVU_PLATFORM_PATH_H_

#include <string>

namespace didurivu::platform {

/// A file name in the four parts the tool composes new names from.
struct PathParts {
  std::string drive;      // "C:" or empty
  std::string directory;  // up to and including the last '\' or '/', or empty
  std::string base;       // up to the last '.', or the whole rest
  std::string extension;  // from the last '.', or empty
};

/// `name` in its parts; drive + directory + base + extension is `name` again.
PathParts splitPath(const std::string& name);
/// drive + directory + base + `extension`.
std::string composePath(const PathParts& parts, const std::string& extension);

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_PATH_H_
