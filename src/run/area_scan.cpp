// Area scan: reads the records once, front to back, one at a time, counting the
// bytes of the whole records found (the used size). When the file ends before the
// header's area count does, the count is lowered to the records found and the
// header is rewritten in place, or left alone if the file can't be written.
#include "run/run_context.h"

namespace didurivu {

namespace {

// Puts the lowered count into the dupe file's own header, checked through to the
// disk. A file that can't be opened for writing is quietly left as it is.
void rewriteHeaderInPlace(RunContext& ctx) {
  platform::FileHandle file = platform::openFile(ctx.dupeName, platform::OpenMode::update);
  if (!file.isOpen()) return;
  encodeHeader(ctx.header, ctx.headerBytes.get());
  if (!platform::writeAllAt(file, ctx.headerBytes.get(), HEADER_SIZE, 0) ||
      !platform::syncFile(file) || !file.close()) {
    abortPurge(ctx, "error rewriting updated header record");
  }
}

void recover(RunContext& ctx) {
  say(ctx, "\nbad news! read of record %d failed after reading %lu bytes\n", ctx.recordIndex,
      static_cast<unsigned long>(ctx.usedSize));
  say(ctx, "Let's just assume the header count was off and correct it.\n");
  ctx.dupe.file.close();
  ctx.header.areaCount = ctx.recordIndex;
  ctx.computedSize = computedFileSize(ctx.header);
  rewriteHeaderInPlace(ctx);
}

}  // namespace

void prepareScan(RunContext& ctx) {
  ctx.usedSize = static_cast<std::uint32_t>(HEADER_SIZE);
  std::size_t size = ctx.header.recordSize;
  ctx.recordBytes = platform::allocatePageAligned(size);
  ctx.dupe.buffer = platform::allocatePageAligned(STREAM_BUFFER_SIZE);
  if (!ctx.recordBytes || !ctx.dupe.buffer) {
    say(ctx, "unable to get memory (%lu bytes) for area record read buffer.\n",
        static_cast<unsigned long>(size));
    endRun(1);
  }
}

void scanRecords(RunContext& ctx) {
  const std::uint16_t size = ctx.header.recordSize;
  // The recovery lowers the area count, which ends the loop.
  for (ctx.recordIndex = 0; ctx.recordIndex < ctx.header.areaCount; ++ctx.recordIndex) {
    if (!readRecord(ctx.dupe, ctx.recordBytes.get(), size)) {
      recover(ctx);
      break;
    }
    ctx.usedSize += size;
    decodeAreaRecord(ctx.recordBytes.get(), &ctx.record);
    if (ctx.list && !ctx.purge) {
      say(ctx, "%4d %2.4X %-45s #recs:%-5d next:%-5d\n", ctx.recordIndex,
          ctx.header.tags[ctx.recordIndex], ctx.record.name, ctx.record.recs, ctx.record.next);
    }
    if (ctx.purge) purgeRecord(ctx);
    if (!ctx.list) say(ctx, ".");
  }
  if (!ctx.list) say(ctx, "\n");
  ctx.dupe.file.close();
}

}  // namespace didurivu
