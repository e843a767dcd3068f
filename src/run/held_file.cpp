// The held file's own state: where the file lies, the handle the run holds it
// by, the state every check expects, and the checksum of what the scan read.
#include "run/held_file.h"

#include "db/dupe_format.h"

namespace didurivu {

platform::Status HeldFile::chase() { return platform::chase(name_, &place_); }

void HeldFile::placeBeside(const HeldFile& other, const std::string& leaf) {
  const platform::Chased& there = other.place_;
  place_.directory = there.directory.share();
  place_.leaf = leaf;
  place_.shown = there.directory.shown(leaf);
  place_.reached = there.reached;
  name_ = place_.shown;
}

void HeldFile::noteFound(const platform::Lookup& lookup) {
  // Only a restore's current file may be larger; its size is never reported.
  sizeFound_ = lookup.size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(lookup.size);
  expected_ = lookup.identity;
}

platform::Status HeldFile::openForReading() {
  return platform::openKnown(place_.directory, place_.leaf, platform::OpenMode::read, expected_,
                             &file_);
}

// Read only, and not the file under the name: nothing its close could report.
void HeldFile::close() { (void)file_.close(); }

platform::Status HeldFile::lock() {
  return platform::lockAgainstOtherRuns(file_, platform::LockRole::dupeFile);
}

bool HeldFile::stillNamed() const {
  platform::FileIdentity opened, named;
  return platform::identify(file_, &opened).ok() &&
         platform::identifyEntry(place_.directory, place_.leaf, &named).ok() &&
         opened.sameFile(named);
}

platform::Status HeldFile::noteOpened() {
  platform::Status status = platform::identify(file_, &expected_);
  if (!status.ok()) return status;
  // The size reported is that of the file as opened, not as looked up before.
  sizeFound_ =
      expected_.size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(expected_.size);
  timesAreCoarse_ = platform::timesAreCoarse(file_, expected_);
  return status;
}

void HeldFile::noteHeader(const std::uint8_t* bytes, bool changeMayFollow) {
  checksummed_ = timesAreCoarse_ && changeMayFollow;
  if (checksummed_) checksum_.add(bytes, HEADER_SIZE);
  bytesChecked_ = static_cast<std::uint32_t>(HEADER_SIZE);
}

void HeldFile::noteRecords(const std::uint8_t* bytes, std::size_t size) {
  if (!checksummed_) return;
  checksum_.add(bytes, size);
  bytesChecked_ += size;
}

}  // namespace didurivu
