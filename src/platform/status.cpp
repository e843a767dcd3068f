// What a Status says on every system: the error of the call that just failed,
// and the texts of the findings, which are the tool's own.
#include "platform/status.h"

#include <cerrno>

namespace didurivu::platform {

// A failed call that left errno at 0 still failed.
Status Status::lastErrno(const std::string& file) {
  return fromErrno(errno != 0 ? errno : EIO, file);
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
  return "Unknown finding";
}

}  // namespace didurivu::platform
