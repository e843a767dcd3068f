// The way to the dupe file: its name walked one component at a time through
// directory handles, every link on the way followed as the system would, and
// every step judged by who could have laid it. A walk that passes a place
// another user could have laid stops there and says which; one that succeeds
// holds the directory it reached for the rest of the run.
#ifndef DIDURIVU_PLATFORM_CHASE_H_
#define DIDURIVU_PLATFORM_CHASE_H_

#include <string>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/status.h"

namespace didurivu::platform {

/// What `chase` found.
struct Chased {
  Directory directory;  // the directory that holds what the name names
  std::string leaf;     // the last component there: no link; maybe no file at all
  std::string shown;    // the name as the report shows it: a link at its end resolved
  std::string reached;  // the directory as the walk reached it: "." or a name, the
                        // text of every link followed in the link's place
};
/// Follows `name` one component at a time through directory handles, as the
/// system would, every symbolic link on the way followed (in any component, the
/// last included; a relative one from the link's own directory). It goes no
/// further where another user could have laid the way:
/// - a link that neither root nor the effective user owns is not followed
///   (Finding::strangersLink, about `name`);
/// - a step from a directory into an entry (a directory, or a link followed)
///   is unsafe where the directory belongs to neither root, the runner nor the
///   entry's owner, or everyone may write it and it isn't sticky, or it is
///   sticky and everyone may write it and the entry is neither root's nor the
///   runner's (Finding::unsafeDirectory, about the directory as the walk
///   reached it). A step up by ".." is judged as the step down it retraces.
///   Group write, and the users and groups an access list names, are trusted.
/// The step into the leaf is judged at each lookup (judgeLeaf). Errors are
/// about `name`.
Status chase(const std::string& name, Chased* chased);
/// Finding::unsafeDirectory (about `place.reached`) where the step from the
/// directory held into `entry`, the leaf as just looked up, is one another user
/// could have laid, by chase's rule.
Status judgeLeaf(const Chased& place, const FileIdentity& entry);
/// Finding::writableByOthers where anyone but root could write in `directory`:
/// it belongs to another user, its group (not root's) or everyone may write,
/// or its access list lets a user or group other than root write (the owning
/// group's entry counts through the mask, as the named ones do).
Status onlyRootCanWrite(const Directory& directory);

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_CHASE_H_
