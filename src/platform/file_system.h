// The thin layer between the maintenance run and the operating system: directory
// lookup, whole-item reads and writes on file handles, length change, locks, file
// identities, path split and compose, and the steps of the file swap that puts a
// purge output in the dupe file's place. Every call reports failure through its
// result, a Status that names the file it is about; none prints or exits.
#ifndef DIDURIVU_PLATFORM_FILE_SYSTEM_H_
#define DIDURIVU_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace didurivu::platform {

/// The outcome of a call into the system: success, the error it reported
/// (errno; on Windows also GetLastError for the calls that set that instead),
/// or one of the findings below that a caller must tell from an error, and the
/// file it was about; as leveldb's Status, so that no call needs a second
/// channel of results beside it.
class Status {
 public:
  /// What else than an error of the system a call can find.
  enum class Finding {
    none,
    inUse,             // another maintenance run holds the file
    lockedByProgram,   // another program's lock keeps the run's own from being taken
    replaced,          // the name holds another file than the one the run made
    unsupported,       // the file system has no hard links (or won't make one here)
    swapped,           // the entry is not the file looked up: another stands there now
    strangersLink,     // the way to the file passes a link of another user than root or the runner
    unsafeDirectory,   // the way passes a directory where another user could have laid the step
    writableByOthers,  // a directory that others than root can write
    leaseBroken,       // another program opened the file while the run held its lease
  };

  Status() = default;  // success
  static Status fromErrno(int code, const std::string& file) { return Status(code, false, file); }
  static Status fromSystemError(unsigned long code, const std::string& file) {
    return Status(static_cast<int>(code), true, file);
  }
  /// The error of the call on `file` that just failed: errno.
  static Status lastErrno(const std::string& file);
  static Status found(Finding finding, const std::string& file) {
    Status status;
    status.finding_ = finding;
    status.file_ = file;
    return status;
  }
  /// The same error, about `file`.
  Status about(const std::string& file) const {
    Status status = *this;
    status.file_ = file;
    return status;
  }

  bool ok() const { return code_ == 0 && finding_ == Finding::none; }
  /// What the call found, where it was no error of the system.
  Finding finding() const { return finding_; }
  bool is(Finding finding) const { return finding_ == finding; }
  /// The file the failed call was about ("standard output" for the report).
  const std::string& file() const { return file_; }
  /// Whether the system refused the access itself (permissions, a read-only
  /// file system, a file another program holds), rather than failing at it.
  bool deniesAccess() const;
  /// Whether the name asked for is already taken.
  bool nameTaken() const;
  /// Whether there is no such file.
  bool noSuchFile() const;
  /// Whether another program holds the file under a lease (an oplock) that an
  /// open without waiting can't break.
  bool leased() const;
  /// Whether an open for update was refused because another program has the
  /// file open for writing (Windows: the sharing violation of an open that
  /// shares no writing); never on POSIX, where an open shares everything.
  bool heldForWriting() const;
  /// The system's text for the error, such as "No space left on device".
  std::string reason() const;

 private:
  Status(int code, bool systemError, const std::string& file)
      : code_(code), systemError_(systemError), file_(file) {}
  int code_ = 0;
  bool systemError_ = false;  // a Windows system error code rather than an errno
  Finding finding_ = Finding::none;
  std::string file_;
};
/// How a finding reads where it is given as a reason.
std::string findingText(Status::Finding finding);

/// An open file and the name it was opened by; closed when it goes out of scope
/// unless closed before.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  /// Closes the file; the error if the close reported one (or nothing was open).
  Status close();

 private:
  int fd_ = -1;
  std::string name_;
};

enum class OpenMode {
  read,       // existing regular file, read only
  update,     // existing regular file, read and write, contents kept
  createNew,  // read and write; a new file, private to its creator, never an existing entry
  inspect,    // existing regular file, read only, opened without effect
};

/// Standard input, output and error that the run was started without are opened
/// on the null device, so that no file the run opens can take their place and
/// receive the report.
void openMissingStandardStreams();

/// Whether the run has the powers of root (the effective user is uid 0), which
/// it must not lend to whoever else can write on the way to the dupe file.
bool runsAsRoot();

