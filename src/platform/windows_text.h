// Text between the program, which is UTF-8 inside as on Linux, and the Windows
// calls, which take and give UTF-16 (the W functions).
#ifndef DIDURIVU_PLATFORM_WINDOWS_TEXT_H_
#define DIDURIVU_PLATFORM_WINDOWS_TEXT_H_

#include <windows.h>

#include <string>

namespace didurivu::platform {

/// `text` as UTF-16; a byte that isn't UTF-8 becomes U+FFFD, so that such a
/// name opens nothing rather than another file.
inline std::wstring widened(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

/// `length` UTF-16 units at `text` as UTF-8 (an unpaired surrogate as U+FFFD).
inline std::string narrowed(const wchar_t* text, int length) {
  if (length <= 0) return std::string();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_WINDOWS_TEXT_H_
