// What a run tells its reader on standard output. The phases tell the report
// what happened; the text report prints it as the console report the tool has
// always printed, the JSON report as one document for scripts. Reasons for
// failed system calls go to standard error beside it (sayReason), whatever the
// report.
#ifndef DIDURIVU_REPORT_REPORT_H_
#define DIDURIVU_REPORT_REPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/dupe_format.h"
#include "platform/status.h"
#include "report/exit_status.h"
#include "report/problems.h"

namespace didurivu {

/// What a report needs to know of the run it tells.
struct ReportSettings {
  std::string dupeName;  // as given; empty where none was
  bool list = false;
  bool purge = false;
  bool dryRun = false;
  bool restore = false;
};

/// A change the run made to a file, or in a dry run would have made.
struct Change {
  enum Kind {
    countCorrected,  // the header's area count lowered in place: `from` to `to`
    backupKept,      // `file` kept under the backup name `other`
    outputInPlace,   // the purge output `other` put in the place of `file`
    oldPutBack,      // the backup `other` put back in the place of `file`
    truncated,       // `file` cut (or extended) from `from` to `to` bytes
    restored,        // the backup `other` put in the place of `file`, which is kept as
                     // `other`; or, where `file` was missing (`copy`), copied there
  };
  Kind kind;
  bool dryRun = false;
  std::string file;
  std::string other;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool undone = false;  // made, and undone again by the failure that followed
  bool copy = false;    // restored: by a copy into a missing file's place, the backup kept
};

class Report {
 public:
  virtual ~Report() = default;

  /// The run starts.
  virtual void begin() = 0;
  /// The words make no valid run.
  virtual void usage() = 0;
  /// What --help and --version print, with no run (and no banner).
  virtual void help() = 0;
  virtual void version() = 0;
  /// A problem of the table, with the values its text takes and the
  /// system's reason for it, if there is one.
  void problem(Problem id, MessageValues values = {}) { told(id, platform::Status(), values); }
  void problem(Problem id, const platform::Status& reason, MessageValues values = {}) {
    told(id, reason, values);
  }
  virtual void told(Problem id, const platform::Status& reason, MessageValues values) = 0;
  /// `text` (a file name, an area name from the file) as this report may show it.
  virtual std::string name(const std::string& text) const = 0;

  /// The header as read, and the sizes that it and the directory give.
  virtual void header(const DupeHeader& header, std::uint32_t computed,
                      std::uint32_t directory) = 0;

  // Every whole record, in file order: read; in a purge marked (once for each
  // delete name that matches it), then kept or purged; then done.
  virtual void recordRead(std::uint16_t index, std::uint16_t tag, const AreaRecord& record) = 0;
  virtual void recordMarked(std::uint16_t index, const AreaRecord& record) = 0;
  virtual void recordKept(std::uint16_t index, std::uint16_t tag, const AreaRecord& record) = 0;
  virtual void recordPurged(std::uint16_t index, std::uint16_t tag, const AreaRecord& record) = 0;
  virtual void recordDone(std::uint16_t index) = 0;
  /// Record `index` is not all there, after `usedSize` bytes: the count is off.
  virtual void recordMissing(std::uint16_t index, std::uint32_t usedSize) = 0;
  /// The scan is over; the sizes as it found them.
  virtual void scanEnded(std::uint32_t computed, std::uint32_t directory, std::uint32_t used) = 0;

  /// Once the scan is over: the delete words that named no area, as given, each
  /// as often as it was given; told on standard error as the report ends.
  virtual void unmatched(const std::vector<std::string>& words) = 0;
  /// The purge's tally, before its output takes the dupe file's place.
  virtual void purgeCounted(int purged, int kept) = 0;
  /// A rename of the swap, about to be made.
  virtual void renaming(const std::string& from, const std::string& to) = 0;
  /// A restore, about to be made: the `backup` in the place of `file`, and
  /// `file` kept as the backup; or the backup copied into the place of a
  /// missing `file` (`copy`).
  virtual void restoring(const std::string& backup, const std::string& file, bool copy) = 0;
  /// What a dead restore of `file` left: this run finishes that restore.
  virtual void restoreFinishing(const std::string& file) = 0;
  virtual void changed(const Change& change) = 0;
  /// The sizes the run ends with: computed, directory, used.
  virtual void finalSizes(std::uint32_t computed, std::uint32_t directory, std::uint32_t used) = 0;

  /// Writes out what is reported so far; the error (about "standard output")
  /// if any of it could not be written, for the caller to give as the reason.
  virtual platform::Status flush() = 0;
  /// The run ends with `status`.
  virtual void end(int status) = 0;
};

/// The last line of text written to it that isn't empty.
class LastLine {
 public:
  void add(const std::string& text);
  const std::string& line() const { return last_; }

 private:
  std::string current_;
  std::string last_;
};

/// The console report of the run `settings` describe; into `capture` instead of
/// standard output when given.
std::unique_ptr<Report> makeTextReport(const ReportSettings& settings, LastLine* capture = nullptr);
/// The JSON report (--json).
std::unique_ptr<Report> makeJsonReport(const ReportSettings& settings);

/// One line on standard error with the reason of a failed call:
/// "didurivu: <file>: <reason>".
void sayReason(const platform::Status& status);
/// After the report, written out first: for each of `words`, one line on
/// standard error "didurivu: <file>: no area is named (<word>)".
void sayUnmatched(const std::string& file, const std::vector<std::string>& words);

/// Flushes and closes standard output; `status`, or EXIT_ERROR (with the
/// reason, unless flush has already given it) if the report could not be
/// written whole. Called once, as the process ends.
int closeReport(int status);

}  // namespace didurivu

#endif  // DIDURIVU_REPORT_REPORT_H_