/// The directory that holds the dupe file, held open from the moment the file
/// is found to the end of the run. Every later step names a file in it by one
/// component, never by a path again, so that a link swapped into the path
/// meanwhile can't take a step elsewhere. (On Windows it is the path up to the
/// file's name: see file_system_windows.cpp.)
class Directory {
 public:
  Directory() = default;
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  bool isOpen() const { return open_; }
  /// The directory as reasons name it: "." or the name up to its last separator.
  const std::string& name() const { return name_; }
  /// The file `leaf` in it, as the report names it.
  std::string shown(const std::string& leaf) const { return prefix_ + leaf; }
  /// The descriptor, for the platform layer's own calls.
  int fd() const { return fd_; }

 private:
  friend class DirectoryAccess;
  bool open_ = false;
  int fd_ = -1;
  std::string name_;
  std::string prefix_;                 // what stands before a leaf in a shown name: "" or "spool/"
  int syncError_ = 0;                  // why it could be held but not read, which a sync needs
  mutable std::size_t nameLimit_ = 0;  // asked of the system once, when first needed
};

/// What `chase` found.
struct Chased {
  Directory directory;  // the directory that holds what the name names
  std::string leaf;     // the last component there: no link; maybe no file at all
  std::string shown;    // the name as the report shows it: a link at its end resolved
  std::string reached;  // the directory as the walk reached it: "." or a name, the
                        // text of every link followed in the link's place
};
/// Follows `name` one component at a time through directory handles, as the
/// system would, every symbolic link on the way followed (in any component, the
/// last included; a relative one from the link's own directory). It goes no
/// further where another user could have laid the way:
/// - a link that neither root nor the effective user owns is not followed
///   (Finding::strangersLink, about `name`);
/// - a step from a directory into an entry (a directory, or a link followed)
///   is unsafe where the directory belongs to neither root, the runner nor the
///   entry's owner, or everyone may write it and it isn't sticky, or it is
///   sticky and everyone may write it and the entry is neither root's nor the
///   runner's (Finding::unsafeDirectory, about the directory as the walk
///   reached it). A step up by ".." is judged as the step down it retraces.
///   Group write, and the users and groups an access list names, are trusted.
/// The step into the leaf is judged at each lookup (judgeLeaf). Errors are
/// about `name`.
Status chase(const std::string& name, Chased* chased);
/// Finding::writableByOthers where anyone but root could write in `directory`:
/// it belongs to another user, its group (not root's) or everyone may write,
/// or its access list lets a user or group other than root write (the owning
/// group's entry counts through the mask, as the named ones do).
Status onlyRootCanWrite(const Directory& directory);

/// Which byte a maintenance run locks, far beyond the data of any dupe file:
/// one for a dupe file, the next for a purge output, so that a purge output
/// that is a second name of a dupe file never looks like a run's own.
enum class LockRole { dupeFile, purgeOutput };
/// Takes the lock that maintenance runs honour among themselves, for as long as
/// the file is open; the mail processor's locks on its data and a whole-file
/// flock(1) never meet it. Finding::inUse where another run holds it,
/// Finding::lockedByProgram where another program's lock (a whole-file write
/// lock, say) covers the run's byte; a whole-file read lock of another program
/// lets it be taken. Two runs that take it at the very same moment may both
/// find it held.
Status lockAgainstOtherRuns(const FileHandle& file, LockRole role);
/// Whether another program holds a lock on any byte of the file but the runs'
/// own, where the system can tell: such a program may be about to write.
bool lockedByAnotherProgram(const FileHandle& file);

/// Makes `to`, a second handle on the file `from` holds the run's lock on
/// (LockRole::dupeFile), the one that holds it, with no moment in between when
/// another run could take it: the lock is taken on `to` as it stands, without
/// the test that `from`'s own would fail, and `from`'s goes when `from` is
/// closed. (Windows can't hold one byte through two handles: there the lock is
/// let go and taken again, and another run that takes it in that moment makes
/// this Finding::inUse.)
Status moveRunLock(const FileHandle& from, const FileHandle& to);
/// Opens the file open as `file` once more, read-only, as that very file (not
/// whatever its name holds now): through /proc/self/fd on Linux, ReOpenFile on
/// Windows. An error where that can't be done (no /proc mounted).
Status reopenForReading(const FileHandle& file, FileHandle* reopened);

/// Whether another program has the file open for writing, where the system can
/// tell; false where it can't (no such test for this user or on this file
/// system). Needs every descriptor of this run on the file read-only.
bool isOpenForWriting(const FileHandle& file);
/// Whether another program holds a lease on the file (Linux: a LEASE line of
/// /proc/locks for its device and inode, of another process), which then
/// refuses the run's own lease as a writer would.
bool leasedByAnotherProgram(const FileHandle& file);

