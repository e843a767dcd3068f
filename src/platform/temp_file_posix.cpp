// The temporary names' interrupt handlers on POSIX: each name armed is removed,
// and only while it still holds the very file it was made for.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>

#include "platform/native_posix.h"
#include "platform/temp_file.h"

namespace didurivu::platform {

namespace {

// The purge output and the backup's new name: all a run holds at once.
struct Victim {
  int directory = -1;
  char leaf[NAME_MAX + 1] = {};
  dev_t device = 0;
  ino_t inode = 0;
  volatile std::sig_atomic_t armed = 0;
};
Victim victims[2];
constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

extern "C" void removeAndDie(int signal) {
  for (Victim& victim : victims) {
    struct stat info;
    if (victim.armed != 0 &&
        ::fstatat(victim.directory, victim.leaf, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == victim.device && info.st_ino == victim.inode) {
      ::unlinkat(victim.directory, victim.leaf, 0);
    }
  }
  // Dies of the same signal once the handler returns, as without the handler.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void installHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : INTERRUPTS) {
    struct sigaction old;
    // A signal that was ignored when the run started (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = removeAndDie;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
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
  // A name too long for a directory entry was never made.
  if (slot_ < 0 || leaf_.size() > NAME_MAX) return;
  Victim& victim = victims[slot_];
  victim.armed = 0;
  victim.directory = fdOf(*directory_);
  std::memcpy(victim.leaf, leaf_.c_str(), leaf_.size() + 1);
  victim.device = static_cast<dev_t>(identity_.device);
  victim.inode = static_cast<ino_t>(identity_.inode);
  installHandlers();
  victim.armed = 1;
}

void TempFile::keepOnInterrupt() {
  if (slot_ < 0) return;
  victims[slot_].armed = 0;
  slot_ = -1;
}

}  // namespace didurivu::platform
