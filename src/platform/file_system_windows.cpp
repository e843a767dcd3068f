// The Windows side of the platform layer: CRT file handles in binary mode, the
// directory lookup through FindFirstFile, and a swap that never replaces the old
// database before its backup exists.
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>

#include "platform/file_system.h"

namespace didurivu::platform {

bool FileHandle::close() {
  if (fd_ < 0) return false;
  int fd = fd_;
  fd_ = -1;
  return ::_close(fd) == 0;
}

bool findRegularFile(const std::string& name, std::uint64_t* size) {
  // FindFirstFile would expand these; a dupe file name is taken literally.
  if (name.find_first_of("*?") != std::string::npos) return false;
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  const DWORD excluded = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_DEVICE;
  if ((found.dwFileAttributes & excluded) != 0) return false;
  *size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  return true;
}

FileHandle openFile(const std::string& name, OpenMode mode) {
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
  if (::_sopen_s(&fd, name.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) fd = -1;
  return FileHandle(fd);
}

std::size_t readUpTo(const FileHandle& file, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    std::size_t want = size - done;
    int n =
        ::_read(file.fd(), bytes + done, static_cast<unsigned>(want > INT_MAX ? INT_MAX : want));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool writeAll(const FileHandle& file, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    unsigned chunk = static_cast<unsigned>(size > INT_MAX ? INT_MAX : size);
    int n = ::_write(file.fd(), bytes, chunk);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAllAt(const FileHandle& file, const void* buffer, std::size_t size,
                std::uint64_t offset) {
  __int64 position = ::_telli64(file.fd());
  if (position < 0 || ::_lseeki64(file.fd(), static_cast<__int64>(offset), SEEK_SET) < 0) {
    return false;
  }
  bool written = writeAll(file, buffer, size);
  return ::_lseeki64(file.fd(), position, SEEK_SET) >= 0 && written;
}

bool setLength(const FileHandle& file, std::uint64_t length) {
  return ::_chsize_s(file.fd(), static_cast<__int64>(length)) == 0;
}

// _commit is FlushFileBuffers on the file's handle.
bool syncFile(const FileHandle& file) { return ::_commit(file.fd()) == 0; }

// A new file inherits the directory's access control list, which is what the old
// one had too; there are no permission bits to carry over.
bool copyOwnerAndMode(const std::string&, const FileHandle&) { return true; }

bool removeFile(const std::string& name) { return ::DeleteFileA(name.c_str()) != 0; }

bool makeBackup(const std::string& name, const std::string& backupName) {
  ::DeleteFileA(backupName.c_str());
  if (::CreateHardLinkA(backupName.c_str(), name.c_str(), nullptr)) return true;
  DWORD error = ::GetLastError();
  if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) return false;
  // No hard links here (FAT): move the file, never over an existing one.
  return ::MoveFileExA(name.c_str(), backupName.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// MOVEFILE_WRITE_THROUGH has already made the renames durable.
void syncDirectoryOf(const std::string&) {}

void FreePageAligned::operator()(std::uint8_t* bytes) const { ::_aligned_free(bytes); }

PageBuffer allocatePageAligned(std::size_t size) {
  return PageBuffer(static_cast<std::uint8_t*>(::_aligned_malloc(size == 0 ? 1 : size, 4096)));
}

bool isConsole(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

}  // namespace didurivu::platform
