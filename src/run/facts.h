// The facts the phases hand over: each is given by one phase, and the driver
// (run.cpp) passes it to the phases that take it.
#ifndef DIDURIVU_RUN_FACTS_H_
#define DIDURIVU_RUN_FACTS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "db/dupe_format.h"
#include "run/record_io.h"
#include "run/run_context.h"

namespace didurivu {

/// The header as read (checkHeader).
struct HeaderRead {
  DupeHeader header;
  std::uint8_t bytes[HEADER_SIZE] = {};  // as on disk, to write back as it was
};

/// What the scan found (scanRecords): the whole records, counted by the scan.
struct ScanResult {
  std::uint16_t records = 0;   // below the header's count when the file ends early
  std::uint32_t usedSize = 0;  // the header and the whole records, in bytes
};

/// Where the scan hands each whole record, in file order.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual Outcome take(std::uint16_t index, const AreaRecord& record,
                       const std::uint8_t* bytes) = 0;
};

/// The purge (purge.cpp): set up by setUpPurge, fed by the scan, finished by
/// finishPurge. It builds the new header from the one read, its tags zeroed as
/// records are dropped.
class PurgeSink : public RecordSink {
 public:
  Outcome take(std::uint16_t index, const AreaRecord& record, const std::uint8_t* bytes) override;

  RunContext* ctx = nullptr;
  DupeHeader header;
  RecordWriter writer;      // the kept records, into the output
  std::uint16_t taken = 0;  // the records it was fed
  std::int16_t purged = 0;
  std::vector<bool> named;  // for each delete word, in order: whether it named an area
};

/// The purge's tally (finishPurge): the new file's count and length.
struct PurgeTally {
  std::int16_t purged = 0;
  std::uint16_t kept = 0;
  std::uint32_t outputSize = 0;  // the header and the kept records, in bytes
};

/// The file now in the dupe file's place (swapInPurgeOutput).
struct SwapResult {
  std::uint16_t areaCount = 0;
  // What the directory says it holds; none in a dry run, or where it can't be
  // asked: then it is the copy's computed size.
  std::optional<std::uint32_t> directorySize;
};

/// The three sizes the run compares, in bytes.
struct Sizes {
  std::uint32_t computed = 0;   // what the header implies: its size plus its records'
  std::uint32_t directory = 0;  // what the directory says the file holds
  std::uint32_t used = 0;       // the header plus the whole records read
};
/// The sizes, settled here alone: of the file as found (`scan` and `swap`
/// null: as its header says, before a record is read), as scanned, or once the
/// purge's copy is in its place.
Sizes sizesOf(const HeldFile& dupe, const DupeHeader& header, const ScanResult* scan,
              const SwapResult* swap);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_FACTS_H_
