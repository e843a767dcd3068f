// The one maintenance run over one dupe file: the state that every phase reads
// and updates, and the phases themselves, called by the driver in this order:
//   checkHeader, prepareScan, [setUpPurge], scanRecords, [finishPurge], reconcileSizes.
// Every phase either returns to the driver or ends the run through endRun.
#ifndef DIDURIVU_RUN_RUN_CONTEXT_H_
#define DIDURIVU_RUN_RUN_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/dupe_format.h"
#include "platform/file_system.h"

namespace didurivu {

inline constexpr std::size_t MAX_DELETE_NAMES = 64;
/// Large enough for sequential transfers, small enough that memory stays flat.
inline constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{128} * 1024;
/// Records this large are read without the stream buffer, which would only add a
/// copy; smaller ones would cost a system call each.
inline constexpr std::size_t DIRECT_READ_SIZE = STREAM_BUFFER_SIZE / 4;
/// The purge output goes out in chunks of this size, aligned in the file: a file
/// written in odd-sized pieces takes far longer to sync.
inline constexpr std::size_t PURGE_BUFFER_SIZE = std::size_t{1024} * 1024;

/// Reads the dupe file front to back in large transfers, one record at a time.
struct RecordReader {
  platform::FileHandle file;
  platform::PageBuffer buffer;
  std::size_t filled = 0;
  std::size_t used = 0;
};

/// Appends kept records to the purge output in aligned chunks.
struct RecordWriter {
  platform::FileHandle file;
  platform::PageBuffer buffer;
  std::uint64_t offset = 0;  // where in the file the buffered bytes go
  std::size_t pending = 0;
};

struct RunContext {
  std::string dupeName;
  bool list = false;
  bool truncate = false;
  bool purge = false;
  std::vector<std::string> deleteNames;

  bool consoleOutput = false;  // flush after every message

  DupeHeader header;
  std::unique_ptr<std::uint8_t[]> headerBytes;  // the header buffer as read or to write
  platform::PageBuffer recordBytes;             // one area record
  AreaRecord record;                            // its interpreted fields
  std::uint16_t recordIndex = 0;

  RecordReader dupe;
  RecordWriter purgeOutput;
  bool purgeOutputCreated = false;
  std::string backupName;
  std::string purgeOutputName;
  std::int16_t purgedCount = 0;

  std::uint32_t computedSize = 0;
  std::uint32_t directorySize = 0;
  std::uint32_t usedSize = 0;

  platform::FileHandle truncationHandle;
};

/// Reads the next `size` bytes; false unless all of them were there.
bool readRecord(RecordReader& reader, std::uint8_t* record, std::size_t size);

/// Queues `size` bytes for the purge output; false if a write failed.
bool appendRecord(RecordWriter& writer, const std::uint8_t* record, std::size_t size);
/// Writes what is queued; false if a write failed.
bool flushRecords(RecordWriter& writer);

/// Runs the whole maintenance for the argument vector; never returns.
[[noreturn]] void runMaintenance(int argc, char** argv);

/// Fills the options and the delete list; false if the words make no valid run.
bool parseCommandLine(int argc, char** argv, RunContext& ctx);
void printUsage(RunContext& ctx);

void checkHeader(RunContext& ctx);
void prepareScan(RunContext& ctx);
void scanRecords(RunContext& ctx);
void setUpPurge(RunContext& ctx);
void purgeRecord(RunContext& ctx);
void finishPurge(RunContext& ctx);
[[noreturn]] void reconcileSizes(RunContext& ctx);

/// printf to standard output, flushed at once when it is a console.
[[gnu::format(printf, 2, 3)]] void say(const RunContext& ctx, const char* format, ...);
/// Ends the process with `status`, standard output flushed. Defined apart from
/// the rest of the run so that an in-process harness can end a run its own way.
[[noreturn]] void endRun(int status);
/// Reports a failed write, removes the purge output file and ends with status 1.
[[noreturn]] void abortPurge(RunContext& ctx, const char* message);

std::string lowerCased(const std::string& text);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_RUN_CONTEXT_H_
