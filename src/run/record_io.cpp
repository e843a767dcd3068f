#include "run/record_io.h"

#include <cstring>

namespace didurivu {

RecordRead readRecord(RecordReader& reader, std::size_t size, const std::uint8_t** record,
                      platform::Status* status) {
  if (size == 0) return RecordRead::missing;
  std::uint8_t* buffer = reader.buffer.get();
  if (reader.end - reader.begin < size) {
    // The unread tail goes to the front, at the place in its page it has in the
    // file, so that the read behind it lands aligned with the file's pages.
    const std::size_t have = reader.end - reader.begin;
    const std::size_t start = static_cast<std::size_t>((reader.offset - have) % PAGE_SIZE);
    std::memmove(buffer + start, buffer + reader.begin, have);
    reader.begin = start;
    reader.end = start + have;
    platform::ReadResult read = platform::readUpTo(reader.file, buffer + reader.end,
                                                   READ_BUFFER_SIZE + PAGE_SIZE - reader.end);
    reader.end += read.bytes;
    reader.offset += read.bytes;
    if (!read.status.ok()) {
      *status = read.status;
      return RecordRead::failed;
    }
    if (reader.end - reader.begin < size) return RecordRead::missing;
  }
  *record = buffer + reader.begin;
  reader.begin += size;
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
