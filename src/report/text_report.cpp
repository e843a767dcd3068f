// The console report. On a console every message shows at once; redirected, the
// report is buffered and flushed where the run is about to change a file, and
// when it ends.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/console.h"
#include "report/name_text.h"
#include "report/report.h"
#include "report/standard_output.h"

namespace didurivu {

namespace {

[[gnu::format(printf, 1, 0)]] std::string formatted(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): the caller's, started there
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): copied from the caller's
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  return text.data();
}

class TextReport : public Report {
 public:
  TextReport(const ReportSettings& settings, LastLine* capture)
      : settings_(settings), capture_(capture), console_(capture == nullptr && outputIsConsole()) {}

  void begin() override { print("ORV dupe file maintenance for ORV v1.31\n\n"); }

  void usage() override {
    // The original's text, kept word for word: no purge checks for duplicate areas.
    print("usage: DIDURIVU <dupefile> [list]|[truncate]|[purge]|[delete <area>...<area>]\n");
    print("       dupefile is the ORV duplicate checking file (didurivu.dat).\n");
    print("       list     displays each area record in the file even if status is ok.\n");
    print("       truncate is required (upper/lowercase) to enable truncation\n");
    print("       purge    drops records that have no dupe entries, that have blank\n");
    print("                areanames, or that duplicate previously defined areas.\n");
    print("       delete   removes areas from the dupe database. purge is implied.\n");
    print("example:\n");
    print("       DIDURIVU F:\\ORV\\DIDURIVU.DAT TRUNCATE\n");
    print("       DIDURIVU F:\\ORV\\DIDURIVU.DAT Purge list\n");
    print("       DIDURIVU F:\\ORV\\DIDURIVU.DAT delete comm tech sysop\n");
  }

  void help() override {
    usage();
    print("options of this version, anywhere before delete:\n");
    print("       -n, --dry-run  shows what the run would do, and writes nothing.\n");
    print("       --json         writes the report as one JSON document instead.\n");
    print("       -h, --help     shows this text.\n");
    print("       --version      shows the version.\n");
    print("       --             ends these options, so that a dupe file may begin with -.\n");
    print("the manual: man didurivu\n");
  }

  void version() override {
    print("didurivu %s\n", DIDURIVU_VERSION);
    print("Copyright (c) 2026 the didurivu maintainers\n");
    print("License MIT: <https://opensource.org/licenses/MIT>\n");
    print("This is free software: you are free to change and redistribute it.\n");
    print("There is NO WARRANTY, to the extent permitted by law.\n");
  }

  std::string name(const std::string& text) const override {
    return console_ ? shownOnConsole(text, consoleShowsUtf8()) : text;
  }

  void header(const DupeHeader& h, std::uint32_t computed, std::uint32_t directory) override {
    print("version ................. %u\n", h.version);
    print("configured header size .. %u\n", static_cast<unsigned>(HEADER_SIZE));
    print("area record size ........ %u\n", h.recordSize);
    print("configured max areas .... %d\n", MAX_AREAS);
    print("area count .............. %u\n", h.areaCount);
    print("\n");
    print("computed file size ...... %lu\n", static_cast<unsigned long>(computed));
    print("directory file size ..... %lu\n", static_cast<unsigned long>(directory));
    print("\n");
  }

  void recordRead(std::uint16_t index, std::uint16_t tag, const AreaRecord& r) override {
    if (!settings_.list || settings_.purge) return;
    print("%4d %2.4X %-45s #recs:%-5d next:%-5d\n", index, tag, areaName(r.name, 45).c_str(),
          r.recs, r.next);
  }

  void recordMarked(std::uint16_t index, const AreaRecord& r) override {
    print("Marking record %d [%s] for deletion.\n", index, areaName(r.name).c_str());
  }

  void recordKept(std::uint16_t index, std::uint16_t tag, const AreaRecord& r) override {
    if (!settings_.list) return;
    print("      %4d %2.4X %-35s #recs:%-5d next:%-5d\n", index, tag, areaName(r.name, 35).c_str(),
          r.recs, r.next);
  }

