// The console report: every line it prints, and the two of standard error, is a
// row of the one list of messages (report/messages.h), its values checked
// against the row's text as the call compiles. On a console every message shows
// at once; redirected, the report is buffered and flushed where the run is
// about to change a file, and when it ends.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/console.h"
#include "report/name_text.h"
#include "report/report.h"
#include "report/standard_output.h"

namespace didurivu {

namespace {

class TextReport : public Report {
 public:
  TextReport(const ReportSettings& settings, LastLine* capture)
      : settings_(settings), capture_(capture), console_(capture == nullptr && outputIsConsole()) {}

  void begin() override { say<Line::banner>(); }

  void usage() override { say<Line::usage>(); }

  void help() override {
    usage();
    say<Line::help>();
  }

  void version() override { say<Line::version>(DIDURIVU_VERSION); }

  std::string name(const std::string& text) const override {
    return console_ ? shownOnConsole(text, consoleShowsUtf8()) : text;
  }

  void header(const DupeHeader& h, std::uint32_t computed, std::uint32_t directory) override {
    say<Line::headerVersion>(h.version);
    say<Line::headerSize>(HEADER_SIZE);
    say<Line::headerRecordSize>(h.recordSize);
    say<Line::headerMaxAreas>(MAX_AREAS);
    say<Line::headerAreaCount>(h.areaCount);
    say<Line::blank>();
    say<Line::computedSize>(computed);
    say<Line::directorySize>(directory);
    say<Line::blank>();
  }

  void recordRead(std::uint16_t index, std::uint16_t tag, const AreaRecord& r) override {
    if (!settings_.list || settings_.purge) return;
    say<Line::recordListed>(index, tag, areaName(r.name, 45), r.recs, r.next);
  }

  void recordMarked(std::uint16_t index, const AreaRecord& r) override {
    say<Line::recordMarked>(index, areaName(r.name));
  }

  void recordKept(std::uint16_t index, std::uint16_t tag, const AreaRecord& r) override {
    if (settings_.list) say<Line::recordKept>(index, tag, areaName(r.name, 35), r.recs, r.next);
  }

  void recordPurged(std::uint16_t index, std::uint16_t tag, const AreaRecord& r) override {
    if (settings_.list) say<Line::recordPurged>(index, tag, areaName(r.name, 35), r.recs, r.next);
  }

  void recordDone(std::uint16_t) override {
    if (!settings_.list) say<Line::recordDone>();
  }

  void recordMissing(std::uint16_t index, std::uint32_t usedSize) override {
    say<Line::recordMissing>(index, usedSize);
    say<Line::countOff>();
  }

  void scanEnded(std::uint32_t, std::uint32_t, std::uint32_t) override {
    if (!settings_.list) say<Line::blank>();
  }

  void unmatched(const std::vector<std::string>& words) override { unmatched_ = words; }

  void purgeCounted(int purged, int kept) override { say<Line::tally>(purged, kept); }

  void renaming(const std::string& from, const std::string& to) override {
    say<Line::renaming>(name(lowerCased(from)), name(lowerCased(to)));
  }

  // The names lower-cased, as the renaming lines have them.
  void restoring(const std::string& backup, const std::string& file, bool copy) override {
    const std::string from = name(lowerCased(backup)), to = name(lowerCased(file));
    if (copy) {
      say<Line::copying>(from, to);
      return;
    }
    say<Line::restoring>(from, to);
    say<Line::keeping>(to, from);
  }

  void restoreFinishing(const std::string& file) override {
    say<Line::restoreFinishing>(name(lowerCased(file)));
  }

