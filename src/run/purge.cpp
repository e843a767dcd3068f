// Deletion and purge: kept records are copied unchanged, in file order, into the
// purge output (.NEW) behind a compacted header; the output is then made durable
// and swapped into the dupe file's place, the old file kept as the backup (.BAK).
// Until the swap the dupe file is not touched, and the swap never leaves the
// dupe file's name without a whole database behind it.
#include "run/run_context.h"

namespace didurivu {

namespace {

bool isOwnDerivedName(const std::string& extension) {
  return equalsIgnoringCase(extension.c_str(), ".NEW") ||
         equalsIgnoringCase(extension.c_str(), ".BAK");
}

void markForDeletion(RunContext& ctx) {
  for (const std::string& name : ctx.deleteNames) {
    if (equalsIgnoringCase(name.c_str(), ctx.record.name)) {
      ctx.header.tags[ctx.recordIndex] = 0;
      say(ctx, "Marking record %d [%s] for deletion.\n", ctx.recordIndex, ctx.record.name);
    }
  }
}

bool keeps(const RunContext& ctx) {
  const AreaRecord& r = ctx.record;
  return ctx.header.tags[ctx.recordIndex] != 0 && !r.blankName && r.recs != 0 &&
         (r.next != 0 || r.word60 != 0);
}

// Compacts the tags of the kept records to the front, in order, zeroes the rest.
void compactAreaTable(RunContext& ctx) {
  DupeHeader& h = ctx.header;
  int free = 0;
  for (int i = 0; i < h.areaCount; ++i) {
    if (h.tags[i] != 0) h.tags[free++] = h.tags[i];
  }
  h.areaCount = static_cast<std::uint16_t>(h.areaCount - ctx.purgedCount);
  for (int i = h.areaCount; i < MAX_AREAS; ++i) h.tags[i] = 0;
}

}  // namespace

void setUpPurge(RunContext& ctx) {
  platform::PathParts parts = platform::splitPath(ctx.dupeName);
  if (isOwnDerivedName(parts.extension)) {
    say(ctx, "can't purge file (%s): a .NEW or .BAK file is its own purge output or backup.\n",
        ctx.dupeName.c_str());
    endRun(1);
  }
  ctx.backupName = platform::composePath(parts, ".BAK");
  ctx.purgeOutputName = platform::composePath(parts, ".NEW");

  ctx.purgeOutput.buffer = platform::allocatePageAligned(PURGE_BUFFER_SIZE);
  if (!ctx.purgeOutput.buffer) {
    say(ctx, "unable to get memory (%lu bytes) for purge output buffer.\n",
        static_cast<unsigned long>(PURGE_BUFFER_SIZE));
    endRun(1);
  }
  ctx.purgeOutput.file = platform::openFile(ctx.purgeOutputName, platform::OpenMode::create);
  if (!ctx.purgeOutput.file.isOpen()) {
    say(ctx, "can't open file (%s)\n", ctx.purgeOutputName.c_str());
    endRun(1);
  }
  ctx.purgeOutputCreated = true;
  // The placeholder goes out at once, so that a failure to write it shows here.
  if (!platform::writeAll(ctx.purgeOutput.file, ctx.headerBytes.get(), HEADER_SIZE)) {
    abortPurge(ctx, "error writing old header record before purge");
  }
  ctx.purgeOutput.offset = HEADER_SIZE;
}

void purgeRecord(RunContext& ctx) {
  if (!ctx.deleteNames.empty()) markForDeletion(ctx);
  const AreaRecord& r = ctx.record;
  std::uint16_t& tag = ctx.header.tags[ctx.recordIndex];
  if (keeps(ctx)) {
    if (ctx.list) {
      say(ctx, "      %4d %2.4X %-35s #recs:%-5d next:%-5d\n", ctx.recordIndex, tag, r.name, r.recs,
          r.next);
    }
    if (!appendRecord(ctx.purgeOutput, ctx.recordBytes.get(), ctx.header.recordSize)) {
      abortPurge(ctx, "error writing non-purged record");
    }
  } else {
    if (ctx.list) {
      say(ctx, "purge %4d %2.4X %-35s #recs:%-5d next:%-5d\n", ctx.recordIndex, tag, r.name, r.recs,
          r.next);
    }
    tag = 0;
    ++ctx.purgedCount;
  }
}

void finishPurge(RunContext& ctx) {
  if (!flushRecords(ctx.purgeOutput)) abortPurge(ctx, "error writing non-purged record");
  compactAreaTable(ctx);
  encodeHeader(ctx.header, ctx.headerBytes.get());
  if (!platform::writeAllAt(ctx.purgeOutput.file, ctx.headerBytes.get(), HEADER_SIZE, 0)) {
    abortPurge(ctx, "error rewriting updated header record after purge");
  }
  // Only a complete, durable copy may take the dupe file's place.
  if (!platform::copyOwnerAndMode(ctx.dupeName, ctx.purgeOutput.file)) {
    abortPurge(ctx, "error giving the purge output file the dupe file's owner and permissions");
  }
  if (!platform::syncFile(ctx.purgeOutput.file) || !ctx.purgeOutput.file.close()) {
    abortPurge(ctx, "error flushing purge output file to disk");
  }

  say(ctx, "\n%d records purged. %d records kept.\n", ctx.purgedCount,
      static_cast<std::int16_t>(ctx.header.areaCount));
  say(ctx, "renaming %s to %s\n", lowerCased(ctx.dupeName).c_str(),
      lowerCased(ctx.backupName).c_str());
  bool backedUp = platform::makeBackup(ctx.dupeName, ctx.backupName);
  say(ctx, "renaming %s to %s\n", lowerCased(ctx.purgeOutputName).c_str(),
      lowerCased(ctx.dupeName).c_str());
  // Without a backup the old database stays where it is, and the .NEW file beside it.
  if (backedUp && platform::replaceFile(ctx.purgeOutputName, ctx.dupeName)) {
    platform::syncDirectoryOf(ctx.dupeName);
  }

  ctx.computedSize = computedFileSize(ctx.header);
  std::uint64_t size = 0;
  if (platform::findRegularFile(ctx.dupeName, &size)) {
    // Never mistake a file of 4 GiB or more for a short one; no computed size is that big.
    ctx.directorySize = size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(size);
  }
  ctx.usedSize = ctx.directorySize;
}

}  // namespace didurivu
