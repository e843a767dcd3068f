// A dry run's questions on Windows: what the directory's access list grants
// and whether a medium is read-only show only at a create, so a dry run takes
// the writes as allowed; the room is asked of the volume, unless it is a share.
#include <windows.h>

#include <cwchar>

#include "platform/native_windows.h"
#include "platform/space.h"
#include "platform/windows_text.h"

namespace didurivu::platform {

// What the directory's access list grants this user only AccessCheck against
// the user's token could tell, and a read-only medium or share shows only at a
// create: the real run's create tells, and a dry run takes it as allowed.
Status mayChangeEntriesIn(const Directory&) { return Status(); }

// No sticky directories: whoever may change the entries may remove them.
bool mayRemoveEntry(const Directory&, const FileIdentity&) { return true; }

// There is no owner to give (copyOwner).
bool canGiveOwner(const Directory&, const FileIdentity&) { return true; }

Room roomIn(const Directory& directory) {
  Room room;
  room.exchange = false;  // renameExchange
  const std::wstring path = widened(directory.name());
  wchar_t root[MAX_PATH + 1] = {};
  ULARGE_INTEGER available = {};
  if (!::GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) ||
      ::GetDriveTypeW(root) == DRIVE_REMOTE ||
      !::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
    return room;
  }
  room.known = true;
  room.available = available.QuadPart;
  DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
  if (::GetDiskFreeSpaceW(root, &sectors, &bytes, &freeClusters, &clusters) && sectors > 0 &&
      bytes > 0) {
    room.unit = static_cast<std::uint64_t>(sectors) * bytes;
  }
  // Asked through a handle, as timesAreCoarse asks: asked by its root's name,
  // Wine reads the volume's device, and says so on standard error.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return room;
  wchar_t system[MAX_PATH + 1] = {};
  if (::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, system,
                                      MAX_PATH + 1)) {
    room.hardLinks = std::wcsncmp(system, L"FAT", 3) != 0 && std::wcscmp(system, L"exFAT") != 0;
  }
  ::CloseHandle(handle);
  return room;
}

}  // namespace didurivu::platform
