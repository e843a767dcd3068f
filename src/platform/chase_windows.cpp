// The way to the dupe file on Windows, which names a file by its path alone: a
// Directory here is the path up to the file's name, as typed, and every call
// names its file by that path. Its handles can be held open against deletion,
// but no call takes a directory handle and a name in it, so a directory swapped
// in the path meanwhile is not seen; and this build follows no links of its own
// (it opens reparse points as the system does).
#include "platform/chase.h"
#include "platform/native_windows.h"
#include "platform/path.h"

namespace didurivu::platform {

Status chase(const std::string& name, Chased* chased) {
  const PathParts parts = splitPath(name);
  const std::string prefix = parts.drive + parts.directory;
  chased->leaf = parts.base + parts.extension;
  chased->shown = name;
  chased->directory =
      Directory(Directory::hold(new Directory::Native{}), prefix.empty() ? "." : prefix, prefix);
  chased->reached = chased->directory.name();
  return Status();
}

// No step of this walk is the build's own: the system takes each.
Status judgeLeaf(const Chased&, const FileIdentity&) { return Status(); }

Status onlyRootCanWrite(const Directory&) { return Status(); }

}  // namespace didurivu::platform
