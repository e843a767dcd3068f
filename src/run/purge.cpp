// Deletion and purge: kept records are copied unchanged, in file order, into the
// purge output (.NEW), a new file of this run's own, behind a compacted header;
// the output is then given the dupe file's owner and permissions, made durable
// and swapped into the dupe file's place (swap.cpp). Until the swap the purge
// does not touch the dupe file, and a copy that is not whole and synced never
// takes its place. A dry run takes every step but the writes.
#include "run/run_context.h"

namespace didurivu {

namespace {

bool isOwnDerivedName(const std::string& extension) {
  return equalsIgnoringCase(extension.c_str(), ".NEW") ||
         equalsIgnoringCase(extension.c_str(), ".BAK");
}

void markForDeletion(RunContext& ctx, std::uint16_t index, const AreaRecord& record) {
  for (const std::string& name : ctx.options.deleteNames) {
    if (equalsIgnoringCase(name.c_str(), record.name)) {
      ctx.header.tags[index] = 0;
      say("Marking record %d [%s] for deletion.\n", index, shown(record.name).c_str());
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

void reportPurged(const RunContext& ctx) {
  say("\n%d records purged. %d records kept.\n", ctx.purge.purgedCount,
      static_cast<std::int16_t>(ctx.header.areaCount));
}

}  // namespace

Outcome setUpPurge(RunContext& ctx) {
  const std::string& dupeName = ctx.options.dupeName;
  PurgeOutput& out = ctx.purge;
  // Like a careful editor: a linked dupe file is purged where it lies, the link kept.
  platform::Status status = platform::resolveLinks(dupeName, &out.dupeFile);
  if (!status.ok()) {
    say("can't open file (%s)\n", shown(dupeName).c_str());
    sayReason(dupeName, status);
    return endRun(1);
  }
  platform::PathParts parts = platform::splitPath(out.dupeFile);
  if (isOwnDerivedName(parts.extension)) {
    say("can't purge file (%s): a .NEW or .BAK file is its own purge output or backup.\n",
        shown(dupeName).c_str());
    return endRun(1);
  }
  out.backupName = platform::composePath(parts, ".BAK");
  out.name = platform::composePath(parts, ".NEW");
  if (ctx.options.dryRun) return GO_ON;

  out.writer.buffer = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  if (!out.writer.buffer) {
    say("unable to get memory (%lu bytes) for purge output buffer.\n",
        static_cast<unsigned long>(PURGE_BUFFER_SIZE));
    return endRun(1);
  }
  // What stands at the name is a leftover (this run holds the lock); whatever it
  // is, a link included, it is never opened, only removed.
  status = platform::removeIfPresent(out.name);
  if (status.ok()) {
    status = platform::openFile(out.name, platform::OpenMode::createNew, &out.writer.file);
  }
  if (!status.ok()) {
    say("can't open file (%s)\n", shown(out.name).c_str());
    sayReason(out.name, status);
    return endRun(1);
  }
  out.created = true;
  platform::removeOnInterrupt(out.name);
  // The placeholder goes out at once, so that a failure to write it shows here.
  status = platform::writeAll(out.writer.file, ctx.headerBytes.get(), HEADER_SIZE);
  if (!status.ok()) {
    sayReason(out.name, status);
    return failRun("error writing old header record before purge");
  }
  out.writer.offset = HEADER_SIZE;
  return GO_ON;
}

Outcome purgeRecord(RunContext& ctx, std::uint16_t index, const AreaRecord& record,
                    const std::uint8_t* bytes) {
  if (!ctx.options.deleteNames.empty()) markForDeletion(ctx, index, record);
  std::uint16_t& tag = ctx.header.tags[index];
  if (keeps(tag, record)) {
    if (ctx.options.list) {
      say("      %4d %2.4X %-35s #recs:%-5d next:%-5d\n", index, tag, shown(record.name).c_str(),
          record.recs, record.next);
    }
    platform::Status status;
    if (!ctx.options.dryRun) status = appendRecord(ctx.purge.writer, bytes, ctx.header.recordSize);
    if (!status.ok()) {
      sayReason(ctx.purge.name, status);
      return failRun("error writing non-purged record");
    }
  } else {
    if (ctx.options.list) {
      say("purge %4d %2.4X %-35s #recs:%-5d next:%-5d\n", index, tag, shown(record.name).c_str(),
          record.recs, record.next);
    }
    tag = 0;
    ++ctx.purge.purgedCount;
  }
  return GO_ON;
}

Outcome finishPurge(RunContext& ctx) {
  PurgeOutput& out = ctx.purge;
  if (ctx.options.dryRun) {
    compactAreaTable(ctx.header, out.purgedCount);
    reportPurged(ctx);
    say("dry run: no purge output written, nothing renamed.\n");
    // The sizes a real run would find for its copy.
    ctx.computedSize = computedFileSize(ctx.header);
    ctx.directorySize = ctx.usedSize = ctx.computedSize;
    return GO_ON;
  }
  const platform::FileHandle& file = out.writer.file;
  auto failed = [&out](const platform::Status& status, const std::string& message) {
    sayReason(out.name, status);
    return failRun(message);
  };
  platform::Status status = flushRecords(out.writer);
  if (!status.ok()) return failed(status, "error writing non-purged record");
  compactAreaTable(ctx.header, out.purgedCount);
  encodeHeader(ctx.header, ctx.headerBytes.get());
  status = platform::writeAllAt(file, ctx.headerBytes.get(), HEADER_SIZE, 0);
  if (!status.ok()) return failed(status, "error rewriting updated header record after purge");
  // The mail processor must be able to open its database as before; chown first,
  // since it clears set-id bits.
  status = platform::copyOwner(ctx.dupe.file, file);
  if (!status.ok()) {
    return failed(status, "error giving the purge output file the dupe file's owner (" +
                              shown(platform::describeOwner(ctx.dupe.file)) + ")");
  }
  status = platform::copyMode(ctx.dupe.file, file);
  if (!status.ok()) {
    return failed(status,
                  "error giving the purge output file the dupe file's owner and permissions");
  }
  // Only a complete, durable copy may take the dupe file's place.
  status = platform::syncFile(file);
  if (status.ok()) status = out.writer.file.close();
  if (!status.ok()) return failed(status, "error flushing purge output file to disk");

  reportPurged(ctx);
  if (Outcome swapped = swapInPurgeOutput(ctx); swapped.ends) return swapped;

  ctx.computedSize = computedFileSize(ctx.header);
  platform::Lookup lookup = platform::findRegularFile(out.dupeFile);
  if (lookup.found) {
    // Never mistake a file of 4 GiB or more for a short one; no computed size is that big.
    ctx.directorySize =
        lookup.size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(lookup.size);
  } else {
    // The swap is done and durable: the file there is the copy this run wrote, of
    // the computed size. A lookup that fails now can't undo that.
    if (!lookup.status.ok()) sayReason(out.dupeFile, lookup.status);
    ctx.directorySize = ctx.computedSize;
  }
  ctx.usedSize = ctx.directorySize;
  return GO_ON;
}

void discardPurgeOutput(RunContext& ctx) {
  PurgeOutput& out = ctx.purge;
  if (!out.created) return;
  say("removing purge output file %s\n", shown(lowerCased(out.name)).c_str());
  out.writer.file.close();
  platform::Status status = platform::removeIfPresent(out.name);
  if (!status.ok()) sayReason(out.name, status);
  out.created = false;
  platform::keepOnInterrupt();
}

}  // namespace didurivu