  void changed(const Change& c) override {
    switch (c.kind) {
      case Change::countCorrected:
        if (c.dryRun) say<Line::dryRunHeader>();
        break;
      case Change::outputInPlace:
        output_ = c.other;
        break;
      case Change::truncated:
        if (c.dryRun) {
          say<Line::dryRunTruncation>(name(c.file), c.from, c.to);
        } else {
          say<Line::truncated>(name(c.file), c.from, c.to);
        }
        break;
      case Change::backupKept:
        if (c.dryRun) say<Line::dryRunPurge>(name(output_), name(c.other));
        break;
      case Change::oldPutBack:
        break;  // the renaming lines and the messages say it
      case Change::restored:
        if (c.dryRun) say<Line::dryRunRestore>();
        break;  // else the restoring lines said it before
    }
  }

  void finalSizes(std::uint32_t computed, std::uint32_t directory, std::uint32_t used) override {
    say<Line::blank>();
    if (settings_.list) {
      say<Line::computedSize>(computed);
      say<Line::directorySize>(directory);
    }
    say<Line::usedSize>(used);
  }

  void told(Problem id, const platform::Status& reason, MessageValues values) override {
    const MessageRow& row = problemRow(id);
    const bool reasonAfter = row.reason == Reason::after;
    if (!reason.ok() && !reasonAfter) sayReason(reason);
    print(formatMessage(row.text, values, [this](const std::string& text) { return name(text); }));
    if (!reason.ok() && reasonAfter) sayReason(reason);
  }

  platform::Status flush() override { return flushOutput(); }

  // A captured report renders lines for the JSON report, which tells the words itself.
  void end(int) override {
    if (capture_ == nullptr) sayUnmatched(settings_.dupeName, unmatched_);
  }

 private:
  void print(const std::string& text) {
    if (capture_ != nullptr) {
      capture_->add(text);
    } else {
      writeOutput(text);
    }
  }

  // Line `id` with `values`, checked against its text as the call compiles.
  template <Line id, typename... Values>
  void say(const Values&... values) {
    line_.clear();
    appendLine<id>(line_, values...);
    print(line_);
  }

  // An area name as the report shows it. A console that takes Unicode gets it
  // read as code page 437, the mail processor's, padded to `width` characters
  // so that the columns stay where the bytes would have put them.
  std::string areaName(const char* bytes, int width = 0) const {
    if (!console_ || !platform::consoleTakesUnicode()) return name(bytes);
    std::string text = shownOnConsole(fromCodePage437(bytes), true);
    int characters = 0;
    for (std::size_t at = 0; at < text.size();
         at += std::max<std::size_t>(1, utf8Length(text, at))) {
      ++characters;
    }
    if (characters < width) text.append(static_cast<std::size_t>(width - characters), ' ');
    return text;
  }

  const ReportSettings settings_;
  LastLine* const capture_;
  const bool console_;
  std::string output_;  // the purge output a dry run's purge would write
  std::vector<std::string> unmatched_;
  std::string line_;  // the line being said, its buffer kept from one to the next
};

}  // namespace

void LastLine::add(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      current_.append(text, at, std::string::npos);
      return;
    }
    current_.append(text, at, end - at);
    if (!current_.empty()) last_.swap(current_);
    current_.clear();
    at = end + 1;
  }
}

std::unique_ptr<Report> makeTextReport(const ReportSettings& settings, LastLine* capture) {
  return std::make_unique<TextReport>(settings, capture);
}

namespace {

// A name as standard error may show it.
std::string shownOnStderr(const std::string& name) {
  static const bool console = platform::isConsole(stderr);
  return console ? shownOnConsole(name, consoleShowsUtf8()) : name;
}

}  // namespace

void sayReason(const platform::Status& status) {
  std::string line;
  appendLine<Line::reason>(line, shownOnStderr(status.file()), status.reason());
  std::fputs(line.c_str(), stderr);
}

void sayUnmatched(const std::string& file, const std::vector<std::string>& words) {
  if (words.empty()) return;
  // Where both streams reach one reader (2>&1), the report comes first.
  flushOutputQuietly();
  for (const std::string& word : words) {
    std::string line;
    appendLine<Line::noAreaNamed>(line, shownOnStderr(file), shownOnStderr(word));
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace didurivu
