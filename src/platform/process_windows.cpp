// The process on Windows: the CRT's descriptors 0 to 2; no root, no SIGXFSZ.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/process.h"

namespace didurivu::platform {

void openMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) != -1 && ::_get_osfhandle(fd) != -2) continue;
    int null = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null < 0) continue;
    if (null != fd) {
      ::_dup2(null, fd);
      ::_close(null);
    }
  }
}

bool runsAsRoot() { return false; }

void ignoreFileSizeLimitSignal() {}

void waitMilliseconds(unsigned milliseconds) { ::Sleep(milliseconds); }

}  // namespace didurivu::platform
