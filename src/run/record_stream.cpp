#include <cstring>

#include "run/run_context.h"

namespace didurivu {

bool readRecord(RecordReader& reader, std::uint8_t* record, std::size_t size) {
  if (size == 0) return false;
  std::size_t have = reader.filled - reader.used;
  if (have >= size) {
    std::memcpy(record, reader.buffer.get() + reader.used, size);
    reader.used += size;
    return true;
  }
  std::memcpy(record, reader.buffer.get() + reader.used, have);
  reader.used = reader.filled = 0;
  std::size_t missing = size - have;
  if (missing >= STREAM_BUFFER_SIZE) {
    return platform::readUpTo(reader.file, record + have, missing) == missing;
  }
  reader.filled = platform::readUpTo(reader.file, reader.buffer.get(), STREAM_BUFFER_SIZE);
  if (reader.filled < missing) return false;
  std::memcpy(record + have, reader.buffer.get(), missing);
  reader.used = missing;
  return true;
}

}  // namespace didurivu
