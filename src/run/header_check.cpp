// Header check: reads and reports the dupe file's header, and stops before any
// record is read when it can't be read, the version is foreign, the header is
// damaged (limits the format can't hold), or a truncate-only run has nothing to
// cut. When it lets the run go on, the dupe file is open for reading just behind
// the header.
#include <cstring>

#include "platform/file_system.h"
#include "report/report.h"
#include "run/guards.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

// A header whose fields would take the run outside the area table or a record.
Outcome rejectDamagedHeader(RunContext& ctx) {
  const DupeHeader& h = ctx.header;
  if (h.areaCount > MAX_AREAS) {
    ctx.report.say("\narea count %u is above the maximum of %d. damaged header, no action.\n",
                   h.areaCount, MAX_AREAS);
    return endRun(EXIT_ERROR);
  }
  // A record size of 0 would read as a file without records and be "repaired" into one.
  if (h.areaCount > 0 && h.recordSize < MIN_RECORD_SIZE) {
    ctx.report.say("\narea record size %u is below the minimum of %u. damaged header, no action.\n",
                   h.recordSize, static_cast<unsigned>(MIN_RECORD_SIZE));
    return endRun(EXIT_ERROR);
  }
  return GO_ON;
}

}  // namespace

Outcome checkHeader(RunContext& ctx) {
  const std::string& name = ctx.options.dupeName;
  platform::ReadResult read = platform::readUpTo(ctx.dupe, ctx.headerBytes, HEADER_SIZE);
  if (!read.status.ok()) {
    return failRun(ctx, read.status,
                   "error reading file (" + ctx.report.name(name) + "). no action.");
  }
  // Cut since it was looked up.
  if (read.bytes < HEADER_SIZE) return shorterThanItsHeader(ctx, read.bytes);
  std::memcpy(ctx.headerOnDisk, ctx.headerBytes, HEADER_SIZE);
  decodeHeader(ctx.headerBytes, &ctx.header);
  ctx.computedSize = computedFileSize(ctx.header);
  ctx.report.header(ctx.header, ctx.computedSize, ctx.directorySize);

  if (ctx.header.version != DB_VERSION) {
    ctx.report.say("\nversion %u database cannot be processed. %d expected.\n", ctx.header.version,
                   DB_VERSION);
    return endRun(EXIT_ERROR);
  }
  if (Outcome damaged = rejectDamagedHeader(ctx); damaged.ends) return damaged;
  if (ctx.options.truncate && !ctx.options.list && ctx.computedSize == ctx.directorySize) {
    ctx.report.say("\ncomputed and actual sizes match. verify/truncate bypassed.\n");
    return endRun(EXIT_OK);
  }
  return GO_ON;
}

}  // namespace didurivu
