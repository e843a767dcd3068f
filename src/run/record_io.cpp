#include "run/record_io.h"

#include <cstring>

namespace didurivu {

namespace {

RecordRead fill(const platform::ReadResult& read, std::size_t wanted, platform::Status* status) {
  if (!read.status.ok()) {
    *status = read.status;
    return RecordRead::failed;
  }
  return read.bytes >= wanted ? RecordRead::whole : RecordRead::missing;
}

}  // namespace

RecordRead readRecord(RecordReader& reader, std::uint8_t* record, std::size_t size,
                      platform::Status* status) {
  if (size == 0) return RecordRead::missing;
  std::size_t have = reader.filled - reader.used;
  // Large records go straight from the file into the record buffer: one copy, as
  // for a plain read of the file.
  if (size >= DIRECT_READ_SIZE && have == 0) {
    return fill(platform::readUpTo(reader.file, record, size), size, status);
  }
  if (have >= size) {
    std::memcpy(record, reader.buffer.get() + reader.used, size);
    reader.used += size;
    return RecordRead::whole;
  }
  std::memcpy(record, reader.buffer.get() + reader.used, have);
  reader.used = reader.filled = 0;
  std::size_t missing = size - have;
  platform::ReadResult read =
      platform::readUpTo(reader.file, reader.buffer.get(), STREAM_BUFFER_SIZE);
  reader.filled = read.bytes;
  RecordRead outcome = fill(read, missing, status);
  if (outcome != RecordRead::whole) return outcome;
  std::memcpy(record + have, reader.buffer.get(), missing);
  reader.used = missing;
  return RecordRead::whole;
}

platform::Status flushRecords(RecordWriter& writer) {
  const std::size_t pending = writer.pending;
  writer.pending = 0;
  writer.offset += pending;
  return platform::writeAll(writer.file, writer.buffer.get(), pending);
}

platform::Status appendRecord(RecordWriter& writer, const std::uint8_t* record, std::size_t size) {
  while (size > 0) {
    const std::size_t room =
        PURGE_BUFFER_SIZE - (writer.offset + writer.pending) % PURGE_BUFFER_SIZE;
    const std::size_t n = size < room ? size : room;
    std::memcpy(writer.buffer.get() + writer.pending, record, n);
    writer.pending += n;
    record += n;
    size -= n;
    if (n == room) {
      if (platform::Status written = flushRecords(writer); !written.ok()) return written;
    }
  }
  return platform::Status();
}

}  // namespace didurivu