/// A lease on the dupe file (Linux's F_SETLEASE, an oplock), through one of the
/// run's descriptors: another program's open that it excludes (for a read lease,
/// an open for writing; for a write lease, any open) breaks it and waits until
/// the run lets go, or the kernel's lease-break-time has passed. A break never
/// ends the run (SIGIO, whose default would, is ignored while one is held): the
/// run learns of it from check(). A signal that ends the run ends the lease
/// with its descriptors. On Windows a handle that shares no writing does the
/// read lease's work, so that an open for writing meets a sharing violation, as
/// DOS programs met a file opened deny-write; an in-place change's own update
/// handle shares no writing, and is the write lease there.
class Lease {
 public:
  enum class Kind { read, write };
  enum class Taken {
    granted,      // held until release
    conflict,     // another has the file open as the lease excludes: for writing, for a
                  // read lease; at all, for a write lease
    unavailable,  // no lease here: another user's file without CAP_LEASE, a file system
                  // or a mount (NFS, SMB) without them, fs.leases-enable=0
  };

  Lease() = default;
  ~Lease() { release(); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  /// Takes the lease on `file`, which must stay open while it is held.
  Taken take(const FileHandle& file, Kind kind);
  bool held() const { return held_ != -1; }
  /// Ok while the lease stands unbroken; Finding::leaseBroken once another
  /// program has opened the file (or the lease is gone); the error where the
  /// system can't say.
  Status check() const;
  /// Lets go: an open that waits on the lease goes on now.
  void release();

 private:
  std::intptr_t held_ = -1;  // the descriptor it is held through (Windows: the handle)
  std::string name_;
};

/// What tells one state of a file from another: the file itself (device and
/// inode, or volume and file index), its length, its modification and change
/// times to the nanosecond, its owner, group, permissions and number of links.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
  std::uint64_t links = 0;
  bool regular = false;    // a regular file, not a link, directory or device
  bool directory = false;  // a directory, which no removal of the run's removes
  bool operator==(const FileIdentity&) const = default;
  /// The same file, whatever its state.
  bool sameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};
Status identify(const FileHandle& file, FileIdentity* identity);
/// Whether the times of `file` (as `identity` has them) can't tell one write
/// from the next: whole seconds on both, or a file system whose times are
/// coarse or kept by another machine (FAT, exFAT, FUSE, NFS, SMB).
bool timesAreCoarse(const FileHandle& file, const FileIdentity& identity);

/// The longest name a file in `directory` can have, as nameLength counts it
/// (255 where the system doesn't say).
std::size_t nameLimit(const Directory& directory);
/// How long the name `leaf` is against that limit: its bytes, or on Windows
/// its UTF-16 code units.
std::size_t nameLength(const std::string& leaf);

// ---- What a dry run asks in place of the writes it leaves out

/// Whether the effective user may create, rename and remove entries in
/// `directory`; the system's refusal (no permission, a read-only file system)
/// where not.
Status mayChangeEntriesIn(const Directory& directory);
/// Whether the effective user may remove the entry that is `entry` from
/// `directory`, or rename another over it: in a sticky directory only its
/// owner, the directory's owner or root may.
bool mayRemoveEntry(const Directory& directory, const FileIdentity& entry);
/// Whether copyOwner could give a file this user creates in `directory` the
/// owner and group of `model`: root any; anyone else only as `model`'s owner,
/// with its group their own or one they are in.
bool canGiveOwner(const Directory& directory, const FileIdentity& model);
/// Whether another run (or another program) holds the lock of `role` on
/// `file`, asked without taking it where the system can.
bool lockedByAnotherRun(const FileHandle& file, LockRole role);

/// The room for new files where `directory` lies.
struct Room {
  bool known = false;           // false where a server or a FUSE daemon decides it
  std::uint64_t available = 0;  // the bytes this user may still take
  std::uint64_t unit = 1;       // what each file's length takes on the disk a multiple of
  bool hardLinks = true;        // false: a backup made there is a whole copy
};
Room roomIn(const Directory& directory);

/// What a directory lookup found.
struct Lookup {
  bool found = false;      // a regular file by that name
  std::uint64_t size = 0;  // its length, when found
  FileIdentity identity;   // the entry, when found
  Status status;           // why the name could not be examined; ok if it simply isn't a file
};
/// Looks `leaf` up in `directory` as a regular file, a link not followed and
/// nothing opened; no wildcard is expanded.
Lookup lookUp(const Directory& directory, const std::string& leaf);
/// Finding::unsafeDirectory (about `place.reached`) where the step from the
/// directory held into `entry`, the leaf as just looked up, is one another user
/// could have laid, by chase's rule.
Status judgeLeaf(const Chased& place, const FileIdentity& entry);
/// The identity of the entry `leaf` itself, a link not followed.
Status identifyEntry(const Directory& directory, const std::string& leaf, FileIdentity* identity);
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

