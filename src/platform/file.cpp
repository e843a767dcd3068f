// An open file's handle on every system: one owner, which closes it.
#include "platform/file.h"

namespace didurivu::platform {

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(other.fd_), name_(std::move(other.name_)) {
  other.fd_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
  }
  return *this;
}

}  // namespace didurivu::platform
