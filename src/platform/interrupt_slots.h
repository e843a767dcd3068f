// The registry the interrupt handlers walk: a slot for each name of the run's
// own that an interrupt removes, armed with the name and the very file it was
// made for, so that the handler removes a name only while it still holds that
// file. The shared code picks, fills and arms the slots, and a slot is filled
// only while disarmed; each platform keeps their storage, of fixed size so
// that the handler allocates nothing, and the handler itself.
#ifndef DIDURIVU_PLATFORM_INTERRUPT_SLOTS_H_
#define DIDURIVU_PLATFORM_INTERRUPT_SLOTS_H_

#include <string>

#include "platform/directory.h"
#include "platform/file.h"

namespace didurivu::platform {

/// Arms a free slot: from now on an interrupt removes `leaf` in `directory`
/// (which must stay open until the slot is disarmed) while it holds the file
/// `identity`, and the process then dies of the interrupt. The slot, or -1
/// where none could be armed: every slot taken, or a name too long for the
/// system, which then was never made.
int armInterruptSlot(const Directory& directory, const std::string& leaf,
                     const FileIdentity& identity);
/// From now on an interrupt leaves the name of `slot` alone; nothing for -1.
void disarmInterruptSlot(int slot);

/// What each platform provides the shared code with (interrupt_slots_posix.cpp,
/// interrupt_slots_windows.cpp).
namespace slots {

/// How many names a run holds at once: the purge output and the backup's new name.
constexpr int COUNT = 2;
/// Installs the handler, once; an interrupt the run was started to ignore
/// (nohup) stays ignored.
void installHandler();
/// Keeps the handler off every slot until unlock(), while one is changed.
void lock();
/// Lets the handler at the slots again.
void unlock();
/// Whether `slot` is armed.
bool isArmed(int slot);
/// Fills the disarmed `slot` with what armInterruptSlot arms it with; false,
/// nothing filled, where the name doesn't fit.
bool fill(int slot, const Directory& directory, const std::string& leaf,
          const FileIdentity& identity);
/// Arms or disarms `slot`; armed, the handler may read it at any instant after.
void setArmed(int slot, bool armed);

}  // namespace slots

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_INTERRUPT_SLOTS_H_