/// What a read delivered: fewer bytes than asked with an ok status is the end
/// of the file; a read error has the error.
struct ReadResult {
  std::size_t bytes = 0;
  Status status;
};
/// Reads until `size` bytes are in, the file ends or a read fails.
ReadResult readUpTo(const FileHandle& file, void* buffer, std::size_t size);
/// The same from `offset`, leaving the position alone.
ReadResult readUpToAt(const FileHandle& file, void* buffer, std::size_t size, std::uint64_t offset);
/// Writes all of `size` bytes at the current position.
Status writeAll(const FileHandle& file, const void* buffer, std::size_t size);
/// Writes all of `size` bytes at `offset`, leaving the position alone.
Status writeAllAt(const FileHandle& file, const void* buffer, std::size_t size,
                  std::uint64_t offset);
/// Cuts the file to `length`, or extends it with zero bytes.
Status setLength(const FileHandle& file, std::uint64_t length);
/// Forces the file's data to the storage device.
Status syncFile(const FileHandle& file);
/// Reports what the system tells only when a file is closed (a network file
/// system's late write error), through a second descriptor, so that the file
/// stays open and locked.
Status checkClose(const FileHandle& file);

/// Gives `file` the owner and group of `model`, where they differ; an error
/// where the system won't let the caller keep them.
Status copyOwner(const FileHandle& model, const FileHandle& file);
/// Gives `file` the permission bits of `model`.
Status copyMode(const FileHandle& model, const FileHandle& file);
/// Gives `file` the extended attributes of `model`, its access control list
/// among them, and drops those `model` lacks (an access list inherited from the
/// directory), so that every user keeps the access they had; an error where one
/// can't be kept. The security namespace's labels that the system gives every
/// new file are left as the system set them when `model` has none.
Status copyAttributes(const FileHandle& model, const FileHandle& file);
/// The owner and group of `file` as "user:group", by name where known.
std::string describeOwner(const FileHandle& file);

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

/// Waits that long (a signal's interruption not counted).
void waitMilliseconds(unsigned milliseconds);

/// Lets a write beyond the file size limit fail with an error instead of
/// killing the process, so that the run can clean up and report it.
void ignoreFileSizeLimitSignal();

struct FreePageAligned {
  void operator()(std::uint8_t* bytes) const;
};
using PageBuffer = std::unique_ptr<std::uint8_t[], FreePageAligned>;
/// A buffer that starts on a memory page, which file data is copied into and out
/// of fastest; empty if there is no memory for it.
PageBuffer allocatePageAligned(std::size_t size);

/// Whether the stream is an interactive console (so every message is flushed).
bool isConsole(std::FILE* stream);
/// Whether a terminal shows UTF-8 as characters: the character set of the
/// user's locale (LC_ALL, LC_CTYPE, LANG) is UTF-8, read without leaving the
/// run's own C locale; a locale that can't be made counts as another. On
/// Windows the console takes Unicode.
bool terminalShowsUtf8();
/// Whether the command line reaches the program as Unicode (Windows: as UTF-16,
/// handed on as UTF-8), so that it can't carry the bytes of another code page.
bool commandLineIsUnicode();
/// Whether a console takes its text as Unicode (WriteConsoleW) rather than as
/// bytes: Windows.
bool consoleTakesUnicode();
/// Writes the UTF-8 `text` to the console `stream` as Unicode; false if it
/// could not be written whole. Where consoleTakesUnicode() alone.
bool writeToConsole(std::FILE* stream, const std::string& text);
#ifdef _WIN32
/// The words wmain was given, as UTF-8.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#endif

/// A file name in the four parts the tool composes new names from.
struct PathParts {
  std::string drive;      // "C:" or empty
  std::string directory;  // up to and including the last '\' or '/', or empty
  std::string base;       // up to the last '.', or the whole rest
  std::string extension;  // from the last '.', or empty
};

PathParts splitPath(const std::string& name);
/// drive + directory + base + `extension`.
std::string composePath(const PathParts& parts, const std::string& extension);

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_FILE_SYSTEM_H_
