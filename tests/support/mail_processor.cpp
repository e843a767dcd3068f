#include "support/mail_processor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace didurivu::testing {

namespace {

constexpr std::size_t kHeaderSize = 4102;

unsigned little16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

}  // namespace

LeasesOn leasesOn(const std::string& file) {
  LeasesOn leases;
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) return leases;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(info.st_dev), ::minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  // A reading of /proc/locks may skip a line where a lock is let go meanwhile
  // (the suite's other tests take and drop many), so what one reading misses
  // is looked for in the next.
  for (int reading = 0; reading < 4 && !leases.breaking; ++reading) {
    // "1: LEASE  BREAKING  UNLCK 4242 fe:00:1234 0 EOF"; a waiting opener's own
    // line ("1: -> LEASE  BREAKER ...") names no file.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream words(line);
      std::string number, kind, state, type, pid, where;
      words >> number >> kind >> state >> type >> pid >> where;
      if (kind != "LEASE" || where != device) continue;
      leases.held = true;
      leases.breaking = leases.breaking || state == "BREAKING";
    }
  }
  return leases;
}

bool countsArea(const std::string& bytes, const std::string& name) {
  if (bytes.size() < kHeaderSize) return false;
  const std::size_t size = little16(bytes, 2);
  const std::size_t count = little16(bytes, 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderSize + i * size;
    if (at + size > bytes.size()) return false;
    if (std::strncmp(bytes.data() + at, name.c_str(), 50) == 0) return true;
  }
  return false;
}

AppendingWriter::AppendingWriter(std::string file) : file_(std::move(file)) {
  thread_ = std::thread([this] {
    written_ = write();
    done_ = true;
  });
}

bool AppendingWriter::write() {
  const int fd = ::open(file_.c_str(), O_RDWR);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  // A call that fails keeps its errno; a short one or a header out of reach
  // leaves error_ at 0.
  const auto whole = [this](ssize_t done, std::size_t wanted) {
    if (done < 0) error_ = errno;
    return done == static_cast<ssize_t>(wanted);
  };
  unsigned char header[6] = {};
  bool ok = whole(::pread(fd, header, sizeof header, 0), sizeof header);
  const std::size_t size = header[2] | header[3] << 8;
  const unsigned count = header[4] | header[5] << 8;
  if (ok && size >= 62 && count < 2048) {
    std::string record(size, '\0');
    std::memcpy(record.data(), kWrittenArea, std::strlen(kWrittenArea));
    record[50] = 1;  // #recs
    record[52] = 1;  // next
    const unsigned char raised[2] = {static_cast<unsigned char>((count + 1) & 0xFF),
                                     static_cast<unsigned char>((count + 1) >> 8)};
    const unsigned char tag[2] = {0x77, 0x77};
    ok = whole(::pwrite(fd, record.data(), size, static_cast<off_t>(kHeaderSize + count * size)),
               size) &&
         whole(::pwrite(fd, tag, 2, static_cast<off_t>(6 + 2 * count)), 2) &&
         whole(::pwrite(fd, raised, 2, 4), 2);
  } else {
    ok = false;
  }
  if (::close(fd) != 0) {
    if (ok) error_ = errno;
    ok = false;
  }
  return ok;
}

AppendingWriter::~AppendingWriter() { finish(); }

bool AppendingWriter::doneOrWaiting() const {
  for (int tick = 0; tick < 1000; ++tick) {
    if (done_ || leasesOn(file_).breaking) return true;
    ::usleep(10000);
  }
  return false;
}

bool AppendingWriter::finish() {
  if (thread_.joinable()) thread_.join();
  return written_;
}

}  // namespace didurivu::testing
