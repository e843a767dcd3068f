// Open files: a handle that closes itself, what tells one state of a file from
// another, whole reads and writes, length, sync, and the owner, mode and
// attributes a copy takes over. A file is opened in the directory that holds
// it (directory.h); every call here names its failure's file as the handle's
// name, as the report shows it.
#ifndef DIDURIVU_PLATFORM_FILE_H_
#define DIDURIVU_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/status.h"

namespace didurivu::platform {

/// An open file and the name it was opened by; closed when it goes out of scope
/// unless closed before.
class FileHandle {
 public:
  /// Nothing open.
  FileHandle() = default;
  /// Owns the descriptor `fd` (on Windows the CRT's), opened as `name`.
  FileHandle(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  FileHandle(FileHandle&& other) noexcept;
  /// Takes `other`'s file, this one's closed first as the destructor closes it.
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  /// Closes the file, its error unheard: a caller that needs it calls close().
  ~FileHandle() { (void)close(); }

  /// Whether a file is open.
  bool isOpen() const { return fd_ >= 0; }
  /// The descriptor, for the platform layer's own calls; -1 when none is open.
  int fd() const { return fd_; }
  /// The name as the report shows it.
  const std::string& name() const { return name_; }
  /// Closes the file; the error if the close reported one (or nothing was open).
  Status close();

 private:
  int fd_ = -1;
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
/// The identity of the open `file`.
Status identify(const FileHandle& file, FileIdentity* identity);

/// Opens the file open as `file` once more, read-only, as that very file (not
/// whatever its name holds now): through /proc/self/fd on Linux, ReOpenFile on
/// Windows. An error where that can't be done (no /proc mounted).
Status reopenForReading(const FileHandle& file, FileHandle* reopened);

/// What a read delivered: fewer bytes than asked with an ok status is the end
/// of the file; a read error has the error.
struct [[nodiscard]] ReadResult {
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
/// The owner and group of `file` as "user:group", by name where known; "?"
/// where they can't be told.
std::string describeOwner(const FileHandle& file);

/// Frees a PageBuffer's bytes as the platform allocated them.
struct FreePageAligned {
  void operator()(std::uint8_t* bytes) const;
};
/// Bytes that start on a memory page.
using PageBuffer = std::unique_ptr<std::uint8_t[], FreePageAligned>;
/// A buffer that starts on a memory page, which file data is copied into and out
/// of fastest; empty if there is no memory for it.
PageBuffer allocatePageAligned(std::size_t size);

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_FILE_H_
