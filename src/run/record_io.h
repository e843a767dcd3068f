// Record transfers of the run: the dupe file read front to back in large
// transfers, each record handed out where it lies in the read buffer, and the
// purge output written in chunks aligned in the file. Small reads cost a system
// call each, a file written in odd-sized pieces takes far longer to sync, and a
// copy into a buffer misaligned against the file offset is slower.
#ifndef DIDURIVU_RUN_RECORD_IO_H_
#define DIDURIVU_RUN_RECORD_IO_H_

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "platform/status.h"

// xxHash compiled in from its header alone, so that the state can live here.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace didurivu {

/// Reads go out this large: large enough for sequential transfers (and several of
/// the largest records), small enough that memory stays flat.
inline constexpr std::size_t READ_BUFFER_SIZE = std::size_t{256} * 1024;
inline constexpr std::size_t PAGE_SIZE = 4096;
/// The purge output goes out in chunks of this size, aligned in the file.
inline constexpr std::size_t PURGE_BUFFER_SIZE = std::size_t{1024} * 1024;

enum class RecordRead {
  whole,    // all `size` bytes were there
  missing,  // the file ended first (a partial record, or none at all)
  failed,   // a read error; `status` has it
};

/// Reads a file front to back, one record at a time.
class RecordReader {
 public:
  /// The buffer's size: one read and the page the unread rest is moved into.
  static constexpr std::size_t BUFFER_SIZE = READ_BUFFER_SIZE + PAGE_SIZE;

  /// Starts reading `file` (which must stay open) at `offset`; false if there is
  /// no memory for the buffer.
  bool open(const platform::FileHandle& file, std::uint64_t offset);
  /// The next `size` bytes (at most 65535), at `*record`, valid until the next
  /// call. A size of 0 reads nothing and is missing.
  RecordRead next(std::size_t size, const std::uint8_t** record, platform::Status* status);

 private:
  const platform::FileHandle* file_ = nullptr;
  platform::PageBuffer buffer_;
  std::uint64_t offset_ = 0;  // where in the file the next read starts
  std::size_t begin_ = 0;     // the bytes read and not yet handed out
  std::size_t end_ = 0;
};

/// A checksum of a stream of bytes (xxHash's XXH3, 64 bits), the same however
/// the stream is cut into pieces. It tells a file's bytes from the same file
/// after a write, not from bytes made to look alike.
class Checksum {
 public:
  Checksum();
  void add(const std::uint8_t* bytes, std::size_t size);
  std::uint64_t value() const;

 private:
  XXH3_state_t state_;
};

/// Appends records to a file.
class RecordWriter {
 public:
  /// Starts writing `file` (which must stay open) at `offset`; false if there is
  /// no memory for the buffer.
  bool open(const platform::FileHandle& file, std::uint64_t offset);
  /// Queues `size` bytes, writing every chunk that fills.
  platform::Status append(const std::uint8_t* record, std::size_t size);
  /// Writes what is queued.
  platform::Status flush();

 private:
  const platform::FileHandle* file_ = nullptr;
  platform::PageBuffer buffer_;
  std::uint64_t offset_ = 0;  // where in the file the buffered bytes go
  std::size_t pending_ = 0;
};

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RECORD_IO_H_
