// The held directory on Windows: every call names its file by the directory's
// path and the leaf; a lookup expands no wildcard. Files open over handles that
// share reading, writing and deletion, so that other programs may go on using
// them, but for a change in place, whose update handle keeps writers off. The
// swap's rename goes through the open output's handle with POSIX semantics,
// which replaces a file others hold open; without them, it goes by name.
#include <fcntl.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/directory.h"
#include "platform/native_windows.h"
#include "platform/windows_text.h"

namespace didurivu::platform {

namespace {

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

}  // namespace

void Directory::FreeNative::operator()(Native* native) const { delete native; }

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

Status identifyEntry(const Directory& directory, const std::string& leaf, FileIdentity* identity) {
  return identifyOpened(directory.shown(leaf), FILE_FLAG_OPEN_REPARSE_POINT, identity);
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
  return adopt(handle, flags, name, file);
}

// No call opens what a handle already holds: the name it is.
Status openKnown(const Directory& directory, const std::string& leaf, OpenMode mode,
                 const FileIdentity& expected, FileHandle* file) {
  return openKnownByName(directory, leaf, mode, expected, file);
}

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
// replacement then fails instead of pulling the file from under it. The handle
// is read-only: its close has nothing of the run's to lose.
void releaseForReplace(FileHandle& file) { (void)file.close(); }

Status renameIn(const Directory& directory, const std::string& from, const std::string& to) {
  const std::string target = directory.shown(to);
  return okOrSystemError(
      ::MoveFileExW(widened(directory.shown(from)).c_str(), widened(target).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
      target);
}

// No call makes two names change places: a restore goes by its copies there.
Status renameExchange(const Directory& directory, const std::string& one, const std::string&) {
  return Status::found(Status::Finding::unsupported, directory.shown(one));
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

}  // namespace didurivu::platform
