// The Windows side of the platform layer: CRT file descriptors in binary mode over
// handles that share reading, writing and deletion (so that other programs, the
// mail processor among them, may go on using the files), the directory lookup
// through FindFirstFile, and the maintenance lock as a byte range far beyond any
// dupe file's end. From the last check through a change the run holds the dupe
// file by a handle that shares reading and deletion only, so that another
// program's open for writing meets a sharing violation, as DOS programs met a
// file opened deny-write: a read handle across the swap (the Lease), the update
// handle itself for a change in place. The swap's rename goes through the open
// output's handle with POSIX semantics, which replaces a file that others hold
// open (sharing deletion); where the system has none, the run's own handles on
// the dupe file are closed first (releaseForReplace) and the rename goes by name.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/file_system.h"
#include "platform/windows_text.h"

namespace didurivu::platform {

namespace {

Status lastSystemError(const std::string& file) {
  DWORD error = ::GetLastError();
  return Status::fromSystemError(error != 0 ? error : ERROR_GEN_FAILURE, file);
}

Status okOrSystemError(BOOL succeeded, const std::string& file) {
  return succeeded ? Status() : lastSystemError(file);
}

HANDLE handleOf(const FileHandle& file) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the CRT hands its handles out as integers
  return reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd()));
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a handle that keeps writers off shares.
constexpr DWORD SHARE_NO_WRITING = FILE_SHARE_READ | FILE_SHARE_DELETE;

// FILE_RENAME_INFO with its Flags and FileRenameInfoEx (Windows 10 1607 on),
// which the MinGW headers give only to programs built for that version and
// later; the layout is the documented one.
struct RenameInfoEx {
  DWORD Flags;
  HANDLE RootDirectory;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
constexpr auto FILE_RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD RENAME_REPLACE_IF_EXISTS = 0x00000001;
constexpr DWORD RENAME_POSIX_SEMANTICS = 0x00000002;

// The lock: one byte at 2^63 - 2^32 (a purge output's the next), where no file of
// 4 GiB or less has data.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

// Runs `transfer` with the file positioned at `offset`, then puts the position
// back: the CRT has no positional read or write.
template <typename Transfer>
Status atOffset(const FileHandle& file, std::uint64_t offset, Transfer transfer) {
  __int64 position = ::_telli64(file.fd());
  if (position < 0 || ::_lseeki64(file.fd(), static_cast<__int64>(offset), SEEK_SET) < 0) {
    return Status::lastErrno(file.name());
  }
  Status done = transfer();
  if (::_lseeki64(file.fd(), position, SEEK_SET) < 0 && done.ok()) {
    return Status::lastErrno(file.name());
  }
  return done;
}

Status identifyHandle(HANDLE handle, const std::string& name, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return lastSystemError(name);
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;  // 100 ns since 1601
  identity->modifiedSeconds = static_cast<std::int64_t>(ticks / 10000000);
  identity->modifiedNanoseconds = static_cast<std::int64_t>(ticks % 10000000) * 100;
  FILE_BASIC_INFO basic = {};
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    const auto changed = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
    identity->changedSeconds = static_cast<std::int64_t>(changed / 10000000);
    identity->changedNanoseconds = static_cast<std::int64_t>(changed % 10000000) * 100;
  }
  identity->mode = info.dwFileAttributes;
  identity->links = info.nNumberOfLinks;
  identity->regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                                FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  identity->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return Status();
}

Status identifyOpened(const std::string& name, DWORD flags, FileIdentity* identity) {
  HANDLE handle = ::CreateFileW(widened(name).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastSystemError(name);
  Status identified = identifyHandle(handle, name, identity);
  ::CloseHandle(handle);
  return identified;
}

}  // namespace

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

Status FileHandle::close() {
  if (fd_ < 0) return Status::fromErrno(EBADF, name_);
  int fd = fd_;
  fd_ = -1;
  return ::_close(fd) == 0 ? Status() : Status::lastErrno(name_);
}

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

