// A Status's error on Windows is a CRT errno or a system error code
// (GetLastError), and its reason the system's own one-line text for it.
#include <errno.h>
#include <windows.h>

#include <cstring>

#include "platform/status.h"
#include "platform/windows_text.h"

namespace didurivu::platform {

std::string Status::reason() const {
  if (code_ == 0) return findingText(finding_);
  if (!systemError_) return std::strerror(code_);
  wchar_t text[512];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code_), 0, text, 512, nullptr);
  // The system's texts end in ".\r\n"; a reason is one line without them.
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.')) --n;
  if (n == 0) return "system error " + std::to_string(code_);
  return narrowed(text, static_cast<int>(n));
}

bool Status::deniesAccess() const {
  if (!systemError_) return code_ == EACCES || code_ == EPERM || code_ == EROFS;
  return code_ == ERROR_ACCESS_DENIED || code_ == ERROR_WRITE_PROTECT ||
         code_ == ERROR_SHARING_VIOLATION || code_ == ERROR_LOCK_VIOLATION;
}

bool Status::heldForWriting() const { return systemError_ && code_ == ERROR_SHARING_VIOLATION; }

bool Status::nameTaken() const {
  if (!systemError_) return code_ == EEXIST;
  return code_ == ERROR_FILE_EXISTS || code_ == ERROR_ALREADY_EXISTS;
}

// An open on Windows waits for an oplock's break; none fails for it.
bool Status::leased() const { return false; }

bool Status::noSuchFile() const {
  if (!systemError_) return code_ == ENOENT;
  return code_ == ERROR_FILE_NOT_FOUND || code_ == ERROR_PATH_NOT_FOUND;
}

}  // namespace didurivu::platform
