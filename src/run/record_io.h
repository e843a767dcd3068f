// Record transfers of the run: the dupe file read front to back in large
// transfers, and the purge output written in chunks aligned in the file. A file
// written in odd-sized pieces takes far longer to sync, and a copy into a buffer
// misaligned against the file offset is several times slower.
#ifndef DIDURIVU_RUN_RECORD_IO_H_
#define DIDURIVU_RUN_RECORD_IO_H_

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace didurivu {

/// Large enough for sequential transfers, small enough that memory stays flat.
inline constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{128} * 1024;
/// Records this large are read without the stream buffer, which would only add a
/// copy; smaller ones would cost a system call each.
inline constexpr std::size_t DIRECT_READ_SIZE = STREAM_BUFFER_SIZE / 4;
/// The purge output goes out in chunks of this size, aligned in the file.
inline constexpr std::size_t PURGE_BUFFER_SIZE = std::size_t{1024} * 1024;

/// Reads the dupe file front to back, one record at a time.
struct RecordReader {
  platform::FileHandle file;
  platform::PageBuffer buffer;
  std::size_t filled = 0;
  std::size_t used = 0;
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

/// Reads the next `size` bytes into `record`. A size of 0 reads nothing and is missing.
RecordRead readRecord(RecordReader& reader, std::uint8_t* record, std::size_t size,
                      platform::Status* status);

/// Queues `size` bytes for the purge output, writing every chunk that fills.
platform::Status appendRecord(RecordWriter& writer, const std::uint8_t* record, std::size_t size);
/// Writes what is queued.
platform::Status flushRecords(RecordWriter& writer);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RECORD_IO_H_
