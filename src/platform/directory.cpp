// What every system shares of the held directory: a file known by its identity
// opened by its name alone only as that very file, looked at before the open
// and again after it.
#include "platform/directory.h"

namespace didurivu::platform {

Status openKnownByName(const Directory& directory, const std::string& leaf, OpenMode mode,
                       const FileIdentity& expected, FileHandle* file) {
  auto swapped = [&] { return Status::found(Status::Finding::swapped, directory.shown(leaf)); };
  auto isExpected = [&](const FileIdentity& found) {
    return found.regular && found.sameFile(expected);
  };
  FileIdentity entry;
  Status status = identifyEntry(directory, leaf, &entry);
  if (status.noSuchFile() || (status.ok() && !isExpected(entry))) return swapped();
  if (!status.ok()) return status;
  status = openIn(directory, leaf, mode, file);
  if (status.noSuchFile()) return swapped();
  FileIdentity opened;
  if (status.ok()) status = identify(*file, &opened);
  if (status.ok() && !isExpected(opened)) {
    (void)file->close();  // opened by mistake, and not for the run to write
    return swapped();
  }
  return status;
}

}  // namespace didurivu::platform
