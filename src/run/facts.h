// The facts the phases hand over: each is given by one phase, and the driver
// (run.cpp) passes it to the phases that take it.
#ifndef DIDURIVU_RUN_FACTS_H_
#define DIDURIVU_RUN_FACTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/dupe_format.h"
#include "platform/status.h"
#include "report/report.h"
#include "run/held_file.h"
#include "run/outcome.h"
#include "run/record_io.h"
#include "run/replacement.h"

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
  /// Record `index`, decoded, and its `bytes` as read; ends the run where it
  /// can't take it.
  virtual Outcome take(std::uint16_t index, const AreaRecord& record,
                       const std::uint8_t* bytes) = 0;
};

/// The purge's tally (finishPurge): the new file's count and length.
struct PurgeTally {
  std::int16_t purged = 0;
  std::uint16_t kept = 0;
  std::uint32_t outputSize = 0;  // the header and the kept records, in bytes
};

/// The purge (purge.cpp): built by setUpPurge, fed by the scan, finished by
/// finishPurge. It builds the new header from the one read, its tags zeroed as
/// records are dropped, and writes the kept records to the output.
class PurgeSink : public RecordSink {
 public:
  /// A purge of the records under `header`, marking those that the delete
  /// `words` name and telling `report` of each, the kept ones written through
  /// `writer` (open on the output) unless it is a `dryRun`. `words` and
  /// `report` must outlive it.
  PurgeSink(const DupeHeader& header, const std::vector<std::string>& words, bool dryRun,
            Report& report, RecordWriter writer);

  Outcome take(std::uint16_t index, const AreaRecord& record, const std::uint8_t* bytes) override;
  /// Once the scan is over, what every word named is known: each one that
  /// named no area, as often as it was given.
  std::vector<std::string> unmatched() const;
  /// The new file's count and length, of the records it was fed.
  PurgeTally tally() const;
  /// The new file's header: the kept records' tags compacted to the front.
  DupeHeader newHeader() const;
  /// Writes the kept records still queued.
  platform::Status flush() { return writer_.flush(); }

 private:
  DupeHeader header_;
  const std::vector<std::string>& words_;
  bool dryRun_;
  Report& report_;
  RecordWriter writer_;      // the kept records, into the output
  std::uint16_t taken_ = 0;  // the records it was fed
  std::int16_t purged_ = 0;
  std::vector<bool> named_;  // for each delete word, in order: whether it named an area
};

/// The file now in the dupe file's place (swapInPurgeOutput).
struct SwapResult {
  std::uint16_t areaCount = 0;
  // What the directory says it holds; none in a dry run, or where it can't be
  // asked: then it is the copy's computed size.
  std::optional<std::uint32_t> directorySize;
};

/// What a purge gives, where the run purges: its sink (setUpPurge), its tally
/// (finishPurge) and the file it put in the dupe file's place (swapInPurgeOutput).
struct PurgeFacts {
  explicit PurgeFacts(PurgeSink&& fed) : sink(std::move(fed)) {}
  PurgeSink sink;
  PurgeTally tally;
  SwapResult swap;
};

/// What a restore finds and does (restore.cpp): whether there is a file under
/// the dupe file's name (findFileToRestore), what a dead restore left
/// (settleBeforeRestore), the backup's header (checkHeaderOf) and how far the
/// change got (restoreBackup).
struct RestoreFacts {
  bool dupeFound = false;
  DeadRestore dead = DeadRestore::none;
  HeaderRead read;
  SwapSteps steps;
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
