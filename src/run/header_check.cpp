// Header check: reads and reports the dupe file's header (or a restore's
// backup's, never repaired or written), and stops before any record is read
// when it can't be read, the version is foreign, the header is damaged (limits
// the format can't hold), or a truncate-only run has nothing to cut. When it
// lets the run go on, the file is open for reading just behind the header.
#include "platform/file.h"
#include "report/report.h"
#include "run/facts.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

// A header whose fields would take the run outside the area table or a record.
Outcome rejectDamagedHeader(RunContext& ctx, const DupeHeader& h) {
  if (h.areaCount > MAX_AREAS)
    return meet(ctx.report, Problem::tooManyAreas, {h.areaCount, MAX_AREAS});
  // A record size of 0 would read as a file without records and be "repaired" into one.
  if (h.areaCount > 0 && h.recordSize < MIN_RECORD_SIZE) {
    return meet(ctx.report, Problem::recordSizeTooSmall, {h.recordSize, MIN_RECORD_SIZE});
  }
  return GO_ON;
}

}  // namespace

Outcome checkHeaderOf(RunContext& ctx, const HeldFile& held, HeaderRead* read) {
  const std::string& name = held.name();
  const platform::ReadResult got = platform::readUpTo(held.file(), read->bytes, HEADER_SIZE);
  if (!got.status.ok()) return meet(ctx.report, Problem::readFailed, got.status, {name});
  // Cut since it was looked up.
  if (got.bytes < HEADER_SIZE) return shorterThanItsHeader(ctx, name, got.bytes);
  decodeHeader(read->bytes, &read->header);
  const DupeHeader& header = read->header;
  const Sizes sizes = sizesOf(held, header, nullptr, nullptr);
  ctx.report.header(header, sizes.computed, sizes.directory);

  if (header.version != DB_VERSION) {
    return meet(ctx.report, Problem::foreignVersion, {header.version, DB_VERSION});
  }
  return rejectDamagedHeader(ctx, header);
}

Outcome checkHeader(RunContext& ctx, HeaderRead* read) {
  if (Outcome checked = checkHeaderOf(ctx, ctx.dupe, read); checked.ends) return checked;
  const Sizes sizes = sizesOf(ctx.dupe, read->header, nullptr, nullptr);
  if (ctx.options.truncate && !ctx.options.list && sizes.computed == sizes.directory) {
    return meet(ctx.report, Problem::sizesMatch);
  }
  return GO_ON;
}

}  // namespace didurivu
