// Locks and the lease's stand-in on Windows. The maintenance lock is a byte
// range far beyond any dupe file's end (LockFileEx); Windows tells no one
// whose locks a file has. From the last check through a change the run holds
// the dupe file by a handle that shares reading and deletion only, so that
// another program's open for writing meets a sharing violation: a read handle
// across the swap (the Lease), the update handle itself for a change in place.
#include <windows.h>

#include <cstdint>
#include <cwchar>

#include "platform/locks.h"
#include "platform/native_windows.h"
#include "platform/windows_text.h"

namespace didurivu::platform {

namespace {

// The lock: one byte at 2^63 - 2^32 (a purge output's the next), where no file of
// 4 GiB or less has data.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

}  // namespace

Status lockAgainstOtherRuns(const FileHandle& file, LockRole role) {
  OVERLAPPED range = {};
  range.Offset = role == LockRole::purgeOutput ? 1 : 0;
  range.OffsetHigh = LOCK_OFFSET_HIGH;
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK;
  if (::LockFileEx(handleOf(file), flags, 0, 1, 0, &range)) return Status();
  // No call tells whose lock it met: a lock on this byte is another run's.
  if (::GetLastError() == ERROR_LOCK_VIOLATION) {
    return Status::found(Status::Finding::inUse, file.name());
  }
  return lastSystemError(file.name());
}

// No call asks for a lock without taking it: taken and let go at once.
bool lockedByAnotherRun(const FileHandle& file, LockRole role) {
  OVERLAPPED range = {};
  range.Offset = role == LockRole::purgeOutput ? 1 : 0;
  range.OffsetHigh = LOCK_OFFSET_HIGH;
  HANDLE handle = handleOf(file);
  if (::LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range)) {
    ::UnlockFileEx(handle, 0, 1, 0, &range);
    return false;
  }
  return ::GetLastError() == ERROR_LOCK_VIOLATION;
}

// Windows tells no one whose byte-range locks a file has; a program's lock
// shows only when its bytes are read or written.
bool lockedByAnotherProgram(const FileHandle&) { return false; }

// A byte's lock can't be held through two handles: let go, then taken on `to`.
Status moveRunLock(const FileHandle& from, const FileHandle& to) {
  OVERLAPPED range = {};
  range.OffsetHigh = LOCK_OFFSET_HIGH;
  ::UnlockFileEx(handleOf(from), 0, 1, 0, &range);
  return lockAgainstOtherRuns(to, LockRole::dupeFile);
}

bool isOpenForWriting(const FileHandle& file) {
  // An open that lets no one else write is refused while another handle may.
  HANDLE probe =
      ::CreateFileW(widened(file.name()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// No leases: the sharing of handles does their work.
bool leasedByAnotherProgram(const FileHandle&) { return false; }

Lease::Taken Lease::take(const FileHandle& file, Kind kind) {
  release();
  // The update handle of a change in place shares no writing itself.
  if (kind == Kind::write) return Taken::granted;
  HANDLE handle = ::CreateFileW(widened(file.name()).c_str(), GENERIC_READ, SHARE_NO_WRITING,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? Taken::conflict : Taken::unavailable;
  }
  // Another file under the name now: nothing of the run's to hold; the check
  // that follows finds the name changed.
  FileIdentity held, expected;
  if (!identifyHandle(handle, file.name(), &held).ok() || !identify(file, &expected).ok() ||
      !held.sameFile(expected)) {
    ::CloseHandle(handle);
    return Taken::unavailable;
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): kept as the integer the header holds
  held_ = reinterpret_cast<std::intptr_t>(handle);
  name_ = file.name();
  return Taken::granted;
}

// Nothing breaks a sharing mode: an open for writing fails instead.
Status Lease::check() const { return Status(); }

void Lease::release() {
  if (held_ == -1) return;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle, as take kept it
  ::CloseHandle(reinterpret_cast<HANDLE>(held_));
  held_ = -1;
}

bool timesAreCoarse(const FileHandle& file, const FileIdentity& identity) {
  if (identity.modifiedNanoseconds == 0 && identity.changedNanoseconds == 0) return true;
  wchar_t system[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationByHandleW(handleOf(file), nullptr, 0, nullptr, nullptr, nullptr,
                                       system, MAX_PATH + 1)) {
    return true;
  }
  // FAT keeps 2 s, exFAT 10 ms; a share's times are the server's.
  return std::wcsncmp(system, L"FAT", 3) == 0 || std::wcscmp(system, L"exFAT") == 0;
}

}  // namespace didurivu::platform