  void recordPurged(std::uint16_t index, std::uint16_t tag, const AreaRecord& r) override {
    if (!settings_.list) return;
    print("purge %4d %2.4X %-35s #recs:%-5d next:%-5d\n", index, tag, areaName(r.name, 35).c_str(),
          r.recs, r.next);
  }

  void recordDone(std::uint16_t) override {
    if (!settings_.list) print(".");
  }

  void recordMissing(std::uint16_t index, std::uint32_t usedSize) override {
    print("\nbad news! read of record %d failed after reading %lu bytes\n", index,
          static_cast<unsigned long>(usedSize));
    print("Let's just assume the header count was off and correct it.\n");
  }

  void scanEnded(std::uint32_t, std::uint32_t, std::uint32_t) override {
    if (!settings_.list) print("\n");
  }

  void unmatched(const std::vector<std::string>& words) override { unmatched_ = words; }

  void purgeCounted(int purged, int kept) override {
    print("\n%d records purged. %d records kept.\n", purged, kept);
  }

  void renaming(const std::string& from, const std::string& to) override {
    print("renaming %s to %s\n", name(lowerCased(from)).c_str(), name(lowerCased(to)).c_str());
  }

  void changed(const Change& c) override {
    const auto from = static_cast<unsigned long>(c.from);
    const auto to = static_cast<unsigned long>(c.to);
    switch (c.kind) {
      case Change::countCorrected:
        if (c.dryRun) print("dry run: header not rewritten.\n");
        break;
      case Change::outputInPlace:
        output_ = c.other;
        break;
      case Change::truncated:
        if (c.dryRun) {
          print("dry run: file (%s) would be truncated from %lu to %lu\n", name(c.file).c_str(),
                from, to);
        } else {
          print("file (%s) truncated from %lu to %lu\n", name(c.file).c_str(), from, to);
        }
        break;
      case Change::backupKept:
        if (c.dryRun) {
          print("dry run: no purge output (%s) written, no backup (%s) made, nothing renamed.\n",
                name(output_).c_str(), name(c.other).c_str());
        }
        break;
      case Change::oldPutBack:
        break;  // the renaming lines and the messages say it
    }
  }

  void finalSizes(std::uint32_t computed, std::uint32_t directory, std::uint32_t used) override {
    print("\n");
    if (settings_.list) {
      print("computed file size ...... %lu\n", static_cast<unsigned long>(computed));
      print("directory file size ..... %lu\n", static_cast<unsigned long>(directory));
    }
    print("actual used file size ... %lu\n", static_cast<unsigned long>(used));
  }

  void told(Problem id, const platform::Status& reason, MessageValues values) override {
    const ProblemRow& row = problemRow(id);
    const bool reasonAfter = row.reason == Reason::after;
    if (!reason.ok() && !reasonAfter) sayReason(reason);
    print("%s", formatMessage(row.text, values, [this](const std::string& text) {
                  return name(text);
                }).c_str());
    if (!reason.ok() && reasonAfter) sayReason(reason);
  }

  platform::Status flush() override { return flushOutput(); }

  // A captured report renders lines for the JSON report, which tells the words itself.
  void end(int) override {
    if (capture_ == nullptr) sayUnmatched(settings_.dupeName, unmatched_);
  }

 private:
  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (capture_ != nullptr) {
      char line[256];
      va_list again;
      va_copy(again, args);
      // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): copied from one started above
      const int length = std::vsnprintf(line, sizeof line, format, again);
      va_end(again);
      capture_->add(length >= 0 && static_cast<std::size_t>(length) < sizeof line
                        ? std::string(line, static_cast<std::size_t>(length))
                        : formatted(format, args));
    } else {
      // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started above
      writeOutputV(format, args);
    }
    va_end(args);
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
  std::fprintf(stderr, "didurivu: %s: %s\n", shownOnStderr(status.file()).c_str(),
               status.reason().c_str());
}

void sayUnmatched(const std::string& file, const std::vector<std::string>& words) {
  if (words.empty()) return;
  // Where both streams reach one reader (2>&1), the report comes first.
  flushOutputQuietly();
  for (const std::string& word : words) {
    std::fprintf(stderr, "didurivu: %s: no area is named (%s)\n", shownOnStderr(file).c_str(),
                 shownOnStderr(word).c_str());
  }
}

}  // namespace didurivu
