// The temporary file's interrupt handler on Windows: Ctrl-C, Ctrl-Break or a
// closed console window removes the one file registered, while its name still
// holds the very file created, and the process ends as Windows ends a console
// program that is interrupted.
#include <windows.h>

#include "platform/temp_file.h"

namespace didurivu::platform {

namespace {

const Directory* victimDirectory = nullptr;
std::string victimLeaf;
FileIdentity victimIdentity;
volatile LONG victimArmed = 0;
bool handlerInstalled = false;

// Runs in a thread of its own, while the run goes on in the main one.
BOOL WINAPI removeOnControl(DWORD) {
  FileIdentity now;
  if (victimArmed != 0 && identifyEntry(*victimDirectory, victimLeaf, &now).ok() &&
      now.sameFile(victimIdentity)) {
    ::DeleteFileA(victimDirectory->shown(victimLeaf).c_str());
  }
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void TempFile::removeOnInterrupt() {
  victimArmed = 0;
  victimDirectory = directory_;
  victimLeaf = leaf_;
  victimIdentity = identity_;
  if (!handlerInstalled) handlerInstalled = ::SetConsoleCtrlHandler(removeOnControl, TRUE) != 0;
  victimArmed = 1;
}

void TempFile::keepOnInterrupt() { victimArmed = 0; }

}  // namespace didurivu::platform
