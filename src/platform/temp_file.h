// A file of this run's own, from its exclusive creation until it is renamed
// into place (commit) or removed (discard), as git's tempfile: nothing else
// decides whether it is still this run's to remove. It is locked against other
// runs for all that time, and its name is renamed or removed only while it
// still holds the very file created. Until commit, an interrupt, hangup,
// termination, quit or broken pipe (on Windows, Ctrl-C or Ctrl-Break) removes
// it before the process dies of it.
#ifndef DIDURIVU_PLATFORM_TEMP_FILE_H_
#define DIDURIVU_PLATFORM_TEMP_FILE_H_

#include <string>

#include "platform/file_system.h"

namespace didurivu::platform {

class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  /// Closes the file; removing it is discard's, which the run always calls.
  ~TempFile();

  /// Creates `leaf` in `directory` (which must stay open as long as this) as a
  /// new file of this run's own. What stands there is removed first when it is
  /// a leftover: a link or anything but a regular file is removed unopened, a
  /// regular file after finding it not locked by a live run. `*inUse` when a
  /// live run's output stands there (nothing changed).
  Status create(const Directory& directory, const std::string& leaf, bool* inUse);
  /// Created, and neither committed nor discarded: the name is this run's.
  bool isActive() const { return active_; }
  /// The file as the report names it.
  const std::string& name() const { return file_.name(); }
  /// The open file, for writing; it stays open, and locked, until commit.
  const FileHandle& file() const { return file_; }

  /// Renames the file to `to` in its directory, replacing what stands there, if the name still
  /// holds it (`*replaced` otherwise, and nothing is renamed). From the moment
  /// the rename may happen no signal removes it, and once it did the file is no
  /// longer this run's.
  Status commit(const std::string& to, bool* replaced);
  /// Removes the file if the name still holds it (`*replaced` otherwise, and
  /// nothing is removed), and closes it; nothing once committed.
  Status discard(bool* replaced);

 private:
  Status claim(bool* inUse);
  /// `*replaced` when the name holds another file than the one created.
  Status checkName(bool* replaced) const;
  Status removeUnlessReplaced();
  // The registry the interrupt handlers walk (one file at a time), in the
  // platform's own file.
  void removeOnInterrupt();
  static void keepOnInterrupt();

  const Directory* directory_ = nullptr;
  std::string leaf_;
  FileHandle file_;
  FileIdentity identity_;
  bool active_ = false;
};

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_TEMP_FILE_H_
