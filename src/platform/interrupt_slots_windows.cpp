// The interrupt slots on Windows: Ctrl-C, Ctrl-Break or a closed console window
// removes each armed name, while it still holds the very file it was made for,
// and the process ends as Windows ends a console program that is interrupted.
// The handler reads the slots in a thread of its own while the run goes on, so
// they are written and read only under an SRW lock, which the handler never
// gives back.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <iterator>

#include "platform/interrupt_slots.h"
#include "platform/windows_text.h"

namespace didurivu::platform {

namespace {

struct Victim {
  wchar_t name[32768] = {};  // the longest name the W functions take, and its NUL
  DWORD volume = 0;
  std::uint64_t index = 0;  // the file's on its volume
  bool armed = false;
};
Victim victims[slots::COUNT];
SRWLOCK victimsLock = SRWLOCK_INIT;
bool handlerInstalled = false;

// Whether the name still holds the file it was made for; a link at the name is
// looked at itself, not followed.
bool holdsItsFile(const Victim& victim) {
  HANDLE handle = ::CreateFileW(
      victim.name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool same =
      ::GetFileInformationByHandle(handle, &info) && info.dwVolumeSerialNumber == victim.volume &&
      ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) ==
          victim.index;
  ::CloseHandle(handle);
  return same;
}

// Runs in a thread of its own, while the run goes on in the main one. The lock
// is never given back: the main thread rewrites no slot from here until the
// process ends.
BOOL WINAPI removeOnControl(DWORD) {
  ::AcquireSRWLockShared(&victimsLock);
  for (const Victim& victim : victims) {
    if (victim.armed && holdsItsFile(victim)) ::DeleteFileW(victim.name);
  }
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void slots::installHandler() {
  if (!handlerInstalled) handlerInstalled = ::SetConsoleCtrlHandler(removeOnControl, TRUE) != 0;
}

void slots::lock() { ::AcquireSRWLockExclusive(&victimsLock); }

void slots::unlock() { ::ReleaseSRWLockExclusive(&victimsLock); }

bool slots::isArmed(int slot) { return victims[slot].armed; }

bool slots::fill(int slot, const Directory& directory, const std::string& leaf,
                 const FileIdentity& identity) {
  const std::wstring name = widened(directory.shown(leaf));
  Victim& victim = victims[slot];
  // A name too long for the system was never made.
  if (name.size() >= std::size(victim.name)) return false;
  std::wmemcpy(victim.name, name.c_str(), name.size() + 1);
  victim.volume = static_cast<DWORD>(identity.device);
  victim.index = identity.inode;
  return true;
}

void slots::setArmed(int slot, bool armed) { victims[slot].armed = armed; }

}  // namespace didurivu::platform