// Windows names a file by its path alone: a Directory here is the path up to
// the file's name, as typed, and every call names its file by that path. Its
// handles can be held open against deletion, but no call takes a directory
// handle and a name in it, so a directory swapped in the path meanwhile is not
// seen; and this build follows no links of its own (it opens reparse points as
// the system does).
class DirectoryAccess {
 public:
  static void hold(Directory* directory, const std::string& prefix) {
    directory->open_ = true;
    directory->prefix_ = prefix;
    directory->name_ = prefix.empty() ? "." : prefix;
  }
  static void move(Directory* to, Directory* from) {
    to->open_ = from->open_;
    to->name_ = std::move(from->name_);
    to->prefix_ = std::move(from->prefix_);
    from->open_ = false;
  }
};

Directory::Directory(Directory&& other) noexcept { DirectoryAccess::move(this, &other); }

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) DirectoryAccess::move(this, &other);
  return *this;
}

Directory::~Directory() = default;

Status chase(const std::string& name, Chased* chased) {
  const PathParts parts = splitPath(name);
  chased->leaf = parts.base + parts.extension;
  chased->shown = name;
  DirectoryAccess::hold(&chased->directory, parts.drive + parts.directory);
  chased->reached = chased->directory.name();
  return Status();
}

// No step of this walk is the build's own: the system takes each.
Status judgeLeaf(const Chased&, const FileIdentity&) { return Status(); }

Status onlyRootCanWrite(const Directory&) { return Status(); }

// What NTFS, FAT and exFAT allow a name, in UTF-16 code units.
std::size_t nameLimit(const Directory&) { return 255; }

std::size_t nameLength(const std::string& leaf) { return widened(leaf).size(); }

