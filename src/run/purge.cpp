// Deletion and purge: kept records are copied unchanged, in file order, into the
// purge output (.NEW) behind a compacted header; the output is then made durable
// and swapped into the dupe file's place, the old file kept as the backup (.BAK).
// Until the swap the purge does not touch the dupe file, and a copy that is not
// whole and synced never takes its place.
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
      say("Marking record %d [%s] for deletion.\n", index, record.name);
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

}  // namespace

Outcome setUpPurge(RunContext& ctx) {
  const std::string& dupeName = ctx.options.dupeName;
  PurgeOutput& out = ctx.purge;
  platform::PathParts parts = platform::splitPath(dupeName);
  if (isOwnDerivedName(parts.extension)) {
    say("can't purge file (%s): a .NEW or .BAK file is its own purge output or backup.\n",
        dupeName.c_str());
    return endRun(1);
  }
  out.backupName = platform::composePath(parts, ".BAK");
  out.name = platform::composePath(parts, ".NEW");

  out.writer.buffer = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  if (!out.writer.buffer) {
    say("unable to get memory (%lu bytes) for purge output buffer.\n",
        static_cast<unsigned long>(PURGE_BUFFER_SIZE));
    return endRun(1);
  }
  if (!platform::openFile(out.name, platform::OpenMode::create, &out.writer.file).ok()) {
    say("can't open file (%s)\n", out.name.c_str());
    return endRun(1);
  }
  out.created = true;
  // The placeholder goes out at once, so that a failure to write it shows here.
  if (!platform::writeAll(out.writer.file, ctx.headerBytes.get(), HEADER_SIZE).ok()) {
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
      say("      %4d %2.4X %-35s #recs:%-5d next:%-5d\n", index, tag, record.name, record.recs,
          record.next);
    }
    if (!appendRecord(ctx.purge.writer, bytes, ctx.header.recordSize).ok()) {
      return failRun("error writing non-purged record");
    }
  } else {
    if (ctx.options.list) {
      say("purge %4d %2.4X %-35s #recs:%-5d next:%-5d\n", index, tag, record.name, record.recs,
          record.next);
    }
    tag = 0;
    ++ctx.purge.purgedCount;
  }
  return GO_ON;
}

Outcome finishPurge(RunContext& ctx) {
  const std::string& dupeName = ctx.options.dupeName;
  PurgeOutput& out = ctx.purge;
  if (!flushRecords(out.writer).ok()) return failRun("error writing non-purged record");
  compactAreaTable(ctx.header, out.purgedCount);
  encodeHeader(ctx.header, ctx.headerBytes.get());
  if (!platform::writeAllAt(out.writer.file, ctx.headerBytes.get(), HEADER_SIZE, 0).ok()) {
    return failRun("error rewriting updated header record after purge");
  }
  // Only a complete, durable copy may take the dupe file's place.
  if (!platform::copyOwnerAndMode(dupeName, out.writer.file).ok()) {
    return failRun("error giving the purge output file the dupe file's owner and permissions");
  }
  if (!platform::syncFile(out.writer.file).ok() || !out.writer.file.close().ok()) {
    return failRun("error flushing purge output file to disk");
  }

  say("\n%d records purged. %d records kept.\n", out.purgedCount,
      static_cast<std::int16_t>(ctx.header.areaCount));
  say("renaming %s to %s\n", lowerCased(dupeName).c_str(), lowerCased(out.backupName).c_str());
  bool backedUp = platform::makeBackup(dupeName, out.backupName).ok();
  say("renaming %s to %s\n", lowerCased(out.name).c_str(), lowerCased(dupeName).c_str());
  // Without a backup the old database stays where it is, and the .NEW file beside it.
  if (backedUp && platform::replaceFile(out.name, dupeName).ok()) {
    platform::syncDirectoryOf(dupeName);
  }

  ctx.computedSize = computedFileSize(ctx.header);
  platform::Lookup lookup = platform::findRegularFile(dupeName);
  if (lookup.found) {
    // Never mistake a file of 4 GiB or more for a short one; no computed size is that big.
    ctx.directorySize =
        lookup.size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(lookup.size);
  }
  ctx.usedSize = ctx.directorySize;
  return GO_ON;
}

void discardPurgeOutput(RunContext& ctx) {
  PurgeOutput& out = ctx.purge;
  if (!out.created) return;
  say("removing purge output file %s\n", lowerCased(out.name).c_str());
  out.writer.file.close();
  platform::removeFile(out.name);
}

}  // namespace didurivu
