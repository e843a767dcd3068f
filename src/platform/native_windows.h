// What the Windows sources of the platform layer share and no file above them
// sees: how a Directory is held (by its path alone), the system's errors as a
// Status, the handle under a CRT descriptor, and the sharing every handle of
// the run's opens with, so that other programs may go on using the files.
#ifndef DIDURIVU_PLATFORM_NATIVE_WINDOWS_H_
#define DIDURIVU_PLATFORM_NATIVE_WINDOWS_H_

#include <io.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/status.h"

namespace didurivu::platform {

/// How a Directory is held on Windows: by the path up to its files' names,
/// which it keeps as its prefix, so nothing more (see chase_windows.cpp).
struct Directory::Native {};

/// What a handle shares that leaves other programs every use of the file.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
/// What a handle that keeps writers off shares.
constexpr DWORD SHARE_NO_WRITING = FILE_SHARE_READ | FILE_SHARE_DELETE;

/// The system error of the call on `file` that just failed (GetLastError;
/// ERROR_GEN_FAILURE where it is 0).
inline Status lastSystemError(const std::string& file) {
  DWORD error = ::GetLastError();
  return Status::fromSystemError(error != 0 ? error : ERROR_GEN_FAILURE, file);
}

/// Ok, or the system error of the call on `file` that just failed.
inline Status okOrSystemError(BOOL succeeded, const std::string& file) {
  return succeeded ? Status() : lastSystemError(file);
}

/// The system's handle under the CRT descriptor of `file`.
inline HANDLE handleOf(const FileHandle& file) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the CRT hands its handles out as integers
  return reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd()));
}

/// `handle` as the CRT descriptor `*file`, with `flags`, named `name`, which
/// owns it from now on; the handle closed where the CRT can't take it.
inline Status adopt(HANDLE handle, int flags, const std::string& name, FileHandle* file) {
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    Status failed = Status::lastErrno(name);
    ::CloseHandle(handle);
    return failed;
  }
  *file = FileHandle(fd, name);
  return Status();
}

/// The identity of the file open as `handle`, a failure about `name`.
Status identifyHandle(HANDLE handle, const std::string& name, FileIdentity* identity);
/// The identity of what `name` names, opened for its attributes alone with
/// `flags` (FILE_FLAG_OPEN_REPARSE_POINT: a link itself, not followed).
Status identifyOpened(const std::string& name, DWORD flags, FileIdentity* identity);

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_NATIVE_WINDOWS_H_
