// A Status's error on POSIX is an errno, and its reason the C library's text.
#include <errno.h>

#include <cstring>

#include "platform/status.h"

namespace didurivu::platform {

std::string Status::reason() const {
  return code_ == 0 ? findingText(finding_) : std::strerror(code_);
}

bool Status::deniesAccess() const { return code_ == EACCES || code_ == EPERM || code_ == EROFS; }

bool Status::nameTaken() const { return code_ == EEXIST; }

bool Status::noSuchFile() const { return code_ == ENOENT; }

bool Status::leased() const { return code_ == EWOULDBLOCK || code_ == EAGAIN; }

bool Status::heldForWriting() const { return false; }

}  // namespace didurivu::platform
