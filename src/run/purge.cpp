// Deletion and purge: kept records are copied unchanged, in file order, into the
// purge output (.NEW), a new file of this run's own, behind a compacted header;
// the output is then given the dupe file's owner and permissions and made
// durable, for the swap (swap.cpp) to put in the dupe file's place. Until the
// swap the purge does not touch the dupe file, and a copy that is not whole and
// synced never takes its place. A dry run takes every step but the writes.
//
// setUpPurge ends the run when another program has the dupe file open for
// writing, its name can't be followed or is its own output or backup name,
// another run's output stands at the output's name, or the output can't be
// created or written; purgeRecord and finishPurge when
// a write to the output fails or it can't be given the dupe file's access.
#include "db/ascii.h"
#include "platform/file_system.h"
#include "report/report.h"
#include "run/guards.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

bool isOutputOrBackupName(const std::string& extension) {
  return equalsIgnoringCase(extension.c_str(), ".NEW") ||
         equalsIgnoringCase(extension.c_str(), ".BAK");
}

void markForDeletion(RunContext& ctx, std::uint16_t index, const AreaRecord& record) {
  for (const std::string& name : ctx.options.deleteNames) {
    if (equalsIgnoringCase(name.c_str(), record.name)) {
      ctx.header.tags[index] = 0;
      ctx.report.recordMarked(index, record);
    }
  }
}

bool keeps(std::uint16_t tag, const AreaRecord& r) {
  return tag != 0 && !r.blankName && r.recs != 0 && (r.next != 0 || r.word60 != 0);
}

// Compacts the tags of the kept records to the front, in order, zeroes the rest.
void compactAreaTable(DupeHeader& h, std::int16_t purgedCount) {
  int free = 0;
  for (int i = 0; i < h.areaCount; ++i) {
    if (h.tags[i] != 0) h.tags[free++] = h.tags[i];
  }
  h.areaCount = static_cast<std::uint16_t>(h.areaCount - purgedCount);
  for (int i = h.areaCount; i < MAX_AREAS; ++i) h.tags[i] = 0;
}

void reportPurged(RunContext& ctx) {
  ctx.report.purgeCounted(ctx.purge.purgedCount, static_cast<std::int16_t>(ctx.header.areaCount));
}

}  // namespace

Outcome setUpPurge(RunContext& ctx) {
  const std::string& dupeName = ctx.options.dupeName;
  Purge& purge = ctx.purge;
  if (Outcome writing = confirmNoWriter(ctx); writing.ends) return writing;
  // Like a careful editor: a linked dupe file is purged where it lies, the link kept.
  purge.dupeFile = ctx.found.shown;
  const platform::PathParts parts = platform::splitPath(ctx.found.leaf);
  if (isOutputOrBackupName(parts.extension)) {
    ctx.report.say(
        "can't purge file (%s): a .NEW or .BAK file is its own purge output or backup.\n",
        ctx.report.name(dupeName).c_str());
    return endRun(EXIT_ERROR);
  }
  const platform::Directory& directory = ctx.found.directory;
  purge.backupLeaf = platform::composePath(parts, ".BAK");
  purge.backupName = directory.shown(purge.backupLeaf);
  const std::string outputLeaf = platform::composePath(parts, ".NEW");
  const std::string outputName = directory.shown(outputLeaf);
  if (ctx.options.dryRun) return GO_ON;

  platform::Status status = purge.output.create(directory, outputLeaf);
  if (status.is(platform::Status::Finding::inUse)) {
    ctx.report.say("purge output file (%s) is in use by another maintenance run. no action.\n",
                   ctx.report.name(outputName).c_str());
    return endRun(EXIT_ERROR);
  }
  if (!status.ok()) {
    ctx.report.say("can't open file (%s)\n", ctx.report.name(outputName).c_str());
    sayReason(status);
    return endRun(EXIT_ERROR);
  }
  // A leftover removed there may have been a second name of the dupe file.
  if (Outcome changed = acceptOwnChange(ctx); changed.ends) return changed;
  if (!purge.writer.open(purge.output.file(), HEADER_SIZE)) {
    ctx.report.say("unable to get memory (%lu bytes) for purge output buffer.\n",
                   static_cast<unsigned long>(PURGE_BUFFER_SIZE));
    return endRun(EXIT_ERROR);
  }
  // The placeholder goes out at once, so that a failure to write it shows here.
  status = platform::writeAll(purge.output.file(), ctx.headerBytes, HEADER_SIZE);
  if (!status.ok()) return failRun(ctx, status, "error writing old header record before purge");
  return GO_ON;
}

Outcome purgeRecord(RunContext& ctx, std::uint16_t index, const AreaRecord& record,
                    const std::uint8_t* bytes) {
  if (!ctx.options.deleteNames.empty()) markForDeletion(ctx, index, record);
  std::uint16_t& tag = ctx.header.tags[index];
  if (keeps(tag, record)) {
    ctx.report.recordKept(index, tag, record);
    if (ctx.options.dryRun) return GO_ON;
    platform::Status status = ctx.purge.writer.append(bytes, ctx.header.recordSize);
    if (!status.ok()) return failRun(ctx, status, "error writing non-purged record");
  } else {
    ctx.report.recordPurged(index, tag, record);
    tag = 0;
    ++ctx.purge.purgedCount;
  }
  return GO_ON;
}

Outcome finishPurge(RunContext& ctx) {
  Purge& purge = ctx.purge;
  compactAreaTable(ctx.header, purge.purgedCount);
  if (ctx.options.dryRun) {
    reportPurged(ctx);
    return GO_ON;
  }
  const platform::FileHandle& file = purge.output.file();
  platform::Status status = purge.writer.flush();
  if (!status.ok()) return failRun(ctx, status, "error writing non-purged record");
  encodeHeader(ctx.header, ctx.headerBytes);
  status = platform::writeAllAt(file, ctx.headerBytes, HEADER_SIZE, 0);
  if (!status.ok()) {
    return failRun(ctx, status, "error rewriting updated header record after purge");
  }
  // The mail processor, and every user the access list names, must be able to
  // open the database as before. The owner first, since changing it clears
  // set-id bits; the mode last, since an access list sets the group's bits.
  status = platform::copyOwner(ctx.dupe, file);
  if (!status.ok()) {
    return failRun(ctx, status,
                   "error giving the purge output file the dupe file's owner (" +
                       ctx.report.name(platform::describeOwner(ctx.dupe)) + ")");
  }
  status = platform::copyAttributes(ctx.dupe, file);
  if (!status.ok()) {
    return failRun(ctx, status,
                   "error giving the purge output file the dupe file's access list and attributes");
  }
  status = platform::copyMode(ctx.dupe, file);
  if (!status.ok()) {
    return failRun(ctx, status,
                   "error giving the purge output file the dupe file's owner and permissions");
  }
  // Only a complete, durable copy may take the dupe file's place. It stays open,
  // and locked against other runs, until it does.
  status = platform::syncFile(file);
  if (status.ok()) status = platform::checkClose(file);
  if (!status.ok()) return failRun(ctx, status, "error flushing purge output file to disk");
  reportPurged(ctx);
  return GO_ON;
}

}  // namespace didurivu
