// The thin layer between the maintenance run and the operating system: directory
// lookup, whole-item reads and writes on file handles, length change, path split
// and compose, and the steps of the file swap that puts a purge output in the
// dupe file's place. Every call reports failure through its result, with the
// system's own error; none prints or exits.
#ifndef DIDURIVU_PLATFORM_FILE_SYSTEM_H_
#define DIDURIVU_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace didurivu::platform {

/// The outcome of a call into the system: success, or the error it reported
/// (errno; on Windows also GetLastError for the calls that set that instead).
class Status {
 public:
  Status() = default;  // success
  static Status fromErrno(int code) { return Status(code, false); }
  static Status fromSystemError(unsigned long code) { return Status(static_cast<int>(code), true); }
  /// The error of the call that just failed: errno.
  static Status lastErrno();

  bool ok() const { return code_ == 0; }
  /// The system's text for the error, such as "No space left on device".
  std::string reason() const;

 private:
  Status(int code, bool systemError) : code_(code), systemError_(systemError) {}
  int code_ = 0;
  bool systemError_ = false;  // a Windows system error code rather than an errno
};

/// An open file; closed when it goes out of scope unless closed before.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  /// Closes the file; the error if the close reported one (or nothing was open).
  Status close();

 private:
  int fd_ = -1;
};

enum class OpenMode {
  read,    // existing file, read only
  update,  // existing file, read and write, contents kept
  create,  // write only; created, or emptied if it exists
};

/// What a directory lookup found.
struct Lookup {
  bool found = false;      // a regular file by that name
  std::uint64_t size = 0;  // its length, when found
  Status status;           // why the name could not be examined; ok if it simply isn't a file
};
/// Looks `name` up as a regular file, following symbolic links; no wildcard is
/// expanded.
Lookup findRegularFile(const std::string& name);

Status openFile(const std::string& name, OpenMode mode, FileHandle* file);

/// What a read delivered: fewer bytes than asked with an ok status is the end
/// of the file; a read error has the error.
struct ReadResult {
  std::size_t bytes = 0;
  Status status;
};
/// Reads until `size` bytes are in, the file ends or a read fails.
ReadResult readUpTo(const FileHandle& file, void* buffer, std::size_t size);
/// Writes all of `size` bytes at the current position.
Status writeAll(const FileHandle& file, const void* buffer, std::size_t size);
/// Writes all of `size` bytes at `offset`, leaving the position alone.
Status writeAllAt(const FileHandle& file, const void* buffer, std::size_t size,
                  std::uint64_t offset);
/// Cuts the file to `length`, or extends it with zero bytes.
Status setLength(const FileHandle& file, std::uint64_t length);
/// Forces the file's data to the storage device.
Status syncFile(const FileHandle& file);
/// Gives `file` the permission bits of the file `model` (and, when allowed, its
/// owner and group), so that whoever used the old file can use the new one.
Status copyOwnerAndMode(const std::string& model, const FileHandle& file);

Status removeFile(const std::string& name);
/// Keeps `name` under `backupName`, replacing an old backup: a hard link where
/// the file system has them (so `name` never disappears), a rename where it
/// hasn't. On failure no backup was made and `name` is unchanged.
Status makeBackup(const std::string& name, const std::string& backupName);
/// Puts `from` in the place of `to` in one step, replacing `to`.
Status replaceFile(const std::string& from, const std::string& to);
/// Makes the latest renames in the directory of `name` durable; best effort.
void syncDirectoryOf(const std::string& name);

struct FreePageAligned {
  void operator()(std::uint8_t* bytes) const;
};
using PageBuffer = std::unique_ptr<std::uint8_t[], FreePageAligned>;
/// A buffer that starts on a memory page, which file data is copied into and out
/// of fastest; empty if there is no memory for it.
PageBuffer allocatePageAligned(std::size_t size);

/// Whether the stream is an interactive console (so every message is flushed).
bool isConsole(std::FILE* stream);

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
