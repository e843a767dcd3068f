// What a power cut can leave of a run's file system calls in one directory,
// rebuilt from the trace the fault shim records. The model is the usual one:
// a file's data reaches the disk only when that file is synced; a create, link,
// rename, exchange or removal only when its directory is synced; whatever is
// not yet durable may or may not have happened, independently per file and per
// directory entry (entries in the order they were made).
#ifndef DIDURIVU_TESTS_ENUMERATION_POWER_CUT_H_
#define DIDURIVU_TESTS_ENUMERATION_POWER_CUT_H_

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace didurivu::testing {

/// The regular files of a directory: name and bytes.
using DirState = std::map<std::string, std::string>;

/// One call of the trace, as the shim recorded it.
struct TraceCall {
  long number = 0;
  std::string call;
  long result = 0;
  int error = 0;
  int fd = -1;
  long long offset = 0;   // where a write went; the length of a truncate
  int flags = 0;          // of an open
  std::string data;       // what a write wrote
  std::string name;       // relative to the traced directory, "." for itself
  std::string other;      // the source of a link, the target of a rename
  bool injected = false;  // failed by the shim itself: the system never saw it
};

/// The calls recorded in `traceFile` (and their data, in traceFile + ".data").
std::vector<TraceCall> readTrace(const std::string& traceFile);

/// The calls of a run, applied one at a time, and what a power cut at each point
/// may leave.
class PowerCuts {
 public:
  explicit PowerCuts(const DirState& initial);
  ~PowerCuts();
  PowerCuts(const PowerCuts&) = delete;
  PowerCuts& operator=(const PowerCuts&) = delete;

  /// The call has completed (a failed one changes nothing).
  void apply(const TraceCall& call);
  /// The distinct states the directory may be left in by a power cut now: at
  /// least everything made so far, only what was made durable, the entries made
  /// but unsynced data lost, the entries lost but the data kept; and every
  /// combination while no more than `maxChoices` things are undecided.
  std::set<DirState> states(std::size_t maxChoices = 10) const;

 private:
  class Model;
  std::unique_ptr<Model> model_;
};

}  // namespace didurivu::testing

#endif  // DIDURIVU_TESTS_ENUMERATION_POWER_CUT_H_
