#include "platform/temp_file.h"

namespace didurivu::platform {

TempFile::~TempFile() {
  if (active_) keepOnInterrupt();
}

Status TempFile::create(const std::string& name) {
  name_ = name;
  Status status = removeIfPresent(name);
  if (status.ok()) status = openFile(name, OpenMode::createNew, &file_);
  if (status.ok()) status = identify(file_, &identity_);
  if (!status.ok()) {
    if (file_.isOpen()) {
      file_.close();
      removeIfPresent(name);
    }
    return status;
  }
  active_ = true;
  removeOnInterrupt();
  return Status();
}

Status TempFile::commit(const std::string& to) {
  keepOnInterrupt();  // from here on the file may be the dupe file
  Status status = replaceFile(name_, to);
  if (status.ok()) {
    active_ = false;
    if (file_.isOpen()) file_.close();
  }
  return status;
}

Status TempFile::discard() {
  if (!active_) return Status();
  active_ = false;
  keepOnInterrupt();
  if (file_.isOpen()) file_.close();
  return removeIfPresent(name_);
}

}  // namespace didurivu::platform
