// Header check: finds the dupe file, reads and reports its header, and stops
// before any record is read when the version is foreign, the header is damaged
// (limits the format can't hold), or a truncate-only run has nothing to cut.
// On return the dupe file is open for reading just behind the header.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "run/run_context.h"

namespace didurivu {

namespace {

constexpr std::uint64_t MAX_TRACKED_SIZE = UINT32_MAX;

// A header whose fields would take the run outside the area table or a record.
void rejectDamagedHeader(const RunContext& ctx) {
  const DupeHeader& h = ctx.header;
  if (h.areaCount > MAX_AREAS) {
    say(ctx, "\narea count %u is above the maximum of %d. damaged header, no action.\n",
        h.areaCount, MAX_AREAS);
    endRun(1);
  }
  if (h.areaCount > 0 && h.recordSize > 0 && h.recordSize < MIN_RECORD_SIZE) {
    say(ctx, "\narea record size %u is below the minimum of %u. damaged header, no action.\n",
        h.recordSize, static_cast<unsigned>(MIN_RECORD_SIZE));
    endRun(1);
  }
}

}  // namespace

void checkHeader(RunContext& ctx) {
  std::uint64_t size = 0;
  if (!platform::findRegularFile(ctx.dupeName, &size)) {
    say(ctx, "bad find status for file (%s)\n", ctx.dupeName.c_str());
    endRun(1);
  }
  // No intact dupe file reaches 4 GiB; a size that wide would wrap if kept in 32 bits.
  if (size > MAX_TRACKED_SIZE) {
    say(ctx, "file (%s) is %" PRIu64 " bytes, too large for a dupe file. no action.\n",
        ctx.dupeName.c_str(), size);
    endRun(1);
  }
  ctx.directorySize = static_cast<std::uint32_t>(size);

  ctx.headerBytes.reset(new (std::nothrow) std::uint8_t[HEADER_SIZE]);
  if (!ctx.headerBytes) {
    say(ctx, "unable to get memory (%lu bytes) for file header read buffer.\n",
        static_cast<unsigned long>(HEADER_SIZE));
    endRun(1);
  }

  ctx.dupe.file = platform::openFile(ctx.dupeName, platform::OpenMode::read);
  if (!ctx.dupe.file.isOpen()) {
    say(ctx, "can't open file (%s)\n", ctx.dupeName.c_str());
    endRun(1);
  }
  // A file shorter than the header leaves the rest of it zero, never undefined.
  std::memset(ctx.headerBytes.get(), 0, HEADER_SIZE);
  platform::readUpTo(ctx.dupe.file, ctx.headerBytes.get(), HEADER_SIZE);
  decodeHeader(ctx.headerBytes.get(), &ctx.header);
  ctx.computedSize = computedFileSize(ctx.header);

  say(ctx, "version ................. %u\n", ctx.header.version);
  say(ctx, "configured header size .. %u\n", static_cast<unsigned>(HEADER_SIZE));
  say(ctx, "area record size ........ %u\n", ctx.header.recordSize);
  say(ctx, "configured max areas .... %d\n", MAX_AREAS);
  say(ctx, "area count .............. %u\n", ctx.header.areaCount);
  say(ctx, "\n");
  say(ctx, "computed file size ...... %lu\n", static_cast<unsigned long>(ctx.computedSize));
  say(ctx, "directory file size ..... %lu\n", static_cast<unsigned long>(ctx.directorySize));
  say(ctx, "\n");

  if (ctx.header.version != DB_VERSION) {
    say(ctx, "\nversion %u database cannot be processed. %d expected.\n", ctx.header.version,
        DB_VERSION);
    endRun(1);
  }
  rejectDamagedHeader(ctx);
  if (ctx.truncate && !ctx.list && ctx.computedSize == ctx.directorySize) {
    say(ctx, "\ncomputed and actual sizes match. verify/truncate bypassed.\n");
    endRun(0);
  }
}

}  // namespace didurivu
