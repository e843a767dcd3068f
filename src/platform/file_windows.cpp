// Open files on Windows: CRT file descriptors in binary mode, read and written
// whole (the CRT has no positional calls: the position is moved and put back),
// a file opened again through its own handle (ReOpenFile). The security a copy
// takes over is the access list and the attributes; there are no owners or
// modes to carry.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <climits>
#include <cstdint>

#include "platform/file.h"
#include "platform/native_windows.h"
#include "platform/windows_text.h"

namespace didurivu::platform {

namespace {

// Runs `transfer` with the file positioned at `offset`, then puts the position
// back: the CRT has no positional read or write.
template <typename Transfer>
Status atOffset(const FileHandle& file, std::uint64_t offset, Transfer transfer) {
  // The descriptor has one position, moved for as long as `transfer` runs, so nothing else may
  // read, write or seek through it meanwhile. If either call here fails, `transfer` is not run.
  __int64 position = ::_telli64(file.fd());
  if (position < 0 || ::_lseeki64(file.fd(), static_cast<__int64>(offset), SEEK_SET) < 0) {
    return Status::lastErrno(file.name());
  }
  Status done = transfer();
  // An error from the transfer outranks one from putting the position back; the latter is reported
  // only when the transfer itself went well.
  if (::_lseeki64(file.fd(), position, SEEK_SET) < 0 && done.ok()) {
    return Status::lastErrno(file.name());
  }
  return done;
}

}  // namespace

Status identifyHandle(HANDLE handle, const std::string& name, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return lastSystemError(name);
  identity->device = info.dwVolumeSerialNumber;
  // Index and size each come as two 32-bit halves: a high half of 1 and a low half of 5 make
  // 4294967301.
  identity->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;  // 100 ns since 1601
  // 10,000,000 ticks make a second: 25,000,003 ticks give 2 seconds and 300 nanoseconds. The
  // seconds still count from 1601, not from the Unix epoch of 1970.
  identity->modifiedSeconds = static_cast<std::int64_t>(ticks / 10000000);
  identity->modifiedNanoseconds = static_cast<std::int64_t>(ticks % 10000000) * 100;
  FILE_BASIC_INFO basic = {};
  // The change time comes only from this second query. If it fails, the two fields keep what the
  // caller had in them and the call still succeeds.
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    const auto changed = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
    identity->changedSeconds = static_cast<std::int64_t>(changed / 10000000);
    identity->changedNanoseconds = static_cast<std::int64_t>(changed % 10000000) * 100;
  }
  // Holds the Windows attribute bits, not Unix permission bits.
  identity->mode = info.dwFileAttributes;
  identity->links = info.nNumberOfLinks;
  // A reparse point, such as a symbolic link opened as itself, is not regular; one to a directory
  // still counts as a directory below.
  identity->regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                                FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  identity->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return Status();
}

