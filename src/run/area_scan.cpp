// Area scan: reads the records once, front to back, one at a time, counting the
// whole records found and their bytes (the used size), and hands each to the
// sink where there is one (the purge). When the file ends before the header's
// area count does, the count is lowered to the records found and rewritten in
// place, or left alone if the file can't be written; a read error is no end of
// the file and ends the run, as does a rewrite that fails or, outside a purge,
// a backup that is a second name of the file.
#include <cstring>

#include "platform/file.h"
#include "report/report.h"
#include "run/facts.h"
#include "run/held_file.h"
#include "run/names.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

// Puts the lowered count into the dupe file's own header, checked through to the
// disk, and reports it done. Only the count changes: every other byte is written
// back as it was read, whatever this run has in mind for the tags. A file that
// this run may not write keeps its header, and the run goes on.
Outcome rewriteHeaderInPlace(RunContext& ctx, const HeaderRead& read, std::uint16_t count) {
  const std::string& name = ctx.options.dupeName;
  if (Outcome settled = ctx.replacement.settleDeadSwap(ctx.options.purge); settled.ends) {
    return settled;
  }
  std::uint8_t bytes[HEADER_SIZE];
  std::memcpy(bytes, read.bytes, HEADER_SIZE);
  writeLittle16(bytes + AREA_COUNT_OFFSET, count);
  // The bytes are read again under the write lease, right before the change.
  if (Outcome ready = ctx.dupe.readyToChange(Reread::no); ready.ends) return ready;
  platform::Status status;
  HeaderRewrite rewrite(bytes);
  if (Outcome held = ctx.dupe.holdForChangeInPlace(&status, &rewrite); held.ends) return held;
  if (!status.ok()) {
    // A file the system won't let this run write (read-only) keeps its header and
    // the run goes on; any other failure to open it is a failed rewrite.
    if (!status.deniesAccess()) return meet(ctx.report, Problem::headerRewriteFailed, status);
    return meet(ctx.report, Problem::headerNotCorrected, status, {name});
  }
  const platform::FileHandle& file = ctx.dupe.file();
  status = platform::writeAllAt(file, bytes, HEADER_SIZE, 0);
  if (status.ok()) status = platform::syncFile(file);
  // The state remembered once the update handle is closed: some systems date a
  // write only then.
  if (status.ok()) {
    if (Outcome ended = ctx.dupe.endChangeInPlace(&status, &rewrite); ended.ends) return ended;
  }
  if (!status.ok()) return meet(ctx.report, Problem::headerRewriteFailed, status);
  ctx.report.changed({Change::countCorrected, false, name, "", read.header.areaCount, count});
  return GO_ON;
}

// Record `index` is not all there: the records before it are all the file has.
Outcome recover(RunContext& ctx, const HeaderRead& read, std::uint16_t index,
                std::uint32_t usedSize) {
  ctx.report.recordMissing(index, usedSize);
  // A purge makes a new backup of the file as it is; no other run may change
  // a backup with it.
  if (!ctx.options.purge) {
    if (Outcome second = ctx.dupe.confirmBackupIsNoSecondName(); second.ends) return second;
  }
  if (!ctx.options.dryRun) return rewriteHeaderInPlace(ctx, read, index);
  // As the real repair would, which settles what dead runs left first.
  if (Outcome interrupted = ctx.replacement.confirmNoInterruptedRestore(); interrupted.ends) {
    return interrupted;
  }
  ctx.report.changed(
      {Change::countCorrected, true, ctx.options.dupeName, "", read.header.areaCount, index});
  return GO_ON;
}

// Whether a change may follow the scan, before which the bytes it read are read
// again: a purge, a truncation, or the repair of a header that promised more
// records than the file held when opened. A file that ends early all the same
// has changed since, and the check before the repair says so.
bool changeMayFollow(const RunContext& ctx, const DupeHeader& header) {
  const Options& options = ctx.options;
  if (options.dryRun) return false;
  return options.purge || options.truncate || ctx.dupe.expected().size < computedFileSize(header);
}

}  // namespace

Outcome scanRecords(RunContext& ctx, const HeaderRead& read, RecordSink* sink, ScanResult* scan) {
  const DupeHeader& header = read.header;
  const std::uint16_t size = header.recordSize;
  HeldFile& dupe = ctx.dupe;
  scan->usedSize = static_cast<std::uint32_t>(HEADER_SIZE);
  dupe.noteHeader(read.bytes, changeMayFollow(ctx, header));
  RecordReader reader;
  if (!reader.open(dupe.file(), HEADER_SIZE)) {
    return meet(ctx.report, Problem::noMemoryForReadBuffer, {RecordReader::BUFFER_SIZE});
  }
  AreaRecord record;
  std::uint16_t& i = scan->records;
  for (i = 0; i < header.areaCount; ++i) {
    platform::Status status;
    const std::uint8_t* bytes = nullptr;
    const RecordRead got = reader.next(size, &bytes, &status);
    if (got == RecordRead::failed) {
      return meet(ctx.report, Problem::readFailed, status, {ctx.options.dupeName});
    }
    if (got == RecordRead::missing) {
      if (Outcome recovered = recover(ctx, read, i, scan->usedSize); recovered.ends) {
        return recovered;
      }
      break;
    }
    scan->usedSize += size;
    dupe.noteRecords(bytes, size);
    decodeAreaRecord(bytes, &record);
    ctx.report.recordRead(i, header.tags[i], record);
    if (sink != nullptr) {
      if (Outcome step = sink->take(i, record, bytes); step.ends) return step;
    }
    ctx.report.recordDone(i);
  }
  const Sizes sizes = sizesOf(dupe, header, scan, nullptr);
  ctx.report.scanEnded(sizes.computed, sizes.directory, sizes.used);
  return GO_ON;
}

}  // namespace didurivu
