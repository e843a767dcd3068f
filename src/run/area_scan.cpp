// Area scan: reads the records once, front to back, one at a time, counting the
// bytes of the whole records found (the used size). When the file ends before the
// header's area count does, the count is lowered to the records found and
// rewritten in place, or left alone if the file can't be written; a read error
// is no end of the file and ends the run, as does a rewrite that fails.
#include <cstring>

#include "platform/file_system.h"
#include "report/report.h"
#include "run/guards.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

// Puts the lowered count into the dupe file's own header, checked through to the
// disk, and reports it done. Only the count changes: every other byte is written
// back as it was read, whatever this run has in mind for the tags. A file that
// this run may not write keeps its header, and the run goes on.
Outcome rewriteHeaderInPlace(RunContext& ctx, std::uint16_t from, std::uint16_t count) {
  const std::string& name = ctx.options.dupeName;
  if (Outcome removed = removeDeadBackupLink(ctx); removed.ends) return removed;
  if (Outcome ready = readyToChange(ctx, Reread::ifTimesAreCoarse); ready.ends) return ready;
  platform::FileHandle file;
  platform::Status status;
  if (Outcome changed = reopenForUpdate(ctx, &file, &status); changed.ends) return changed;
  if (!status.ok()) {
    sayReason(status);
    // A file the system won't let this run write (read-only) keeps its header and
    // the run goes on; any other failure to open it is a failed rewrite.
    if (!status.deniesAccess()) return failRun(ctx, "error rewriting updated header record");
    ctx.report.say("can't open file (%s) for update. header not corrected.\n",
                   ctx.report.name(name).c_str());
    return GO_ON;
  }
  writeLittle16(ctx.headerBytes + AREA_COUNT_OFFSET, count);
  status = platform::writeAllAt(file, ctx.headerBytes, HEADER_SIZE, 0);
  if (status.ok()) status = platform::syncFile(file);
  if (status.ok()) status = file.close();
  // Asked through the handle the run keeps open: some systems date a write only
  // when its handle is closed.
  if (status.ok()) status = rememberState(ctx);
  if (!status.ok()) return failRun(ctx, status, "error rewriting updated header record");
  std::memcpy(ctx.headerOnDisk, ctx.headerBytes, HEADER_SIZE);
  ctx.report.changed({Change::countCorrected, false, name, "", from, count});
  return GO_ON;
}

// Record `index` is not all there: the records before it are all the file has.
Outcome recover(RunContext& ctx, std::uint16_t index) {
  ctx.report.recordMissing(index, ctx.usedSize);
  const std::uint16_t count = ctx.header.areaCount;
  ctx.header.areaCount = index;
  ctx.computedSize = computedFileSize(ctx.header);
  if (!ctx.options.dryRun) return rewriteHeaderInPlace(ctx, count, index);
  ctx.report.changed({Change::countCorrected, true, ctx.options.dupeName, "", count, index});
  return GO_ON;
}

}  // namespace

Outcome scanRecords(RunContext& ctx) {
  const Options& opt = ctx.options;
  const std::uint16_t size = ctx.header.recordSize;
  ctx.usedSize = static_cast<std::uint32_t>(HEADER_SIZE);
  RecordReader reader;
  if (!reader.open(ctx.dupe, HEADER_SIZE)) {
    ctx.report.say("unable to get memory (%lu bytes) for area record read buffer.\n",
                   static_cast<unsigned long>(RecordReader::BUFFER_SIZE));
    return endRun(EXIT_ERROR);
  }
  AreaRecord record;
  // The recovery lowers the area count, which ends the loop.
  for (std::uint16_t i = 0; i < ctx.header.areaCount; ++i) {
    platform::Status status;
    const std::uint8_t* bytes = nullptr;
    RecordRead read = reader.next(size, &bytes, &status);
    if (read == RecordRead::failed) {
      return failRun(ctx, status,
                     "error reading file (" + ctx.report.name(opt.dupeName) + "). no action.");
    }
    if (read == RecordRead::missing) {
      if (Outcome recovered = recover(ctx, i); recovered.ends) return recovered;
      break;
    }
    ctx.usedSize += size;
    if (ctx.timesAreCoarse) ctx.records.add(bytes, size);
    decodeAreaRecord(bytes, &record);
    ctx.report.recordRead(i, ctx.header.tags[i], record);
    if (opt.purge) {
      if (Outcome step = purgeRecord(ctx, i, record, bytes); step.ends) return step;
    }
    ctx.report.recordDone(i);
  }
  ctx.report.scanEnded(ctx.computedSize, ctx.directorySize, ctx.usedSize);
  return GO_ON;
}

}  // namespace didurivu
