// A temporary name's life on every system: created only where no live run's
// file stands, renamed or removed only while the name still holds the file it
// was made for, armed against interrupts from its creation to its commit, and
// stopped before it acts when the caller calls out of turn.
#include "platform/temp_file.h"

#include <cerrno>
#include <stdexcept>

#include "platform/interrupt_slots.h"
#include "platform/locks.h"

namespace didurivu::platform {

namespace {

// Creating can meet a leftover, remove it, and meet another run's fresh
// output in its place; after a few such rounds the name is taken.
constexpr int CREATE_ATTEMPTS = 3;

// What stands at `leaf` when a new file can't be created there: removed if it
// is a leftover; Finding::inUse if a live run holds it.
Status removeLeftover(const Directory& directory, const std::string& leaf) {
  auto inUse = [&] { return Status::found(Status::Finding::inUse, directory.shown(leaf)); };
  FileIdentity entry;
  Status status = identifyEntry(directory, leaf, &entry);
  if (status.noSuchFile()) return Status();  // gone meanwhile
  if (!status.ok()) return status;
  // A link, a FIFO, a device: removed without being opened. (A directory's
  // removal fails: a run removes no directory.)
  if (!entry.regular) return removeIn(directory, leaf);
  FileHandle found;
  status = openKnown(directory, leaf, OpenMode::inspect, entry, &found);
  // Gone meanwhile, or something else in its place: the caller tries again.
  if (status.is(Status::Finding::swapped)) return Status();
  // Can't be told from a live run's output (another user's): left alone.
  if (!status.ok()) return status;
  status = lockAgainstOtherRuns(found, LockRole::purgeOutput);
  if (status.is(Status::Finding::lockedByProgram)) return inUse();
  if (!status.ok()) return status;
  // Held by this run now; removed only if the name still holds what was tested.
  FileIdentity opened, now;
  status = identify(found, &opened);
  if (status.ok()) status = identifyEntry(directory, leaf, &now);
  if (status.noSuchFile()) return Status();
  if (!status.ok()) return status;
  if (!opened.sameFile(now)) return inUse();
  return removeIn(directory, leaf);
}

}  // namespace

Status probeLeftover(const Directory& directory, const std::string& leaf,
                     std::optional<FileIdentity>* leftover) {
  leftover->reset();
  FileIdentity entry;
  Status status = identifyEntry(directory, leaf, &entry);
  if (status.noSuchFile()) return Status();
  if (!status.ok()) return status;
  if (entry.directory) return Status::fromErrno(EISDIR, directory.shown(leaf));
  if (entry.regular) {
    // As removeLeftover tells a live run's file, but asked of the lock alone.
    FileHandle found;
    status = openIn(directory, leaf, OpenMode::inspect, &found);
    if (status.noSuchFile()) return Status();
    if (!status.ok()) return status;
    if (lockedByAnotherRun(found, LockRole::purgeOutput)) {
      return Status::found(Status::Finding::inUse, directory.shown(leaf));
    }
    status = identify(found, &entry);
    if (!status.ok()) return status;
  }
  *leftover = entry;
  return Status();
}

TempFile::~TempFile() {
  if (isActive()) keepOnInterrupt();
}

void TempFile::misused(const std::string& done) const {
  throw std::logic_error("temporary file " + (name_.empty() ? "" : name_ + " ") + done);
}

void TempFile::expectActive(const char* done) const {
  if (state_ == State::unmade) misused(std::string(done) + " before it was made");
  if (state_ == State::done) misused(std::string(done) + " once it was no longer the run's");
}

void TempFile::begin(const Directory& directory, const std::string& leaf) {
  directory_ = &directory;
  leaf_ = leaf;
  name_ = directory.shown(leaf);
}

Status TempFile::create(const Directory& directory, const std::string& leaf) {
  if (state_ != State::unmade) misused("made a second time");
  begin(directory, leaf);
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
    Status status = openIn(directory, leaf, OpenMode::createNew, &file_);
    if (status.ok()) return claim();
    if (!status.nameTaken()) return status;
    status = removeLeftover(directory, leaf);
    if (!status.ok()) return status;
  }
  return Status::fromErrno(EEXIST, name_);
}

Status TempFile::link(const Directory& directory, const std::string& leaf,
                      const std::string& existing, const FileIdentity& expected) {
  if (state_ != State::unmade) misused("made a second time");
  begin(directory, leaf);
  identity_ = expected;
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
    // A dead run's link to this very file is the link wanted: taken over as it
    // is (Windows can't remove a name of a file that is open until it closes).
    FileIdentity standing;
    Status status = identifyEntry(directory, leaf, &standing);
    if (!status.ok() || !standing.sameFile(expected)) status = linkIn(directory, existing, leaf);
    if (status.ok()) {
      // Armed at once: the link must not outlive the run.
      state_ = State::active;
      removeOnInterrupt();
      return status;
    }
    if (!status.nameTaken()) return status;
    status = removeLeftover(directory, leaf);
    if (status.is(Status::Finding::inUse)) return Status::fromErrno(EEXIST, name_);
    if (!status.ok()) return status;
  }
  return Status::fromErrno(EEXIST, name_);
}

