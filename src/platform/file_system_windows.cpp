// The Windows side of the platform layer: CRT file handles in binary mode, the
// directory lookup through FindFirstFile, and a swap that never replaces the old
// database before its backup exists.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/file_system.h"

namespace didurivu::platform {

namespace {

Status lastSystemError() {
  DWORD error = ::GetLastError();
  return Status::fromSystemError(error != 0 ? error : ERROR_GEN_FAILURE);
}

}  // namespace

std::string Status::reason() const {
  if (!systemError_) return std::strerror(code_);
  char text[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code_), 0, text, sizeof text, nullptr);
  // The system's texts end in ".\r\n"; a reason is one line without them.
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
  if (n == 0) return "system error " + std::to_string(code_);
  return std::string(text, n);
}

Status FileHandle::close() {
  if (fd_ < 0) return Status::fromErrno(EBADF);
  int fd = fd_;
  fd_ = -1;
  return ::_close(fd) == 0 ? Status() : Status::lastErrno();
}

Lookup findRegularFile(const std::string& name) {
  Lookup lookup;
  // FindFirstFile would expand these; a dupe file name is taken literally.
  if (name.find_first_of("*?") != std::string::npos) return lookup;
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    lookup.status = lastSystemError();
    return lookup;
  }
  ::FindClose(search);
  const DWORD excluded = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_DEVICE;
  if ((found.dwFileAttributes & excluded) != 0) return lookup;
  lookup.found = true;
  lookup.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  return lookup;
}

Status openFile(const std::string& name, OpenMode mode, FileHandle* file) {
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (mode) {
    case OpenMode::read:
      flags |= _O_RDONLY;
      break;
    case OpenMode::update:
      flags |= _O_RDWR;
      break;
    case OpenMode::create:
      flags |= _O_WRONLY | _O_CREAT | _O_TRUNC;
      break;
  }
  int fd = -1;
  errno_t error = ::_sopen_s(&fd, name.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (error != 0) return Status::fromErrno(error);
  *file = FileHandle(fd);
  return Status();
}

ReadResult readUpTo(const FileHandle& file, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  ReadResult result;
  while (result.bytes < size) {
    std::size_t want = size - result.bytes;
    int n = ::_read(file.fd(), bytes + result.bytes,
                    static_cast<unsigned>(want > INT_MAX ? INT_MAX : want));
    if (n < 0) result.status = Status::lastErrno();
    if (n <= 0) break;
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

Status writeAll(const FileHandle& file, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    unsigned chunk = static_cast<unsigned>(size > INT_MAX ? INT_MAX : size);
    int n = ::_write(file.fd(), bytes, chunk);
    if (n < 0) return Status::lastErrno();
    if (n == 0) return Status::fromErrno(EIO);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status();
}

Status writeAllAt(const FileHandle& file, const void* buffer, std::size_t size,
                  std::uint64_t offset) {
  __int64 position = ::_telli64(file.fd());
  if (position < 0 || ::_lseeki64(file.fd(), static_cast<__int64>(offset), SEEK_SET) < 0) {
    return Status::lastErrno();
  }
  Status written = writeAll(file, buffer, size);
  if (::_lseeki64(file.fd(), position, SEEK_SET) < 0 && written.ok()) return Status::lastErrno();
  return written;
}

Status setLength(const FileHandle& file, std::uint64_t length) {
  errno_t error = ::_chsize_s(file.fd(), static_cast<__int64>(length));
  return error == 0 ? Status() : Status::fromErrno(error);
}

// _commit is FlushFileBuffers on the file's handle.
Status syncFile(const FileHandle& file) {
  return ::_commit(file.fd()) == 0 ? Status() : Status::lastErrno();
}

// A new file inherits the directory's access control list, which is what the old
// one had too; there are no permission bits to carry over.
Status copyOwnerAndMode(const std::string&, const FileHandle&) { return Status(); }

Status removeFile(const std::string& name) {
  return ::DeleteFileA(name.c_str()) ? Status() : lastSystemError();
}

Status makeBackup(const std::string& name, const std::string& backupName) {
  ::DeleteFileA(backupName.c_str());
  if (::CreateHardLinkA(backupName.c_str(), name.c_str(), nullptr)) return Status();
  DWORD error = ::GetLastError();
  if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
    return Status::fromSystemError(error);
  }
  // No hard links here (FAT): move the file, never over an existing one.
  return ::MoveFileExA(name.c_str(), backupName.c_str(), MOVEFILE_WRITE_THROUGH)
             ? Status()
             : lastSystemError();
}

Status replaceFile(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? Status()
             : lastSystemError();
}

// MOVEFILE_WRITE_THROUGH has already made the renames durable.
void syncDirectoryOf(const std::string&) {}

void FreePageAligned::operator()(std::uint8_t* bytes) const { ::_aligned_free(bytes); }

PageBuffer allocatePageAligned(std::size_t size) {
  return PageBuffer(static_cast<std::uint8_t*>(::_aligned_malloc(size == 0 ? 1 : size, 4096)));
}

bool isConsole(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

}  // namespace didurivu::platform
