// The temporary file's interrupt handlers on POSIX: the one file to remove, and
// only while its name still holds the very file created.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "platform/temp_file.h"

namespace didurivu::platform {

namespace {

int victimDirectory = -1;
std::string victimLeaf;
dev_t victimDevice = 0;
ino_t victimInode = 0;
volatile std::sig_atomic_t victimArmed = 0;
constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

extern "C" void removeAndDie(int signal) {
  struct stat info;
  if (victimArmed != 0 &&
      ::fstatat(victimDirectory, victimLeaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      info.st_dev == victimDevice && info.st_ino == victimInode) {
    ::unlinkat(victimDirectory, victimLeaf.c_str(), 0);
  }
  // Dies of the same signal once the handler returns, as without the handler.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void TempFile::removeOnInterrupt() {
  victimArmed = 0;
  victimDirectory = directory_->fd();
  victimLeaf = leaf_;
  victimDevice = static_cast<dev_t>(identity_.device);
  victimInode = static_cast<ino_t>(identity_.inode);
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
  victimArmed = 1;
}

void TempFile::keepOnInterrupt() { victimArmed = 0; }

}  // namespace didurivu::platform
