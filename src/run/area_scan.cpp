// Area scan: reads the records once, front to back, one at a time, counting the
// bytes of the whole records found (the used size). When the file ends before the
// header's area count does, the count is lowered to the records found and the
// header is rewritten in place, or left alone if the file can't be written.
#include "run/run_context.h"

namespace didurivu {

namespace {

// Puts the lowered count into the dupe file's own header, checked through to the
// disk. A file that can't be opened for writing is quietly left as it is.
Outcome rewriteHeaderInPlace(RunContext& ctx) {
  platform::FileHandle file;
  if (!platform::openFile(ctx.options.dupeName, platform::OpenMode::update, &file).ok()) {
    return GO_ON;
  }
  encodeHeader(ctx.header, ctx.headerBytes.get());
  if (!platform::writeAllAt(file, ctx.headerBytes.get(), HEADER_SIZE, 0).ok() ||
      !platform::syncFile(file).ok() || !file.close().ok()) {
    return failRun("error rewriting updated header record");
  }
  return GO_ON;
}

// Record `index` is not all there: the records before it are all the file has.
Outcome recover(RunContext& ctx, std::uint16_t index) {
  say("\nbad news! read of record %d failed after reading %lu bytes\n", index,
      static_cast<unsigned long>(ctx.usedSize));
  say("Let's just assume the header count was off and correct it.\n");
  ctx.dupe.file.close();
  ctx.header.areaCount = index;
  ctx.computedSize = computedFileSize(ctx.header);
  return rewriteHeaderInPlace(ctx);
}

}  // namespace

Outcome prepareScan(RunContext& ctx) {
  ctx.usedSize = static_cast<std::uint32_t>(HEADER_SIZE);
  std::size_t size = ctx.header.recordSize;
  ctx.recordBytes = platform::allocatePageAligned(size);
  ctx.dupe.buffer = platform::allocatePageAligned(STREAM_BUFFER_SIZE);
  if (!ctx.recordBytes || !ctx.dupe.buffer) {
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
    if (readRecord(ctx.dupe, ctx.recordBytes.get(), size, &status) != RecordRead::whole) {
      if (Outcome recovered = recover(ctx, i); recovered.ends) return recovered;
      break;
    }
    ctx.usedSize += size;
    decodeAreaRecord(ctx.recordBytes.get(), &record);
    if (opt.list && !opt.purge) {
      say("%4d %2.4X %-45s #recs:%-5d next:%-5d\n", i, ctx.header.tags[i], record.name,
          record.recs, record.next);
    }
    if (opt.purge) {
      if (Outcome step = purgeRecord(ctx, i, record, ctx.recordBytes.get()); step.ends) {
        return step;
      }
    }
    if (!opt.list) say(".");
  }
  if (!opt.list) say("\n");
  ctx.dupe.file.close();
  return GO_ON;
}

}  // namespace didurivu
