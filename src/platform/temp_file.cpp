#include "platform/temp_file.h"

#include <cerrno>

namespace didurivu::platform {

namespace {

// Creating can meet a leftover, remove it, and meet another run's fresh
// output in its place; after a few such rounds the name is taken.
constexpr int CREATE_ATTEMPTS = 3;

// What stands at `leaf` when a new file can't be created there: removed if it
// is a leftover, `*inUse` if a live run holds it.
Status removeLeftover(const Directory& directory, const std::string& leaf, bool* inUse) {
  FileIdentity entry;
  Status status = identifyEntry(directory, leaf, &entry);
  if (status.noSuchFile()) return Status();  // gone meanwhile
  if (!status.ok()) return status;
  // A link, a directory, a device: removed without being opened.
  if (!entry.regular) return removeIn(directory, leaf);
  FileHandle found;
  status = openIn(directory, leaf, OpenMode::inspect, &found);
  if (status.noSuchFile()) return Status();
  // Can't be told from a live run's output (another user's): left alone.
  if (!status.ok()) return status;
  status = lockAgainstOtherRuns(found, LockRole::purgeOutput, inUse);
  if (*inUse || !status.ok()) return status;
  // Held by this run now; removed only if the name still holds what was tested.
  FileIdentity opened, now;
  status = identify(found, &opened);
  if (status.ok()) status = identifyEntry(directory, leaf, &now);
  if (status.noSuchFile()) return Status();
  if (!status.ok()) return status;
  if (!opened.sameFile(now)) {
    *inUse = true;
    return Status();
  }
  return removeIn(directory, leaf);
}

}  // namespace

TempFile::~TempFile() {
  if (active_) keepOnInterrupt();
}

Status TempFile::create(const Directory& directory, const std::string& leaf, bool* inUse) {
  *inUse = false;
  directory_ = &directory;
  leaf_ = leaf;
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
    Status status = openIn(directory, leaf, OpenMode::createNew, &file_);
    if (status.ok()) return claim(inUse);
    if (!status.nameTaken()) return status;
    status = removeLeftover(directory, leaf, inUse);
    if (*inUse || !status.ok()) return status;
  }
  return Status::fromErrno(EEXIST, directory.shown(leaf));
}

// The file just created becomes this run's: locked, and still under its name.
// Another run that meanwhile took it for a leftover holds it or removed it, and
// it is that run's then.
Status TempFile::claim(bool* inUse) {
  Status status = identify(file_, &identity_);
  if (!status.ok()) {
    removeIn(*directory_, leaf_);  // made a moment ago, and not told from another yet
    file_.close();
    return status;
  }
  status = lockAgainstOtherRuns(file_, LockRole::purgeOutput, inUse);
  if (status.ok()) {
    bool replaced = false;
    status = checkName(&replaced);
    if (replaced || status.noSuchFile()) {
      *inUse = true;
      status = Status();
    }
  }
  if (status.ok() && !*inUse) {
    active_ = true;
    removeOnInterrupt();
    return Status();
  }
  if (!*inUse) removeUnlessReplaced();
  file_.close();
  return status;
}

Status TempFile::checkName(bool* replaced) const {
  FileIdentity now;
  Status status = identifyEntry(*directory_, leaf_, &now);
  *replaced = status.ok() && !now.sameFile(identity_);
  return status;
}

// A name that can't be looked at is taken to be this run's own: the file was
// created moments ago, and a run whose output it removed would find that out.
Status TempFile::removeUnlessReplaced() {
  bool replaced = false;
  Status status = checkName(&replaced);
  if (replaced) return Status();
  Status removed = removeIn(*directory_, leaf_);
  return status.ok() || status.noSuchFile() ? removed : status;
}

Status TempFile::commit(const std::string& to, bool* replaced) {
  keepOnInterrupt();  // from here on the file may be the dupe file
  Status status = checkName(replaced);
  if (*replaced) {
    active_ = false;
    file_.close();
    return Status();
  }
  // A name that is gone fails the rename itself.
  if (!status.ok() && !status.noSuchFile()) return status;
  status = renameIn(*directory_, leaf_, to);
  if (status.ok()) {
    active_ = false;
    file_.close();
  }
  return status;
}

Status TempFile::discard(bool* replaced) {
  *replaced = false;
  if (!active_) return Status();
  active_ = false;
  keepOnInterrupt();
  // Removed while the lock still holds other runs off.
  Status status = checkName(replaced);
  if (!*replaced) status = removeUnlessReplaced();
  file_.close();
  return status;
}

}  // namespace didurivu::platform
