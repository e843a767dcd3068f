// The console on Windows takes UTF-16 (WriteConsoleW), and the words of the
// command line arrive as UTF-16 too (wmain); both are UTF-8 inside the program.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "platform/console.h"
#include "platform/windows_text.h"

namespace didurivu::platform {

// _isatty is true of every character device, NUL among them, which WriteConsoleW
// can't write: only a console has a console mode.
bool isConsole(std::FILE* stream) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the CRT hands its handles out as integers
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

bool terminalShowsUtf8() { return true; }

bool commandLineIsUnicode() { return true; }

bool consoleTakesUnicode() { return true; }

bool writeToConsole(std::FILE* stream, const std::string& text) {
  std::fflush(stream);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the CRT hands its handles out as integers
  HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  const std::wstring wide = widened(text);
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
    if (!::WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  words.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    words.push_back(narrowed(argv[i], static_cast<int>(std::wcslen(argv[i]))));
  }
  return words;
}

}  // namespace didurivu::platform
