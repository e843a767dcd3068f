// The temporary names' interrupt handler on Windows: Ctrl-C, Ctrl-Break or a
// closed console window removes each name armed, while it still holds the very
// file it was made for, and the process ends as Windows ends a console program
// that is interrupted.
#include <windows.h>

#include <iterator>

#include "platform/temp_file.h"
#include "platform/windows_text.h"

namespace didurivu::platform {

namespace {

// The purge output and the backup's new name: all a run holds at once.
struct Victim {
  std::wstring name;
  FileIdentity identity;
  const Directory* directory = nullptr;
  std::string leaf;
  volatile LONG armed = 0;
};
Victim victims[2];
bool handlerInstalled = false;

// Runs in a thread of its own, while the run goes on in the main one.
BOOL WINAPI removeOnControl(DWORD) {
  for (Victim& victim : victims) {
    FileIdentity now;
    if (victim.armed != 0 && identifyEntry(*victim.directory, victim.leaf, &now).ok() &&
        now.sameFile(victim.identity)) {
      ::DeleteFileW(victim.name.c_str());
    }
  }
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void TempFile::removeOnInterrupt() {
  if (slot_ < 0) {
    for (int i = 0; i < static_cast<int>(std::size(victims)); ++i) {
      if (victims[i].armed == 0) {
        slot_ = i;
        break;
      }
    }
  }
  if (slot_ < 0) return;
  Victim& victim = victims[slot_];
  victim.armed = 0;
  victim.directory = directory_;
  victim.leaf = leaf_;
  victim.name = widened(name_);
  victim.identity = identity_;
  if (!handlerInstalled) handlerInstalled = ::SetConsoleCtrlHandler(removeOnControl, TRUE) != 0;
  victim.armed = 1;
}

void TempFile::keepOnInterrupt() {
  if (slot_ < 0) return;
  victims[slot_].armed = 0;
  slot_ = -1;
}

}  // namespace didurivu::platform
