// Header check: finds the dupe file, opens and locks it, reads and reports its
// header, and stops before any record is read when the version is foreign, the
// header is damaged (limits the format can't hold), or a truncate-only run has
// nothing to cut. When it lets the run go on, the dupe file is open for reading
// just behind the header.
#include <cinttypes>
#include <cstring>
#include <new>

#include "run/run_context.h"

namespace didurivu {

namespace {

constexpr std::uint64_t MAX_TRACKED_SIZE = UINT32_MAX;

// A header whose fields would take the run outside the area table or a record.
Outcome rejectDamagedHeader(const DupeHeader& h) {
  if (h.areaCount > MAX_AREAS) {
    say("\narea count %u is above the maximum of %d. damaged header, no action.\n", h.areaCount,
        MAX_AREAS);
    return endRun(1);
  }
  // A record size of 0 would read as a file without records and be "repaired" into one.
  if (h.areaCount > 0 && h.recordSize < MIN_RECORD_SIZE) {
    say("\narea record size %u is below the minimum of %u. damaged header, no action.\n",
        h.recordSize, static_cast<unsigned>(MIN_RECORD_SIZE));
    return endRun(1);
  }
  return GO_ON;
}

void reportHeader(const RunContext& ctx) {
  say("version ................. %u\n", ctx.header.version);
  say("configured header size .. %u\n", static_cast<unsigned>(HEADER_SIZE));
  say("area record size ........ %u\n", ctx.header.recordSize);
  say("configured max areas .... %d\n", MAX_AREAS);
  say("area count .............. %u\n", ctx.header.areaCount);
  say("\n");
  say("computed file size ...... %lu\n", static_cast<unsigned long>(ctx.computedSize));
  say("directory file size ..... %lu\n", static_cast<unsigned long>(ctx.directorySize));
  say("\n");
}

}  // namespace

Outcome checkHeader(RunContext& ctx) {
  const std::string& name = ctx.options.dupeName;
  platform::Lookup lookup = platform::findRegularFile(name);
  if (!lookup.found) {
    say("bad find status for file (%s)\n", shown(name).c_str());
    if (!lookup.status.ok()) sayReason(name, lookup.status);
    return endRun(1);
  }
  // No intact dupe file reaches 4 GiB; a size that wide would wrap if kept in 32 bits.
  if (lookup.size > MAX_TRACKED_SIZE) {
    say("file (%s) is %" PRIu64 " bytes, too large for a dupe file. no action.\n",
        shown(name).c_str(), lookup.size);
    return endRun(1);
  }
  ctx.directorySize = static_cast<std::uint32_t>(lookup.size);

  ctx.headerBytes.reset(new (std::nothrow) std::uint8_t[HEADER_SIZE]);
  if (!ctx.headerBytes) {
    say("unable to get memory (%lu bytes) for file header read buffer.\n",
        static_cast<unsigned long>(HEADER_SIZE));
    return endRun(1);
  }

  if (Outcome opened = openDupeFile(ctx); opened.ends) return opened;
  // A file shorter than the header leaves the rest of it zero, never undefined.
  std::memset(ctx.headerBytes.get(), 0, HEADER_SIZE);
  platform::ReadResult read = platform::readUpTo(ctx.dupe.file, ctx.headerBytes.get(), HEADER_SIZE);
  if (!read.status.ok()) {
    sayReason(name, read.status);
    return failRun("error reading file (" + shown(name) + "). no action.");
  }
  decodeHeader(ctx.headerBytes.get(), &ctx.header);
  ctx.computedSize = computedFileSize(ctx.header);
  reportHeader(ctx);

  if (ctx.header.version != DB_VERSION) {
    say("\nversion %u database cannot be processed. %d expected.\n", ctx.header.version,
        DB_VERSION);
    return endRun(1);
  }
  if (Outcome damaged = rejectDamagedHeader(ctx.header); damaged.ends) return damaged;
  if (ctx.options.truncate && !ctx.options.list && ctx.computedSize == ctx.directorySize) {
    say("\ncomputed and actual sizes match. verify/truncate bypassed.\n");
    return endRun(0);
  }
  return GO_ON;
}

}  // namespace didurivu
