// The three sizes a run compares, settled in one place from the facts it has.
#include "run/facts.h"

namespace didurivu {

Sizes sizesOf(const HeldFile& dupe, const DupeHeader& header, const ScanResult* scan,
              const SwapResult* swap) {
  if (swap != nullptr) {
    // What the directory says of the copy now in place is all of it that is used.
    const std::uint32_t computed = fileSizeFor(header.recordSize, swap->areaCount);
    const std::uint32_t directory = swap->directorySize.value_or(computed);
    return Sizes{computed, directory, directory};
  }
  if (scan != nullptr) {
    return Sizes{fileSizeFor(header.recordSize, scan->records), dupe.sizeFound(), scan->usedSize};
  }
  return Sizes{computedFileSize(header), dupe.sizeFound(), 0};
}

}  // namespace didurivu
