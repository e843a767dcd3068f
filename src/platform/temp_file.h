// A name of this run's own, as git's tempfile: from its exclusive creation (a
// new file, or a new link to a file the run holds) until it is renamed into
// place for good (commit) or removed (discard), nothing else decides whether
// it is still this run's to remove. A created file is locked against other runs
// all that time, and the name is renamed or removed only while it still holds
// the very file the run made it for. Until commit, an interrupt, hangup,
// termination, quit or broken pipe (on Windows, Ctrl-C or Ctrl-Break) removes
// it before the process dies of it.
//
//   unmade --create, link--> active --commit, commitByName, release,---------> done
//                             |   ^    discard (unless kept), or the name
//                             '---'    found holding another file
//                   move, keep, keepOnInterrupt
//
// A failed create or link leaves it unmade; a call out of turn is the caller's
// bug, thrown as std::logic_error (which a run reports as an internal error)
// before anything is done: create or link once made; commit, commitByName or
// move unless active; discard while unmade.
#ifndef DIDURIVU_PLATFORM_TEMP_FILE_H_
#define DIDURIVU_PLATFORM_TEMP_FILE_H_

#include <optional>
#include <string>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/status.h"

namespace didurivu::platform {

/// What TempFile::create or link would meet at `leaf`, found without changing
/// anything: ok where nothing stands there, or a leftover they would remove
/// (then its identity in `*leftover`); Finding::inUse where a live run's file
/// stands there; an error where what stands there can't be told from one, or
/// can't be removed (a directory).
Status probeLeftover(const Directory& directory, const std::string& leaf,
                     std::optional<FileIdentity>* leftover);

/// A name of this run's own, from its creation until it is committed,
/// released or discarded (see the states above).
class TempFile {
 public:
  /// Unmade.
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  /// Closes the file; removing it is discard's, which the run always calls.
  ~TempFile();

  /// Creates `leaf` in `directory` (which must stay open as long as this) as a
  /// new file of this run's own. What stands there is removed first when it is
  /// a leftover: a link or anything but a regular file is removed unopened, a
  /// regular file after finding it not locked by a live run. Finding::inUse
  /// when a live run's file stands there (nothing changed). A failure leaves
  /// it unmade; std::logic_error once made.
  Status create(const Directory& directory, const std::string& leaf);
  /// Makes `leaf` a second name of `existing`, which the run holds as the file
  /// `expected` (whether the link holds it is the caller's to check); a
  /// leftover there is removed first, as create does. Finding::unsupported
  /// where the file system has no hard links. A failure leaves it unmade;
  /// std::logic_error once made.
  Status link(const Directory& directory, const std::string& leaf, const std::string& existing,
              const FileIdentity& expected);
  /// Created, and neither committed nor discarded: the name is this run's.
  bool isActive() const { return state_ == State::active; }
  /// The name as the report shows it.
  const std::string& name() const { return name_; }
  /// The file the name was made for.
  const FileIdentity& identity() const { return identity_; }
  /// The open file of create, for writing; it stays open, and locked, until
  /// commit.
  const FileHandle& file() const { return file_; }

  /// Renames the file to `to` in its directory, replacing what stands there, if
  /// the name still holds it (Finding::replaced otherwise, and nothing is
  /// renamed); a `to` that already was a name of the file keeps it, and this
  /// name goes. A created file is renamed through its open handle, so that `to`
  /// may be replaced while others hold it open; Finding::unsupported where the
  /// system can't do that (Windows before 10, or a file system without POSIX
  /// renames), nothing renamed: commitByName then, once the handles on `to`
  /// are closed. From the moment the rename may happen no signal removes it, and
  /// once it did the file is no longer this run's. std::logic_error unless
  /// active.
  Status commit(const std::string& to);
  /// The same rename by name alone.
  Status commitByName(const std::string& to);
  /// The same rename, after which the file stays this run's under `to`:
  /// removed by an interrupt or by discard, until released or kept.
  /// std::logic_error unless active.
  Status move(const std::string& to);
  /// The file is no longer this run's; it stays where it is.
  void release();
  /// From now on an interrupt leaves the name alone; discard still removes it.
  void keepOnInterrupt();
  /// From now on the name may hold the only copy of a file worth keeping:
  /// neither an interrupt nor discard removes it; it can still be committed.
  void keep();
  /// Removes the file if the name still holds it (Finding::replaced otherwise,
  /// and nothing is removed), and closes it; nothing once committed, released
  /// or kept. std::logic_error while unmade.
  Status discard();

 private:
  enum class State { unmade, active, done };

  /// Throws std::logic_error: the file was `done` out of turn.
  [[noreturn]] void misused(const std::string& done) const;
  /// The same unless it is active, `done` before it was made or after.
  void expectActive(const char* done) const;
  /// Names it `leaf` in `directory`, as a create or link begins.
  void begin(const Directory& directory, const std::string& leaf);
  /// Makes the file just created the run's: identified, locked, still under
  /// its name; Finding::inUse where another run took it meanwhile.
  Status claim();
  /// Finding::replaced when the name holds another file than the one made.
  Status checkName() const;
  /// Removes the name unless it holds another file than the one made.
  Status removeUnlessReplaced();
  /// Renames the name to `to` if it still holds the file (through the open
  /// handle where `throughHandle` and one is open).
  Status rename(const std::string& to, bool throughHandle);
  /// Arms a slot of the interrupt registry (interrupt_slots.h) for the name.
  void removeOnInterrupt();

  const Directory* directory_ = nullptr;
  std::string leaf_;
  std::string name_;
  FileHandle file_;
  FileIdentity identity_;
  State state_ = State::unmade;
  bool kept_ = false;
  int slot_ = -1;  // in the interrupt registry, while armed
};

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_TEMP_FILE_H_
