// What a dry run asks in place of the writes it leaves out: whether this user
// may create, remove and replace entries in the directory, give a copy the dupe
// file's owner, and whether the volume has room for the new files. Each answer
// is the system's as far as it can be had without writing; where it can't be
// had, the write is taken as allowed and the room as unknown.
#ifndef DIDURIVU_PLATFORM_SPACE_H_
#define DIDURIVU_PLATFORM_SPACE_H_

#include <cstdint>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/status.h"

namespace didurivu::platform {

/// Whether the effective user may create, rename and remove entries in
/// `directory`; the system's refusal (no permission, a read-only file system)
/// where not.
Status mayChangeEntriesIn(const Directory& directory);
/// Whether the effective user may remove the entry that is `entry` from
/// `directory`, or rename another over it: in a sticky directory only its
/// owner, the directory's owner or root may.
bool mayRemoveEntry(const Directory& directory, const FileIdentity& entry);
/// Whether copyOwner could give a file this user creates in `directory` the
/// owner and group of `model`: root any; anyone else only as `model`'s owner,
/// with its group their own or one they are in.
bool canGiveOwner(const Directory& directory, const FileIdentity& model);

/// The room for new files where `directory` lies.
struct Room {
  bool known = false;           // the room: false where a server or a FUSE daemon decides it
  std::uint64_t available = 0;  // the bytes this user may still take
  std::uint64_t unit = 1;       // what each file's length takes on the disk a multiple of
  bool hardLinks = true;        // false: a backup made there is a whole copy
  bool exchange = true;         // false: a restore there goes by copies (renameExchange)
};
/// The room where `directory` lies, not known where it can't be told; and what
/// its file system can do, as its type tells.
Room roomIn(const Directory& directory);

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_SPACE_H_
