// The interrupt slots as every system arms them: under the platform's lock, a
// free slot is found, filled while disarmed and armed last, so that the
// handler never meets a slot half-filled.
#include "platform/interrupt_slots.h"

namespace didurivu::platform {

namespace {

// The slots kept from the handler for as long as it exists.
class SlotsLocked {
 public:
  SlotsLocked() { slots::lock(); }
  SlotsLocked(const SlotsLocked&) = delete;
  SlotsLocked& operator=(const SlotsLocked&) = delete;
  ~SlotsLocked() { slots::unlock(); }
};

}  // namespace

int armInterruptSlot(const Directory& directory, const std::string& leaf,
                     const FileIdentity& identity) {
  slots::installHandler();
  SlotsLocked locked;
  for (int slot = 0; slot < slots::COUNT; ++slot) {
    if (slots::isArmed(slot)) continue;
    if (!slots::fill(slot, directory, leaf, identity)) return -1;
    slots::setArmed(slot, true);
    return slot;
  }
  return -1;
}

void disarmInterruptSlot(int slot) {
  if (slot < 0) return;
  SlotsLocked locked;
  slots::setArmed(slot, false);
}

}  // namespace didurivu::platform
