// Area scan: reads the records once, front to back, one at a time, counting the
// bytes of the whole records found (the used size). When the file ends before the
// header's area count does, the count is lowered to the records found and
// rewritten in place, or left alone if the file can't be written; a read error
// is no end of the file and ends the run.
#include "run/run_context.h"

namespace didurivu {

namespace {

// Puts the lowered count into the dupe file's own header, checked through to the
// disk. Only the count changes: every other byte is written back as it was read,
// whatever this run has in mind for the tags.
Outcome rewriteHeaderInPlace(RunContext& ctx, std::uint16_t count) {
  const std::string& name = ctx.options.dupeName;
  platform::FileHandle file;
  platform::Status status = platform::openFile(name, platform::OpenMode::update, &file);
  if (!status.ok()) {
    sayReason(name, status);
    // A file the system won't let this run write (read-only) keeps its header and
    // the run goes on; any other failure to open it is a failed rewrite.
    if (!status.deniesAccess()) return failRun("error rewriting updated header record");
    say("can't open file (%s) for update. header not corrected.\n", shown(name).c_str());
    return GO_ON;
  }
  if (Outcome changed = confirmUnchanged(ctx, file); changed.ends) return changed;
  writeLittle16(ctx.headerBytes.get() + AREA_COUNT_OFFSET, count);
  status = platform::writeAllAt(file, ctx.headerBytes.get(), HEADER_SIZE, 0);
  if (status.ok()) status = platform::syncFile(file);
  if (status.ok()) status = file.close();
  // Asked through the handle the run keeps open: some systems date a write only
  // when its handle is closed.
  if (status.ok()) status = rememberState(ctx);
  if (!status.ok()) {
    sayReason(name, status);
    return failRun("error rewriting updated header record");
  }
  return GO_ON;
}

// Record `index` is not all there: the records before it are all the file has.
Outcome recover(RunContext& ctx, std::uint16_t index) {
  say("\nbad news! read of record %d failed after reading %lu bytes\n", index,
      static_cast<unsigned long>(ctx.usedSize));
  say("Let's just assume the header count was off and correct it.\n");
  ctx.header.areaCount = index;
  ctx.computedSize = computedFileSize(ctx.header);
  if (ctx.options.dryRun) {
    say("dry run: header not rewritten.\n");
    return GO_ON;
  }
  return rewriteHeaderInPlace(ctx, index);
}

}  // namespace

Outcome prepareScan(RunContext& ctx) {
  ctx.usedSize = static_cast<std::uint32_t>(HEADER_SIZE);
  std::size_t size = ctx.header.recordSize;
  // Records are read in place in the read buffer, which holds several of the largest.
  ctx.dupe.buffer = platform::allocatePageAligned(READ_BUFFER_SIZE + PAGE_SIZE);
  ctx.dupe.offset = HEADER_SIZE;
  if (!ctx.dupe.buffer) {
    say("unable to get memory (%lu bytes) for area record read buffer.\n",
        static_cast<unsigned long>(size));
    return endRun(1);
  }
  return GO_ON;
}

Outcome scanRecords(RunContext& ctx) {
  const Options& opt = ctx.options;
  const std::uint16_t size = ctx.header.recordSize;
  AreaRecord record;
  // The recovery lowers the area count, which ends the loop.
  for (std::uint16_t i = 0; i < ctx.header.areaCount; ++i) {
    platform::Status status;
    const std::uint8_t* bytes = nullptr;
    RecordRead read = readRecord(ctx.dupe, size, &bytes, &status);
    if (read == RecordRead::failed) {
      sayReason(opt.dupeName, status);
      return failRun("error reading file (" + shown(opt.dupeName) + "). no action.");
    }
    if (read == RecordRead::missing) {
      if (Outcome recovered = recover(ctx, i); recovered.ends) return recovered;
      break;
    }
    ctx.usedSize += size;
    decodeAreaRecord(bytes, &record);
    if (opt.list && !opt.purge) {
      say("%4d %2.4X %-45s #recs:%-5d next:%-5d\n", i, ctx.header.tags[i],
          shown(record.name).c_str(), record.recs, record.next);
    }
    if (opt.purge) {
      if (Outcome step = purgeRecord(ctx, i, record, bytes); step.ends) {
        return step;
      }
    }
    if (!opt.list) say(".");
  }
  if (!opt.list) say("\n");
  return GO_ON;
}

}  // namespace didurivu