Lookup lookUp(const Directory& directory, const std::string& leaf) {
  Lookup lookup;
  const std::string name = directory.shown(leaf);
  // FindFirstFile would expand these; a dupe file name is taken literally.
  if (name.find_first_of("*?") != std::string::npos) {
    lookup.status = Status::fromSystemError(ERROR_INVALID_NAME, name);
    return lookup;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(widened(name).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    lookup.status = lastSystemError(name);
    return lookup;
  }
  ::FindClose(search);
  const DWORD excluded = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_DEVICE;
  if ((found.dwFileAttributes & excluded) != 0) return lookup;
  lookup.status = identifyEntry(directory, leaf, &lookup.identity);
  if (!lookup.status.ok()) return lookup;
  lookup.found = true;
  lookup.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  return lookup;
}

Status openIn(const Directory& directory, const std::string& leaf, OpenMode mode,
              FileHandle* file) {
  const std::string name = directory.shown(leaf);
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (mode) {
    case OpenMode::read:
      flags |= _O_RDONLY;
      break;
    case OpenMode::update:
      access = GENERIC_READ | GENERIC_WRITE;
      flags |= _O_RDWR;
      break;
    case OpenMode::createNew:
      // WRITE_DAC: the copy is given the dupe file's access list; DELETE: it is
      // renamed through this handle.
      access = GENERIC_READ | GENERIC_WRITE | WRITE_DAC | DELETE;
      disposition = CREATE_NEW;
      flags |= _O_RDWR;
      break;
    case OpenMode::inspect:
      attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
      flags |= _O_RDONLY;
      break;
  }
  // A change in place keeps writers off its file while it holds it.
  const DWORD share = mode == OpenMode::update ? SHARE_NO_WRITING : SHARE_ALL;
  HANDLE handle = ::CreateFileW(widened(name).c_str(), access, share, nullptr, disposition,
                                attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastSystemError(name);
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    Status failed = Status::lastErrno(name);
    ::CloseHandle(handle);
    return failed;
  }
  *file = FileHandle(fd, name);
  return Status();
}

// No call opens what a handle already holds: the name it is.
Status openKnown(const Directory& directory, const std::string& leaf, OpenMode mode,
                 const FileIdentity& expected, FileHandle* file) {
  return openKnownByName(directory, leaf, mode, expected, file);
}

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

Status reopenForReading(const FileHandle& file, FileHandle* reopened) {
  HANDLE handle = ::ReOpenFile(handleOf(file), GENERIC_READ, SHARE_ALL, 0);
  if (handle == INVALID_HANDLE_VALUE) return lastSystemError(file.name());
  int fd =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT | _O_RDONLY);
  if (fd < 0) {
    Status failed = Status::lastErrno(file.name());
    ::CloseHandle(handle);
    return failed;
  }
  *reopened = FileHandle(fd, file.name());
  return Status();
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

// What the directory's access list grants this user only AccessCheck against
// the user's token could tell, and a read-only medium or share shows only at a
// create: the real run's create tells, and a dry run takes it as allowed.
Status mayChangeEntriesIn(const Directory&) { return Status(); }

// No sticky directories: whoever may change the entries may remove them.
bool mayRemoveEntry(const Directory&, const FileIdentity&) { return true; }

// There is no owner to give (copyOwner).
bool canGiveOwner(const Directory&, const FileIdentity&) { return true; }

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

Room roomIn(const Directory& directory) {
  Room room;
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

Status identify(const FileHandle& file, FileIdentity* identity) {
  return identifyHandle(handleOf(file), file.name(), identity);
}

Status identifyEntry(const Directory& directory, const std::string& leaf, FileIdentity* identity) {
  return identifyOpened(directory.shown(leaf), FILE_FLAG_OPEN_REPARSE_POINT, identity);
}

ReadResult readUpTo(const FileHandle& file, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  ReadResult result;
  while (result.bytes < size) {
    std::size_t want = size - result.bytes;
    int n = ::_read(file.fd(), bytes + result.bytes,
                    static_cast<unsigned>(want > INT_MAX ? INT_MAX : want));
    if (n < 0) result.status = Status::lastErrno(file.name());
    if (n <= 0) break;
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

ReadResult readUpToAt(const FileHandle& file, void* buffer, std::size_t size,
                      std::uint64_t offset) {
  ReadResult result;
  result.status = atOffset(file, offset, [&] {
    result = readUpTo(file, buffer, size);
    return result.status;
  });
  return result;
}

Status writeAll(const FileHandle& file, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    unsigned chunk = static_cast<unsigned>(size > INT_MAX ? INT_MAX : size);
    int n = ::_write(file.fd(), bytes, chunk);
    if (n < 0) return Status::lastErrno(file.name());
    if (n == 0) return Status::fromErrno(EIO, file.name());
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status();
}

Status writeAllAt(const FileHandle& file, const void* buffer, std::size_t size,
                  std::uint64_t offset) {
  return atOffset(file, offset, [&] { return writeAll(file, buffer, size); });
}

Status setLength(const FileHandle& file, std::uint64_t length) {
  errno_t error = ::_chsize_s(file.fd(), static_cast<__int64>(length));
  return error == 0 ? Status() : Status::fromErrno(error, file.name());
}

// _commit is FlushFileBuffers on the file's handle.
Status syncFile(const FileHandle& file) {
  return ::_commit(file.fd()) == 0 ? Status() : Status::lastErrno(file.name());
}

Status checkClose(const FileHandle& file) {
  int second = ::_dup(file.fd());
  if (second < 0) return Status::lastErrno(file.name());
  return ::_close(second) == 0 ? Status() : Status::lastErrno(file.name());
}

// There are no owners or permission bits to carry over: the access list and the
// attributes are the file's security (copyAttributes).
Status copyOwner(const FileHandle&, const FileHandle&) { return Status(); }
Status copyMode(const FileHandle&, const FileHandle&) { return Status(); }

Status copyAttributes(const FileHandle& model, const FileHandle& file) {
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ::GetSecurityInfo(handleOf(model), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &access, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return Status::fromSystemError(error, model.name());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  // Entries inherited from the directory are inherited anew, the same ones.
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  error =
      ::SetSecurityInfo(handleOf(file), SE_FILE_OBJECT, what, nullptr, nullptr, access, nullptr);
  ::LocalFree(descriptor);
  if (error != ERROR_SUCCESS) return Status::fromSystemError(error, file.name());
  // Read-only aside: a read-only file's name can't be replaced, nor the copy removed.
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handleOf(model), &info)) return lastSystemError(model.name());
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return okOrSystemError(
      ::SetFileInformationByHandle(handleOf(file), FileBasicInfo, &basic, sizeof basic),
      file.name());
}
std::string describeOwner(const FileHandle&) { return "?"; }

Status removeIn(const Directory& directory, const std::string& leaf) {
  const std::string name = directory.shown(leaf);
  if (::DeleteFileW(widened(name).c_str())) return Status();
  DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status();
  return Status::fromSystemError(error, name);
}

Status linkIn(const Directory& directory, const std::string& existing, const std::string& leaf) {
  const std::string name = directory.shown(leaf);
  if (::CreateHardLinkW(widened(name).c_str(), widened(directory.shown(existing)).c_str(),
                        nullptr)) {
    return Status();
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
    return Status::found(Status::Finding::unsupported, name);
  }
  return Status::fromSystemError(error, name);
}

// A maintenance run that opens the file meanwhile holds it open in turn, so the
// replacement then fails instead of pulling the file from under it.
void releaseForReplace(FileHandle& file) { file.close(); }

Status renameIn(const Directory& directory, const std::string& from, const std::string& to) {
  const std::string target = directory.shown(to);
  return okOrSystemError(
      ::MoveFileExW(widened(directory.shown(from)).c_str(), widened(target).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
      target);
}

Status renameOpen(const Directory& directory, const FileHandle& file, const std::string&,
                  const std::string& to) {
  // A name alone: renamed within its own directory.
  const std::wstring leaf = widened(to);
  const std::size_t nameBytes = leaf.size() * sizeof(WCHAR);
  std::vector<std::uint8_t> buffer(sizeof(RenameInfoEx) + nameBytes);
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->Flags = RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, leaf.data(), nameBytes);
  const std::string target = directory.shown(to);
  if (::SetFileInformationByHandle(handleOf(file), FILE_RENAME_INFO_EX, info,
                                   static_cast<DWORD>(buffer.size()))) {
    // Written through, as MoveFileEx's MOVEFILE_WRITE_THROUGH would.
    return okOrSystemError(::FlushFileBuffers(handleOf(file)), target);
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED) {
    return Status::found(Status::Finding::unsupported, target);
  }
  return Status::fromSystemError(error, target);
}

Status replaceable(const Directory& directory, const std::string& leaf) {
  const std::string name = directory.shown(leaf);
  const DWORD attributes = ::GetFileAttributesW(widened(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? Status()
               : Status::fromSystemError(error, name);
  }
  // MoveFileEx replaces neither a directory nor a read-only file.
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
  return (attributes & refused) != 0 ? Status::fromSystemError(ERROR_ACCESS_DENIED, name)
                                     : Status();
}

// MOVEFILE_WRITE_THROUGH makes a rename durable; a link or a new file is made
// durable when its data is flushed.
Status syncDirectory(const Directory&) { return Status(); }

void waitMilliseconds(unsigned milliseconds) { ::Sleep(milliseconds); }

void ignoreFileSizeLimitSignal() {}

void FreePageAligned::operator()(std::uint8_t* bytes) const { ::_aligned_free(bytes); }

PageBuffer allocatePageAligned(std::size_t size) {
  return PageBuffer(static_cast<std::uint8_t*>(::_aligned_malloc(size == 0 ? 1 : size, 4096)));
}

bool isConsole(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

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
