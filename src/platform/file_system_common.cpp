// The parts of the platform layer that every system shares.
#include <cerrno>

#include "platform/file_system.h"

namespace didurivu::platform {

// A failed call that left errno at 0 still failed.
Status Status::lastErrno(const std::string& file) {
  return fromErrno(errno != 0 ? errno : EIO, file);
}

// A descriptor has one owner at a time. The source is left at -1, for which close() reports EBADF
// without touching any descriptor.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(other.fd_), name_(std::move(other.name_)) {
  other.fd_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Moving a handle onto itself must not reach close(), which would lose the descriptor it is
  // meant to keep.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
  }
  return *this;
}

std::string findingText(Status::Finding finding) {
  switch (finding) {
    case Status::Finding::none:
      return "Success";
    case Status::Finding::inUse:
      return "In use by another maintenance run";
    case Status::Finding::lockedByProgram:
      return "Locked by another program";
    case Status::Finding::replaced:
      return "Replaced by another file";
    case Status::Finding::unsupported:
      return "No hard links here";
    case Status::Finding::swapped:
      return "Not the file looked up";
    case Status::Finding::strangersLink:
      return "Reached through another user's link";
    case Status::Finding::unsafeDirectory:
      return "Changeable by another user";
    case Status::Finding::writableByOthers:
      return "Writable by other users";
    case Status::Finding::leaseBroken:
      return "Opened by another program";
  }
  // Reached only by a value that is none of the enumerators above.
  return "Unknown finding";
}

// Compares device and inode twice, at the name before the open and on the handle after it, since
// the name may change hands in between. openKnown falls back on this where /proc can't be used.
Status openKnownByName(const Directory& directory, const std::string& leaf, OpenMode mode,
                       const FileIdentity& expected, FileHandle* file) {
  auto swapped = [&] { return Status::found(Status::Finding::swapped, directory.shown(leaf)); };
  auto isExpected = [&](const FileIdentity& found) {
    return found.regular && found.sameFile(expected);
  };
  FileIdentity entry;
  Status status = identifyEntry(directory, leaf, &entry);
  // The caller has already seen the file, so a name that is gone counts as swapped, not as ENOENT.
  if (status.noSuchFile() || (status.ok() && !isExpected(entry))) return swapped();
  if (!status.ok()) return status;
  status = openIn(directory, leaf, mode, file);
  if (status.noSuchFile()) return swapped();
  FileIdentity opened;
  if (status.ok()) status = identify(*file, &opened);
  if (status.ok() && !isExpected(opened)) {
    // The caller must not be left holding a file it didn't ask for.
    file->close();
    return swapped();
  }
  return status;
}

// "C:\mail\dupe.dat" gives drive "C:", directory "\mail\", base "dupe" and extension ".dat". The
// parts joined in that order are the name again.
PathParts splitPath(const std::string& name) {
  PathParts parts;
  std::size_t start = 0;
  if (name.size() >= 2 && name[1] == ':') {
    parts.drive = name.substr(0, 2);
    start = 2;
  }
  std::size_t separator = name.find_last_of("\\/");
  std::size_t baseStart = start;
  // In "/:x" the separator at 0 lies before start, 2, and the length below would wrap round.
  if (separator != std::string::npos && separator >= start) {
    parts.directory = name.substr(start, separator + 1 - start);
    baseStart = separator + 1;
  }
  std::size_t dot = name.find_last_of('.');
  // A dot in the directory doesn't count: "a.d/file" has no extension. ".profile" is all
  // extension, with an empty base.
  if (dot != std::string::npos && dot >= baseStart) {
    parts.base = name.substr(baseStart, dot - baseStart);
    parts.extension = name.substr(dot);
  } else {
    parts.base = name.substr(baseStart);
  }
  return parts;
}

// `extension` stands in for parts.extension, which is ignored, and must bring its own dot.
std::string composePath(const PathParts& parts, const std::string& extension) {
  return parts.drive + parts.directory + parts.base + extension;
}

}  // namespace didurivu::platform
