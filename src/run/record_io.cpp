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
    const std::size_t start = static_cast<std::size_t>((offset_ - have) % PAGE_SIZE);
    std::memmove(buffer + start, buffer + begin_, have);
    begin_ = start;
    end_ = start + have;
    platform::ReadResult read = platform::readUpTo(*file_, buffer + end_, BUFFER_SIZE - end_);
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
  pending_ = 0;
  offset_ += pending;
  return platform::writeAll(*file_, buffer_.get(), pending);
}

platform::Status RecordWriter::append(const std::uint8_t* record, std::size_t size) {
  while (size > 0) {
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

void Checksum::mix(std::uint64_t word) {
  state_ ^= word;
  state_ *= 0xFF51AFD7ED558CCDu;
  state_ ^= state_ >> 33;
}

void Checksum::add(const std::uint8_t* bytes, std::size_t size) {
  length_ += size;
  // Whole words from the bytes themselves, little-endian, once the pending
  // ones are out of the way.
  while (size > 0 && pendingBytes_ != 0) {
    pending_ |= std::uint64_t{*bytes++} << (8 * pendingBytes_);
    --size;
    if (++pendingBytes_ == 8) {
      mix(pending_);
      pending_ = 0;
      pendingBytes_ = 0;
    }
  }
  for (; size >= 8; bytes += 8, size -= 8) {
    std::uint64_t word = 0;
    for (int k = 7; k >= 0; --k) word = (word << 8) | bytes[k];
    mix(word);
  }
  for (; size > 0; --size) pending_ |= std::uint64_t{*bytes++} << (8 * pendingBytes_++);
}

std::uint64_t Checksum::value() const {
  Checksum last = *this;
  last.mix(last.pending_ ^ (std::uint64_t{last.pendingBytes_} << 56));
  last.mix(last.length_);
  return last.state_;
}

}  // namespace didurivu
