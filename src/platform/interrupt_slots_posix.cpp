// The interrupt slots on POSIX: the handler of SIGINT, SIGTERM, SIGHUP, SIGQUIT
// and SIGPIPE removes each armed name that still holds its file (fstatat and
// unlinkat, both async-signal-safe) and dies of the same signal. It runs in the
// thread it interrupts, never inside a change to a slot, so the armed flag alone
// keeps it off a slot being filled, and the lock is nothing.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/interrupt_slots.h"
#include "platform/native_posix.h"

namespace didurivu::platform {

namespace {

struct Victim {
  int directory = -1;
  char leaf[NAME_MAX + 1] = {};
  dev_t device = 0;
  ino_t inode = 0;
  volatile std::sig_atomic_t armed = 0;
};
Victim victims[slots::COUNT];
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

}  // namespace

void slots::installHandler() {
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

void slots::lock() {}

void slots::unlock() {}

bool slots::isArmed(int slot) { return victims[slot].armed != 0; }

bool slots::fill(int slot, const Directory& directory, const std::string& leaf,
                 const FileIdentity& identity) {
  // A name too long for a directory entry was never made.
  if (leaf.size() > NAME_MAX) return false;
  Victim& victim = victims[slot];
  victim.directory = fdOf(directory);
  std::memcpy(victim.leaf, leaf.c_str(), leaf.size() + 1);
  victim.device = static_cast<dev_t>(identity.device);
  victim.inode = static_cast<ino_t>(identity.inode);
  return true;
}

void slots::setArmed(int slot, bool armed) {
  // The slot's fields written before it is armed, as the handler sees them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  victims[slot].armed = armed ? 1 : 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace didurivu::platform