Status identifyOpened(const std::string& name, DWORD flags, FileIdentity* identity) {
  // Asks for the attributes alone, not the contents. Without FILE_FLAG_BACKUP_SEMANTICS a
  // directory could not be opened; `flags` adds to it.
  HANDLE handle = ::CreateFileW(widened(name).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastSystemError(name);
  Status identified = identifyHandle(handle, name, identity);
  ::CloseHandle(handle);
  return identified;
}

Status FileHandle::close() {
  if (fd_ < 0) return Status::fromErrno(EBADF, name_);
  // The field is cleared before closing, so a failed close is never tried again on a number the
  // CRT may have handed out anew. A second call gets EBADF.
  int fd = fd_;
  fd_ = -1;
  return ::_close(fd) == 0 ? Status() : Status::lastErrno(name_);
}

Status identify(const FileHandle& file, FileIdentity* identity) {
  return identifyHandle(handleOf(file), file.name(), identity);
}

Status reopenForReading(const FileHandle& file, FileHandle* reopened) {
  // Unlike a descriptor from _dup, the reopened handle has a file position of its own, so reading
  // through it leaves that of `file` alone.
  HANDLE handle = ::ReOpenFile(handleOf(file), GENERIC_READ, SHARE_ALL, 0);
  if (handle == INVALID_HANDLE_VALUE) return lastSystemError(file.name());
  return adopt(handle, _O_BINARY | _O_NOINHERIT | _O_RDONLY, file.name(), reopened);
}

// Fewer bytes than `size` with a good status means the end of the file was reached.
ReadResult readUpTo(const FileHandle& file, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  ReadResult result;
  while (result.bytes < size) {
    std::size_t want = size - result.bytes;
    // _read returns an int, so one call asks for INT_MAX bytes at most: 3221225472 bytes go as
    // 2147483647 and then 1073741825, if each read is full.
    int n = ::_read(file.fd(), bytes + result.bytes,
                    static_cast<unsigned>(want > INT_MAX ? INT_MAX : want));
    if (n < 0) result.status = Status::lastErrno(file.name());
    // Bytes read before an error stay counted in the result.
    if (n <= 0) break;
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

ReadResult readUpToAt(const FileHandle& file, void* buffer, std::size_t size,
                      std::uint64_t offset) {
  ReadResult result;
  // The lambda fills in the whole result, then the status from atOffset replaces its status: the
  // same one, or the error of a seek. If the first seek fails, the byte count stays as
  // constructed.
  result.status = atOffset(file, offset, [&] {
    result = readUpTo(file, buffer, size);
    return result.status;
  });
  return result;
}

// After an error, part of the buffer may already be written; how much is not reported.
Status writeAll(const FileHandle& file, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    unsigned chunk = static_cast<unsigned>(size > INT_MAX ? INT_MAX : size);
    int n = ::_write(file.fd(), bytes, chunk);
    if (n < 0) return Status::lastErrno(file.name());
    // A write of nothing sets no errno and would keep the loop going forever, so it is turned into
    // an error.
    if (n == 0) return Status::fromErrno(EIO, file.name());
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status();
}

Status writeAllAt(const FileHandle& file, const void* buffer, std::size_t size,
                  std::uint64_t offset) {
  return atOffset(file, offset, [&] { return writeAll(file, buffer, size); });
}

Status setLength(const FileHandle& file, std::uint64_t length) {
  // _chsize_s returns the error code itself, so errno is not consulted. Growing the file fills the
  // new part with zeros.
  errno_t error = ::_chsize_s(file.fd(), static_cast<__int64>(length));
  return error == 0 ? Status() : Status::fromErrno(error, file.name());
}

// _commit is FlushFileBuffers on the file's handle.
Status syncFile(const FileHandle& file) {
  return ::_commit(file.fd()) == 0 ? Status() : Status::lastErrno(file.name());
}

Status checkClose(const FileHandle& file) {
  // Closing a duplicate brings out an error that a close reports, while the file's own descriptor
  // stays open for further use.
  int second = ::_dup(file.fd());
  if (second < 0) return Status::lastErrno(file.name());
  return ::_close(second) == 0 ? Status() : Status::lastErrno(file.name());
}

// There are no owners or permission bits to carry over: the access list and the
// attributes are the file's security (copyAttributes).
Status copyOwner(const FileHandle&, const FileHandle&) { return Status(); }
Status copyMode(const FileHandle&, const FileHandle&) { return Status(); }

Status copyAttributes(const FileHandle& model, const FileHandle& file) {
  // `access` points into the block that `descriptor` owns: it is not freed by itself, and must not
  // be used after LocalFree.
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ::GetSecurityInfo(handleOf(model), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &access, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return Status::fromSystemError(error, model.name());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  // Entries inherited from the directory are inherited anew, the same ones.
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  error =
      ::SetSecurityInfo(handleOf(file), SE_FILE_OBJECT, what, nullptr, nullptr, access, nullptr);
  ::LocalFree(descriptor);
  if (error != ERROR_SUCCESS) return Status::fromSystemError(error, file.name());
  // Read-only aside: a read-only file's name can't be replaced, nor the copy removed.
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handleOf(model), &info)) return lastSystemError(model.name());
  // Times left at zero are not changed by the call below, so only the attributes are set.
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // Zero would mean "leave the attributes as they are". A model with only the read-only bit comes
  // to 0 here, and FILE_ATTRIBUTE_NORMAL then really clears the copy's attributes.
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return okOrSystemError(
      ::SetFileInformationByHandle(handleOf(file), FileBasicInfo, &basic, sizeof basic),
      file.name());
}

std::string describeOwner(const FileHandle&) { return "?"; }

// Memory from _aligned_malloc must go back through _aligned_free; plain free would corrupt the
// heap.
void FreePageAligned::operator()(std::uint8_t* bytes) const { ::_aligned_free(bytes); }

PageBuffer allocatePageAligned(std::size_t size) {
  // A size of 0 asks for one byte, so that a null buffer means only that the allocation failed.
  // Callers have to check for it.
  return PageBuffer(static_cast<std::uint8_t*>(::_aligned_malloc(size == 0 ? 1 : size, 4096)));
}

}  // namespace didurivu::platform