// The file just created becomes this run's: locked, and still under its name.
// Another run that meanwhile took it for a leftover holds it or removed it, and
// it is that run's then.
Status TempFile::claim() {
  const Status inUse = Status::found(Status::Finding::inUse, name_);
  Status status = identify(file_, &identity_);
  if (!status.ok()) {
    // Made a moment ago, and not told from another yet; what can't be removed
    // stays a leftover, unlocked, for the next create to remove.
    (void)removeIn(*directory_, leaf_);
    (void)file_.close();
    return status;
  }
  status = lockAgainstOtherRuns(file_, LockRole::purgeOutput);
  if (status.is(Status::Finding::lockedByProgram)) status = inUse;
  if (status.ok()) {
    status = checkName();
    if (status.is(Status::Finding::replaced) || status.noSuchFile()) status = inUse;
  }
  if (status.ok()) {
    state_ = State::active;
    removeOnInterrupt();
    return Status();
  }
  // Why it can't be this run's is the news; a name left behind is a leftover.
  if (!status.is(Status::Finding::inUse)) (void)removeUnlessReplaced();
  (void)file_.close();
  return status;
}

Status TempFile::checkName() const {
  FileIdentity now;
  Status status = identifyEntry(*directory_, leaf_, &now);
  if (status.ok() && !now.sameFile(identity_)) {
    return Status::found(Status::Finding::replaced, name_);
  }
  return status;
}

// A name that can't be looked at is taken to be this run's own: the file was
// created moments ago, and a run whose output it removed would find that out.
Status TempFile::removeUnlessReplaced() {
  Status status = checkName();
  if (status.is(Status::Finding::replaced)) return Status();
  Status removed = removeIn(*directory_, leaf_);
  return status.ok() || status.noSuchFile() ? removed : status;
}

Status TempFile::rename(const std::string& to, bool throughHandle) {
  Status status = checkName();
  if (status.is(Status::Finding::replaced)) {
    state_ = State::done;
    (void)file_.close();  // no longer under any name of the run's
    return status;
  }
  // A name that is gone fails the rename itself.
  if (!status.ok() && !status.noSuchFile()) return status;
  status = throughHandle && file_.isOpen() ? renameOpen(*directory_, file_, leaf_, to)
                                           : renameIn(*directory_, leaf_, to);
  if (!status.ok()) return status;
  // A rename onto another name of the same file does nothing: `to` holds it
  // already (a dead run's link), and this name goes instead.
  FileIdentity left;
  if (identifyEntry(*directory_, leaf_, &left).ok() && left.sameFile(identity_)) {
    status = removeIn(*directory_, leaf_);
  }
  return status;
}

Status TempFile::commit(const std::string& to) {
  expectActive("committed");
  keepOnInterrupt();  // from here on the file may be the dupe file
  Status status = rename(to, true);
  if (status.ok()) {
    state_ = State::done;
    (void)file_.close();  // what a close could still tell, the caller asked (checkClose)
  }
  return status;
}

Status TempFile::commitByName(const std::string& to) {
  expectActive("committed");
  keepOnInterrupt();
  Status status = rename(to, false);
  if (status.ok()) {
    state_ = State::done;
    (void)file_.close();
  }
  return status;
}

Status TempFile::move(const std::string& to) {
  expectActive("moved");
  Status status = rename(to, false);
  if (!status.ok()) return status;
  leaf_ = to;
  name_ = directory_->shown(to);
  keepOnInterrupt();
  if (!kept_) removeOnInterrupt();
  return status;
}

void TempFile::keep() {
  keepOnInterrupt();
  kept_ = true;
}

void TempFile::release() {
  if (!isActive()) return;
  state_ = State::done;
  keepOnInterrupt();
  (void)file_.close();
}

Status TempFile::discard() {
  if (state_ == State::unmade) misused("discarded before it was made");
  if (!isActive() || kept_) return Status();
  state_ = State::done;
  keepOnInterrupt();
  // Removed while the lock still holds other runs off.
  Status status = checkName();
  if (!status.is(Status::Finding::replaced)) status = removeUnlessReplaced();
  (void)file_.close();  // removed, or no longer the run's
  return status;
}

void TempFile::removeOnInterrupt() {
  keepOnInterrupt();
  slot_ = armInterruptSlot(*directory_, leaf_, identity_);
}

void TempFile::keepOnInterrupt() {
  disarmInterruptSlot(slot_);
  slot_ = -1;
}

}  // namespace didurivu::platform
