// The thin layer between the maintenance run and the operating system: directory
// lookup, whole-item reads and writes on file handles, length change, path split
// and compose, and the file swap that puts a purge output in the dupe file's place.
// Every call reports failure through its result; none prints or exits.
#ifndef DIDURIVU_PLATFORM_FILE_SYSTEM_H_
#define DIDURIVU_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace didurivu::platform {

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
  /// Closes the file; false if the close reported an error (or nothing was open).
  bool close();

 private:
  int fd_ = -1;
};

enum class OpenMode {
  read,    // existing file, read only
  update,  // existing file, read and write, contents kept
  create,  // write only; created, or emptied if it exists
};

/// Looks `name` up as a regular file, following symbolic links; no wildcard is
/// expanded. False if it is missing, not a regular file, or can't be examined.
bool findRegularFile(const std::string& name, std::uint64_t* size);

FileHandle openFile(const std::string& name, OpenMode mode);

/// Reads until `size` bytes are in or the file ends; returns the bytes read
/// (fewer than `size` at the end of the file or on a read error).
std::size_t readUpTo(const FileHandle& file, void* buffer, std::size_t size);
/// Writes all of `size` bytes at the current position; false if any is not written.
bool writeAll(const FileHandle& file, const void* buffer, std::size_t size);
/// Writes all of `size` bytes at `offset`, leaving the position alone.
bool writeAllAt(const FileHandle& file, const void* buffer, std::size_t size, std::uint64_t offset);
/// Cuts the file to `length`, or extends it with zero bytes.
bool setLength(const FileHandle& file, std::uint64_t length);
/// Forces the file's data to the storage device.
bool syncFile(const FileHandle& file);
/// Gives `file` the permission bits of the file `model` (and, when allowed, its
/// owner and group), so that whoever used the old file can use the new one.
bool copyOwnerAndMode(const std::string& model, const FileHandle& file);

bool removeFile(const std::string& name);
/// Keeps `name` under `backupName`, replacing an old backup: a hard link where
/// the file system has them (so `name` never disappears), a rename where it
/// hasn't. False if no backup was made; `name` is then unchanged.
bool makeBackup(const std::string& name, const std::string& backupName);
/// Puts `from` in the place of `to` in one step, replacing `to`.
bool replaceFile(const std::string& from, const std::string& to);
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
