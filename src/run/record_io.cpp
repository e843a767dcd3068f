/*
 * Buffers between a run's records and its files: one large read serves many records, and appended
 * bytes gather until they reach a chunk boundary in the file. open comes before any other call,
 * since it allocates the buffer and sets the positions. A record handed out points into the
 * reader's buffer, where a later refill may overwrite it. The writer's last bytes reach the file
 * only through a closing flush.
 */
#include "run/record_io.h"

#include <cstring>

namespace didurivu {

bool RecordReader::open(const platform::FileHandle& file, std::uint64_t offset) {
  file_ = &file;
  offset_ = offset;
  begin_ = end_ = 0;
  buffer_ = platform::allocatePageAligned(BUFFER_SIZE);
  return buffer_ != nullptr;
}

RecordRead RecordReader::next(std::size_t size, const std::uint8_t** record,
                              platform::Status* status) {
  if (size == 0) return RecordRead::missing;
  std::uint8_t* buffer = buffer_.get();
  if (end_ - begin_ < size) {
    // The unread tail goes to the front, at the place in its page it has in the
    // file, so that the read behind it lands aligned with the file's pages.
    const std::size_t have = end_ - begin_;
    // offset_ - have is the file position of the first unread byte. With offset_ at 266240 and 100
    // bytes left, start is 266140 % 4096 = 3996, so end_ becomes 4096 and the read fills the
    // 262144 bytes behind it.
    const std::size_t start = static_cast<std::size_t>((offset_ - have) % PAGE_SIZE);
    std::memmove(buffer + start, buffer + begin_, have);
    begin_ = start;
    end_ = start + have;
    platform::ReadResult read = platform::readUpTo(*file_, buffer + end_, BUFFER_SIZE - end_);
    // Bytes that arrived before an error count too, which keeps end_ and offset_ in step.
    end_ += read.bytes;
    offset_ += read.bytes;
    if (!read.status.ok()) {
      *status = read.status;
      return RecordRead::failed;
    }
    if (end_ - begin_ < size) return RecordRead::missing;
  }
  *record = buffer + begin_;
  begin_ += size;
  return RecordRead::whole;
}

bool RecordWriter::open(const platform::FileHandle& file, std::uint64_t offset) {
  file_ = &file;
  offset_ = offset;
  pending_ = 0;
  buffer_ = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  return buffer_ != nullptr;
}

platform::Status RecordWriter::flush() {
  const std::size_t pending = pending_;
  // Cleared before the write, so a chunk that fails is not queued again. offset_ only places the
  // chunk boundaries: writeAll isn't given it, so the file's own position must already match.
  pending_ = 0;
  offset_ += pending;
  return platform::writeAll(*file_, buffer_.get(), pending);
}

platform::Status RecordWriter::append(const std::uint8_t* record, std::size_t size) {
  while (size > 0) {
    // From an offset_ of 1000 the first chunk takes 1047576 bytes, and the ones after it the full
    // 1048576.
    const std::size_t room = PURGE_BUFFER_SIZE - (offset_ + pending_) % PURGE_BUFFER_SIZE;
    const std::size_t n = size < room ? size : room;
    std::memcpy(buffer_.get() + pending_, record, n);
    pending_ += n;
    record += n;
    size -= n;
    if (n == room) {
      if (platform::Status written = flush(); !written.ok()) return written;
    }
  }
  return platform::Status();
}

#ifdef DIDURIVU_CHECKSUM_AVX2
void addToChecksumAvx2(XXH3_state_t* state, const void* bytes, size_t size);

namespace {
bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
}  // namespace
#endif

Checksum::Checksum() { XXH3_64bits_reset(&state_); }

void Checksum::add(const std::uint8_t* bytes, std::size_t size) {
#ifdef DIDURIVU_CHECKSUM_AVX2
  // Each way gives the same state: XXH3 is one function, however computed.
  if (hasAvx2()) {
    addToChecksumAvx2(&state_, bytes, size);
    return;
  }
#endif
  XXH3_64bits_update(&state_, bytes, size);
}

std::uint64_t Checksum::value() const { return XXH3_64bits_digest(&state_); }

}  // namespace didurivu
