/*
 * Copies records between a file and the caller's memory through a buffer, on plain structs whose
 * counters these functions keep. A record may straddle two reads or two output chunks. Whoever
 * appends must end with flushRecords, or the last partial chunk stays in memory.
 */
#include <cstring>

#include "run/run_context.h"

namespace didurivu {

bool readRecord(RecordReader& reader, std::uint8_t* record, std::size_t size) {
  if (size == 0) return false;
  std::size_t have = reader.filled - reader.used;
  // Large records go straight from the file into the record buffer: one copy, as
  // for a plain read of the file.
  if (size >= DIRECT_READ_SIZE && have == 0) {
    // Only with nothing buffered: unread bytes come earlier in the file and must be used first.
    return platform::readUpTo(reader.file, record, size) == size;
  }
  if (have >= size) {
    std::memcpy(record, reader.buffer.get() + reader.used, size);
    reader.used += size;
    return true;
  }
  // The record straddles the buffer's end: for 100 bytes with 30 left, those 30 are copied, the
  // buffer refilled, and 70 taken from its front. If the refill is too short, record is left
  // partly overwritten.
  std::memcpy(record, reader.buffer.get() + reader.used, have);
  reader.used = reader.filled = 0;
  std::size_t missing = size - have;
  reader.filled = platform::readUpTo(reader.file, reader.buffer.get(), STREAM_BUFFER_SIZE);
  if (reader.filled < missing) return false;
  std::memcpy(record + have, reader.buffer.get(), missing);
  reader.used = missing;
  return true;
}

bool flushRecords(RecordWriter& writer) {
  const std::size_t pending = writer.pending;
  writer.pending = 0;
  writer.offset += pending;
  return platform::writeAll(writer.file, writer.buffer.get(), pending);
}

bool appendRecord(RecordWriter& writer, const std::uint8_t* record, std::size_t size) {
  while (size > 0) {
    const std::size_t room =
        PURGE_BUFFER_SIZE - (writer.offset + writer.pending) % PURGE_BUFFER_SIZE;
    const std::size_t n = size < room ? size : room;
    std::memcpy(writer.buffer.get() + writer.pending, record, n);
    writer.pending += n;
    record += n;
    size -= n;
    // Flushing at the boundary keeps pending within the buffer.
    if (n == room && !flushRecords(writer)) return false;
  }
  return true;
}

}  // namespace didurivu
