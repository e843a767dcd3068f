// The directory that holds the dupe file, held from the moment the file is
// found to the end of the run, and every step taken in it by one component:
// lookups, opens (only ever the very file looked at, never through a link),
// links, removals, renames and syncs. No call names a file by a path again, so
// a link swapped into the path meanwhile can't take a step elsewhere (on
// Windows, which has no such calls, the path up to the file).
#ifndef DIDURIVU_PLATFORM_DIRECTORY_H_
#define DIDURIVU_PLATFORM_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/status.h"

namespace didurivu::platform {

/// The directory that holds the dupe file, held open from the moment the file
/// is found to the end of the run; made by chase. Every later step names a file
/// in it by one component, never by a path again, so that a link swapped into
/// the path meanwhile can't take a step elsewhere. (On Windows it is the path
/// up to the file's name: see chase_windows.cpp.)
class Directory {
 public:
  /// How the platform holds it (POSIX: the descriptor, and what a sync and the
  /// name limit need); defined by each platform's own files alone.
  struct Native;
  /// Lets go of a Native: closes what it holds.
  struct FreeNative {
    void operator()(Native* native) const;
  };
  /// What holds a Native: every Directory that shares it (share), the last of
  /// them closing it through FreeNative.
  using NativeHold = std::shared_ptr<Native>;
  /// `native`, just made, held so.
  static NativeHold hold(Native* native) { return NativeHold(native, FreeNative()); }

  /// Not open.
  Directory() = default;
  /// The directory held as `native`, named as reasons name it (`name`: "." or
  /// the name up to its last separator), its files shown as `prefix` + leaf.
  Directory(NativeHold native, std::string name, std::string prefix)
      : native_(std::move(native)), name_(std::move(name)), prefix_(std::move(prefix)) {}
  Directory(Directory&&) = default;
  Directory& operator=(Directory&&) = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  /// The same directory, held as this one is, through the same handle: for a
  /// second file the run holds beside the first (a restore's backup), so that
  /// both are named from the one directory the walk reached.
  Directory share() const { return Directory(native_, name_, prefix_); }

  /// Whether a directory is held.
  bool isOpen() const { return native_ != nullptr; }
  /// The directory as reasons name it: "." or the name up to its last separator.
  const std::string& name() const { return name_; }
  /// The file `leaf` in it, as the report names it.
  std::string shown(const std::string& leaf) const { return prefix_ + leaf; }
  /// How it is held, for the platform layer's own calls; null when not open.
  const Native* native() const { return native_.get(); }

 private:
  NativeHold native_;
  std::string name_;
  std::string prefix_;  // what stands before a leaf in a shown name: "" or "spool/"
};

/// The longest name a file in `directory` can have, as nameLength counts it
/// (255 where the system doesn't say); asked of the system once.
std::size_t nameLimit(const Directory& directory);
/// How long the name `leaf` is against that limit: its bytes, or on Windows
/// its UTF-16 code units.
std::size_t nameLength(const std::string& leaf);

/// What a directory lookup found.
struct [[nodiscard]] Lookup {
  bool found = false;      // a regular file by that name
  std::uint64_t size = 0;  // its length, when found
  FileIdentity identity;   // the entry, when found
  Status status;           // why the name could not be examined; ok if it simply isn't a file
};
/// Looks `leaf` up in `directory` as a regular file, a link not followed and
/// nothing opened; no wildcard is expanded.
Lookup lookUp(const Directory& directory, const std::string& leaf);
/// The identity of the entry `leaf` itself, a link not followed.
Status identifyEntry(const Directory& directory, const std::string& leaf, FileIdentity* identity);

/// How a file is opened.
enum class OpenMode {
  read,       // existing regular file, read only
  update,     // existing regular file, read and write, contents kept
  createNew,  // read and write; a new file, private to its creator, never an existing entry
  inspect,    // existing regular file, read only, opened without effect
};
/// Opens `leaf` in `directory`, never through a link; a FIFO or a terminal
/// can't hold the run up. The handle is named as the report shows the file.
Status openIn(const Directory& directory, const std::string& leaf, OpenMode mode, FileHandle* file);
/// Opens the existing file `leaf` (read, update or inspect) only if it is the
/// regular file `expected` (its device and inode), so that nothing else is
/// ever opened: no FIFO, no device whose driver would run. On Linux the entry
/// is held by a handle that opens nothing, looked at, and opened through that
/// very handle, which nothing swapped in at the name afterwards can reach;
/// where /proc is missing (and on Windows) the entry is looked at, opened by
/// its name, and what was opened looked at again. Finding::swapped when another
/// entry stood there, or none; nothing is left open then.
Status openKnown(const Directory& directory, const std::string& leaf, OpenMode mode,
                 const FileIdentity& expected, FileHandle* file);
/// openKnown by the name alone, for the platforms' own openKnown: the window
/// between the look and the open stays, so the open must not wait (a FIFO) and
/// what it opened is looked at again.
Status openKnownByName(const Directory& directory, const std::string& leaf, OpenMode mode,
                       const FileIdentity& expected, FileHandle* file);
/// Removes the entry `leaf`, whatever file or link it is (never what a link
/// points to, never a directory); ok if there is none.
Status removeIn(const Directory& directory, const std::string& leaf);
/// Gives the file `existing` the second name `leaf`. Finding::unsupported
/// where the file system has no hard links (or won't make one here), so that a
/// copy must do instead.
Status linkIn(const Directory& directory, const std::string& existing, const std::string& leaf);
/// Lets the file open as `file` be replaced under its name by renameIn: on
/// Windows no open file can be, so it is closed there (and its lock with it);
/// elsewhere it stays open.
void releaseForReplace(FileHandle& file);
/// Puts `from` in the place of `to` in one step, replacing `to`; a failure is
/// about `to`.
Status renameIn(const Directory& directory, const std::string& from, const std::string& to);
/// Makes `one` and `other`, both in `directory`, change places in one step
/// (Linux's renameat2 with RENAME_EXCHANGE), whatever each holds: the caller
/// looks at both names afterwards. Finding::unsupported, nothing changed, where
/// the system or the file system can't (exFAT and FUSE: EINVAL; Windows); a
/// failure is about `one`.
Status renameExchange(const Directory& directory, const std::string& one, const std::string& other);
/// The same for `from` open as `file`, through that handle, so that `to` may be
/// replaced while other handles (the run's own among them) hold it open:
/// Windows' POSIX rename; Finding::unsupported, nothing renamed, where the
/// system has none. Elsewhere renameIn.
Status renameOpen(const Directory& directory, const FileHandle& file, const std::string& from,
                  const std::string& to);
/// Whether renameIn could put a file in the place of `leaf`, as far as can be
/// told before trying: nothing there, or a file (not a directory) that this
/// user may replace (in a sticky directory, one of its own, unless it owns the
/// directory or is root; on Windows, not read-only). The error the rename would
/// meet otherwise, about `leaf`.
Status replaceable(const Directory& directory, const std::string& leaf);
/// Makes the latest creates, links, renames and removals in `directory`
/// durable; a failure is about the directory.
Status syncDirectory(const Directory& directory);

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_DIRECTORY_H_
