// Deletion and purge: kept records are copied unchanged, in file order, into the
// purge output (.NEW), a new file of this run's own, behind a compacted header;
// the output is then given the dupe file's owner and permissions and made
// durable, for the swap (swap.cpp) to put in the dupe file's place. Until the
// swap the purge does not touch the dupe file, and a copy that is not whole and
// synced never takes its place. A dry run takes every step but the writes.
//
// setUpPurge ends the run when another program has the dupe file open for
// writing, its name can't be followed, is its own output or backup name or
// leaves no room for them, a dead restore's copy stands beside it,
// another run's output stands at the output's name, or the output can't be
// created or written (a dry run: where the checks of dry_purge.cpp foresee
// that the purge would fail); the sink's step for a record and finishPurge when
// a write to the output fails or it can't be given the dupe file's access.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/ascii.h"
#include "platform/chase.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path.h"
#include "report/name_text.h"
#include "report/report.h"
#include "run/dry_purge.h"
#include "run/facts.h"
#include "run/held_file.h"
#include "run/names.h"
#include "run/phases.h"
#include "run/run_context.h"

namespace didurivu {

namespace {

// Whether a delete word names the area. A Unicode command line (Windows) can't
// carry code page 437's bytes, as the original's DOS one did: there a word also
// names the area whose name, read as code page 437, is its text.
bool names(const std::string& word, const char* area) {
  if (equalsIgnoringCase(word.c_str(), area)) return true;
  return platform::commandLineIsUnicode() &&
         equalsIgnoringCase(word.c_str(), fromCodePage437(area).c_str());
}

bool keeps(std::uint16_t tag, const AreaRecord& r) {
  return tag != 0 && !r.blankName && r.recs != 0 && (r.next != 0 || r.word60 != 0);
}

// Compacts the tags of the first `count` records, the kept ones, to the front,
// in order, and zeroes the rest.
void compactAreaTable(DupeHeader& h, std::uint16_t count, std::uint16_t kept) {
  int free = 0;
  for (int i = 0; i < count; ++i) {
    if (h.tags[i] != 0) h.tags[free++] = h.tags[i];
  }
  h.areaCount = kept;
  for (int i = h.areaCount; i < MAX_AREAS; ++i) h.tags[i] = 0;
}

// The output written whole, its header last, and made ready to take the dupe
// file's place.
Outcome completeOutput(RunContext& ctx, PurgeSink& sink) {
  const platform::FileHandle& file = ctx.replacement.file();
  platform::Status status = sink.flush();
  if (!status.ok()) return meet(ctx.report, Problem::recordWriteFailed, status);
  std::uint8_t bytes[HEADER_SIZE];
  encodeHeader(sink.newHeader(), bytes);
  status = platform::writeAllAt(file, bytes, HEADER_SIZE, 0);
  if (!status.ok()) return meet(ctx.report, Problem::purgedHeaderWriteFailed, status);
  CopyStep failed;
  status = ctx.replacement.complete(&failed);
  if (status.ok()) return GO_ON;
  switch (failed) {
    case CopyStep::owner:
      return meet(ctx.report, Problem::ownerNotGiven, status,
                  {platform::describeOwner(ctx.dupe.file())});
    case CopyStep::attributes:
      return meet(ctx.report, Problem::attributesNotGiven, status);
    case CopyStep::mode:
      return meet(ctx.report, Problem::modeNotGiven, status);
    case CopyStep::sync:
      break;
  }
  return meet(ctx.report, Problem::outputFlushFailed, status);
}

}  // namespace

PurgeSink::PurgeSink(const DupeHeader& header, const std::vector<std::string>& words, bool dryRun,
                     Report& report, RecordWriter writer)
    : header_(header),
      words_(words),
      dryRun_(dryRun),
      report_(report),
      writer_(std::move(writer)),
      named_(words.size(), false) {}

Outcome PurgeSink::take(std::uint16_t index, const AreaRecord& record, const std::uint8_t* bytes) {
  std::uint16_t& tag = header_.tags[index];
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (names(words_[i], record.name)) {
      tag = 0;
      named_[i] = true;
      report_.recordMarked(index, record);
    }
  }
  taken_ = static_cast<std::uint16_t>(index + 1);
  if (keeps(tag, record)) {
    report_.recordKept(index, tag, record);
    if (dryRun_) return GO_ON;
    platform::Status status = writer_.append(bytes, header_.recordSize);
    if (!status.ok()) return meet(report_, Problem::recordWriteFailed, status);
  } else {
    report_.recordPurged(index, tag, record);
    tag = 0;
    ++purged_;
  }
  return GO_ON;
}

std::vector<std::string> PurgeSink::unmatched() const {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < named_.size(); ++i) {
    if (!named_[i]) words.push_back(words_[i]);
  }
  return words;
}

PurgeTally PurgeSink::tally() const {
  PurgeTally tally;
  tally.purged = purged_;
  tally.kept = static_cast<std::uint16_t>(taken_ - purged_);
  tally.outputSize = static_cast<std::uint32_t>(HEADER_SIZE) +
                     static_cast<std::uint32_t>(header_.recordSize) * tally.kept;
  return tally;
}

DupeHeader PurgeSink::newHeader() const {
  DupeHeader header = header_;
  compactAreaTable(header, taken_, tally().kept);
  return header;
}

Outcome setUpPurge(RunContext& ctx, const HeaderRead& read, std::optional<PurgeFacts>* purge) {
  const Options& options = ctx.options;
  Replacement& replacement = ctx.replacement;
  if (Outcome writing = ctx.dupe.confirmNoWriter(); writing.ends) return writing;
  // Like a careful editor: a linked dupe file is purged where it lies, the link kept.
  const platform::Chased& place = ctx.dupe.place();
  if (isOwnOutputOrBackup(place.leaf)) {
    return meet(ctx.report, Problem::ownOutputOrBackup, {options.dupeName});
  }
  if (!backupNamesFit(place)) return meet(ctx.report, Problem::nameTooLong, {options.dupeName});
  replacement.nameFiles();
  // Only the restore that a dead one left may replace the dupe file now.
  if (Outcome interrupted = replacement.confirmNoInterruptedRestore(); interrupted.ends) {
    return interrupted;
  }
  if (options.dryRun) {
    purge->emplace(PurgeSink(read.header, options.deleteNames, true, ctx.report, RecordWriter()));
    return foreseeSetUp(ctx);
  }

  if (Outcome created = replacement.create(); created.ends) return created;
  RecordWriter writer;
  if (!writer.open(replacement.file(), HEADER_SIZE)) {
    return meet(ctx.report, Problem::noMemoryForOutputBuffer, {PURGE_BUFFER_SIZE});
  }
  // The placeholder goes out at once, so that a failure to write it shows here.
  const platform::Status status = platform::writeAll(replacement.file(), read.bytes, HEADER_SIZE);
  if (!status.ok()) return meet(ctx.report, Problem::oldHeaderWriteFailed, status);
  purge->emplace(PurgeSink(read.header, options.deleteNames, false, ctx.report, std::move(writer)));
  return GO_ON;
}

Outcome finishPurge(RunContext& ctx, PurgeSink& sink, PurgeTally* tally) {
  // Each word that named no area is a typo the report points out.
  ctx.report.unmatched(sink.unmatched());
  *tally = sink.tally();
  if (!ctx.options.dryRun) {
    if (Outcome written = completeOutput(ctx, sink); written.ends) return written;
  }
  ctx.report.purgeCounted(tally->purged, tally->kept);
  return GO_ON;
}

}  // namespace didurivu
