// Every problem a run can meet, in one table, as e2fsck keeps its own: the
// text the report prints (a printf format, byte for byte as the tool has always
// printed it), the stable id a script reads in the JSON report, the exit status
// the problem ends the run with, and whether a reason from the system comes
// with it, on standard error.
#ifndef DIDURIVU_REPORT_PROBLEMS_H_
#define DIDURIVU_REPORT_PROBLEMS_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace didurivu {

enum class Problem : int {
  unknownOption,
  noMemoryForDeleteList,
  strangersLink,
  unsafeDirectory,
  writableDirectory,
  notFound,
  tooLarge,
  shorterThanHeader,
  cannotOpen,
  inUse,
  lockedByProgram,
  leased,
  cannotLock,
  readFailed,
  foreignVersion,
  tooManyAreas,
  recordSizeTooSmall,
  sizesMatch,
  noMemoryForReadBuffer,
  backupSecondName,
  deadSwapFinished,
  headerNotCorrected,
  headerRewriteFailed,
  openForWriting,
  noMemoryForCheck,
  ownOutputOrBackup,
  nameTooLong,
  outputInUse,
  dryRunCannotCreate,
  dryRunNameInTheWay,
  dryRunOwnerNotGiven,
  noMemoryForOutputBuffer,
  oldHeaderWriteFailed,
  recordWriteFailed,
  purgedHeaderWriteFailed,
  ownerNotGiven,
  attributesNotGiven,
  modeNotGiven,
  outputFlushFailed,
  dryRunNoRoom,
  backupFailed,
  backupReplaced,
  backupStaysSecondName,
  outputReplaced,
  outputNotInPlace,
  oldFilePutBack,
  backupGone,
  oldFileNotPutBack,
  openedDuringSwap,
  openedAsReplaced,
  openedNotPutBack,
  backupNotRenamed,
  changedDuringRun,
  internalError,
  removingOutput,
  sizesDisagree,
  surplusBytes,
  truncationNotEnabled,
  cannotReopenForTruncate,
  truncateFailed,
  reportNotWritten,
};

/// Where the system's reason, when there is one, stands beside the text.
enum class Reason : int { none, before, after };

/// The status of a problem the run goes on after (the guide's "—").
inline constexpr int RUN_GOES_ON = -1;

struct ProblemRow {
  Problem id;
  const char* key;   // the JSON report's `problem`: stable, snake_case
  const char* text;  // printf-like: names (%s) and numbers (%d, %u, of any length)
  int status;        // the exit status it ends the run with, or RUN_GOES_ON
  Reason reason;
};

/// The whole table, in the order a run can meet the problems.
std::span<const ProblemRow> problemTable();
const ProblemRow& problemRow(Problem id);

/// A value a problem's text takes: a name (for %s) or a number.
class MessageValue {
 public:
  MessageValue(const std::string& text) : text_(text), isText_(true) {}  // NOLINT: implicit
  MessageValue(const char* text) : text_(text), isText_(true) {}         // NOLINT: implicit
  MessageValue(unsigned long long number) : number_(number) {}           // NOLINT: implicit
  MessageValue(unsigned long number) : number_(number) {}                // NOLINT: implicit
  MessageValue(unsigned number) : number_(number) {}                     // NOLINT: implicit
  MessageValue(int number)                                               // NOLINT: implicit
      : number_(static_cast<unsigned long long>(number)), negative_(number < 0) {}

  bool isText() const { return isText_; }
  std::string_view text() const { return text_; }
  unsigned long long number() const { return number_; }
  bool negative() const { return negative_; }

 private:
  std::string_view text_;
  unsigned long long number_ = 0;
  bool isText_ = false;
  bool negative_ = false;
};
using MessageValues = std::initializer_list<MessageValue>;

/// `format` with `values` in place of its conversions, each name passed
/// through `shown`; throws std::logic_error if they don't fit the format.
std::string formatMessage(const char* format, MessageValues values,
                          const std::function<std::string(const std::string&)>& shown);

}  // namespace didurivu

#endif  // DIDURIVU_REPORT_PROBLEMS_H_
