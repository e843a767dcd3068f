// A file of this run's own, from its creation until it is renamed into place
// (commit) or removed (discard), as git's tempfile: nothing else decides
// whether it is still this run's to remove. Until commit, an interrupt, hangup,
// termination or broken pipe removes it before the process dies of the signal.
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

  /// Creates `name` as a new file, after removing whatever stands there (a
  /// leftover, a link: it is never opened, only removed).
  Status create(const std::string& name);
  /// Created, and neither committed nor discarded: the name is this run's.
  bool isActive() const { return active_; }
  const std::string& name() const { return name_; }
  /// The open file, for writing; closed with file().close() once written.
  FileHandle& file() { return file_; }
  const FileHandle& file() const { return file_; }
  /// The file as created: what the name must still hold to be this run's.
  const FileIdentity& identity() const { return identity_; }

  /// Renames the file to `to`, replacing what stands there. From the moment the
  /// rename may happen no signal removes it, and once it did the file is no
  /// longer this run's.
  Status commit(const std::string& to);
  /// Closes and removes the file if it is still this run's; nothing otherwise.
  Status discard();

 private:
  // The registry the signal handlers walk (one file at a time): on POSIX and
  // Windows in their own platform files.
  void removeOnInterrupt();
  static void keepOnInterrupt();

  std::string name_;
  FileHandle file_;
  FileIdentity identity_;
  bool active_ = false;
};

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_TEMP_FILE_H_
