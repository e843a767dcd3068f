// Record transfers of the run: the dupe file read front to back in large
// transfers, each record handed out where it lies in the read buffer, and the
// purge output written in chunks aligned in the file. Small reads cost a system
// call each, a file written in odd-sized pieces takes far longer to sync, and a
// copy into a buffer misaligned against the file offset is slower.
#ifndef DIDURIVU_RUN_RECORD_IO_H_
#define DIDURIVU_RUN_RECORD_IO_H_

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace didurivu {

/// Reads go out this large: large enough for sequential transfers (and several of
/// the largest records), small enough that memory stays flat.
inline constexpr std::size_t READ_BUFFER_SIZE = std::size_t{256} * 1024;
inline constexpr std::size_t PAGE_SIZE = 4096;
/// The purge output goes out in chunks of this size, aligned in the file.
inline constexpr std::size_t PURGE_BUFFER_SIZE = std::size_t{1024} * 1024;

/// Reads the dupe file front to back, one record at a time.
struct RecordReader {
  platform::FileHandle file;
  platform::PageBuffer buffer;  // READ_BUFFER_SIZE + PAGE_SIZE bytes
  std::uint64_t offset = 0;     // where in the file the next read starts
  std::size_t begin = 0;        // the bytes read and not yet handed out
  std::size_t end = 0;
};

/// Appends kept records to the purge output.
struct RecordWriter {
  platform::FileHandle file;
  platform::PageBuffer buffer;
  std::uint64_t offset = 0;  // where in the file the buffered bytes go
  std::size_t pending = 0;
};

enum class RecordRead {
  whole,    // all `size` bytes were there
  missing,  // the file ended first (a partial record, or none at all)
  failed,   // a read error; `status` has it
};

/// The next `size` bytes (at most 65535), at `*record`, valid until the next
/// call. A size of 0 reads nothing and is missing.
RecordRead readRecord(RecordReader& reader, std::size_t size, const std::uint8_t** record,
                      platform::Status* status);

/// Queues `size` bytes for the purge output, writing every chunk that fills.
platform::Status appendRecord(RecordWriter& writer, const std::uint8_t* record, std::size_t size);
/// Writes what is queued.
platform::Status flushRecords(RecordWriter& writer);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RECORD_IO_H_
