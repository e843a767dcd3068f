// End-to-end harness: runs the built didurivu in a fresh directory and gives back
// its whole stdout, stderr and exit status, and the files it left.
#ifndef DIDURIVU_TESTS_SUPPORT_E2E_H_
#define DIDURIVU_TESTS_SUPPORT_E2E_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/dupe_builder.h"

namespace didurivu::testing {

/// Who a run runs as (root only can switch).
struct RunAs {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // supplementary groups
};
inline constexpr uid_t kNobody = 65534;

struct RunOptions {
  bool unprivileged = false;                                // as uid/gid 65534 when run as root
  std::optional<RunAs> as;                                  // as this user (root only)
  std::optional<std::uint64_t> fileSizeLimit;               // RLIMIT_FSIZE; SIGXFSZ at its default
  std::vector<std::pair<std::string, std::string>> faults;  // settings for the fault shim
  std::string stdoutFile;                                   // stdout to this file, not a pipe
  bool terminal = false;             // stdout to a pseudo-terminal (in raw mode: no CR added)
  bool errorsToTerminal = false;     // stderr to a pseudo-terminal of its own, likewise
  std::string locale;                // LC_ALL, which a run on a terminal must give
  bool reasonOnSuccess = false;      // status 0 yet a failed call to report (an uncorrected header)
  std::vector<std::string> wrapper;  // a command that runs didurivu, such as flock(1) or strace
  std::vector<int> closed;           // standard descriptors the run starts without
  // The end-to-end suite runs every run once more with --json, on a copy of the
  // test directory, and checks that the two agree; off where another process
  // holds files of the test directory, which the copy can't share.
  bool jsonTwin = true;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + the signal that ended the run
};

inline constexpr const char* kBanner = "ORV dupe file maintenance for ORV v1.31\n\n";
/// The usage text, from its golden file (tests/golden/usage.txt).
const std::string& usageText();

/// The header report, as printed for these values.
std::string headerReport(unsigned version, unsigned recordSize, unsigned areaCount,
                         unsigned long computed, unsigned long directory);
/// The closing size report of a run that ends with all sizes agreeing.
std::string finalReport(bool list, unsigned long computed, unsigned long directory,
                        unsigned long used);

/// The header report's values, as a table of cases gives them.
struct HeaderShown {
  unsigned version;
  unsigned recordSize;
  unsigned areaCount;
  unsigned long computed;
  unsigned long directory;
};
std::string headerReport(const HeaderShown& h);

/// The suite's canonical purge: a file of two 100-byte records, A dropped and
/// B kept; what the purge leaves; and its report up to the tally (banner,
/// header report, dots, "1 records purged. 1 records kept.").
const std::string& purgeBefore();
const std::string& purgeAfter();
const std::string& purgeTally();
/// Its report up to the first record (banner and header report), and whole.
const std::string& purgeStart();
const std::string& purgeReport();

/// The two lines of a scan that meets a record that isn't all there.
std::string recoveryLines(int record, unsigned long bytesRead);
/// The two lines of a purge's swap (names as the report shows them, lower-cased).
std::string renamingLines(const std::string& dupe, const std::string& backup,
                          const std::string& output);
/// The line of a failed purge that removes its output.
std::string removalLine(const std::string& output);

inline constexpr const char* kOldBackup = "an old backup";

/// A run in progress, started with `start`; it can be stopped at a call with the
/// fault shim's DIDURIVU_PAUSE settings.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  int paused = -1;  // the shim writes a byte here when it stops the run
  int resume = -1;  // and goes on when one arrives here
};

/// Fault shim settings that stop a run before its `nth` call `call` on a file
/// whose name ends in `file`.
std::vector<std::pair<std::string, std::string>> pauseBefore(const std::string& call,
                                                             const std::string& file, int nth = 1);

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void writeFile(const std::string& name, const std::string& bytes, unsigned mode = 0644);
  std::string readFile(const std::string& name) const;
  /// Names in the test directory, sorted.
  std::set<std::string> files() const;
  /// The test directory holds exactly these files, with these bytes.
  void expectDirectory(const std::map<std::string, std::string>& expected) const;
  /// A refusal: `result` printed `out`, whole (the banner, what came before
  /// the refusal, its line and any clean-up after it), and ended with status 1,
  /// and the test directory holds exactly `left`, the files as the refused run
  /// must have left them. Through EXPECT_REFUSED, which fails at the caller's line.
  ::testing::AssertionResult refused(const RunResult& result, const std::string& out,
                                     const std::map<std::string, std::string>& left) const;
  /// Runs didurivu with `args` (the dupe file name first) in the test directory.
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {});
  /// The same run with --json in a copy of the test directory, which must agree
  /// with `text`, the run just made; its document goes to DIDURIVU_JSON_DOCUMENTS.
  void checkJsonTwin(const std::vector<std::string>& args, const RunOptions& options,
                     const std::string& copy, const RunResult& text);

  /// Starts didurivu as `run` does, without waiting for it.
  Child start(const std::vector<std::string>& args, const RunOptions& options = {});
  /// Waits (a few seconds at most) until the shim has stopped the run; false if it ended first.
  bool waitUntilPaused(Child& child);
  /// Lets a stopped run go on.
  void resume(Child& child);
  /// Waits up to `seconds` for the run to end by itself (and leaves it to
  /// finish); kills it otherwise, and says so.
  static bool endsWithin(const Child& child, int seconds);
  /// Waits for the run to end and collects what it printed.
  RunResult finish(Child& child, const std::vector<std::string>& args,
                   const RunOptions& options = {});

  std::string scratchRoot_ = "/tmp";  // where SetUp makes the test directory
  std::string dir_;
  int liveChildren_ = 0;  // runs started and not yet finished
  std::string binDir_;
};

/// Everything under `root`, by its name there: a file's bytes, a link's target
/// ("link to ..."), "directory".
std::map<std::string, std::string> tree(const std::string& root);

/// Byte-exact comparison of file contents that reports the first difference
/// instead of dumping both files.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected);
#define EXPECT_REFUSED(result, out, ...) EXPECT_TRUE(refused((result), (out), __VA_ARGS__))

#define EXPECT_BYTES(actual, expected) \
  EXPECT_TRUE(::didurivu::testing::sameBytes((actual), (expected)))

/// A reason on stderr: the file and the system's text for the error (POSIX
/// texts; the Windows program's are its system's own, so only the files count there).
struct Reason {
  std::string file;
  std::string text;
};
::testing::AssertionResult givesReasons(const RunResult& result,
                                        const std::vector<Reason>& reasons);
#define EXPECT_REASONS(result, ...) \
  EXPECT_TRUE(::didurivu::testing::givesReasons((result), __VA_ARGS__))

/// Whether the binary under test is the Windows program (run through
/// DIDURIVU_RUNNER, such as wine), or the POSIX one; and whether it runs
/// through any runner (wine, or qemu for another architecture).
bool windowsBuild();
bool posixBuild();
bool nativeBuild();

/// Whether a file size limit (RLIMIT_FSIZE) reaches the tool's writes: not
/// under Wine, where the limit's signal ends the emulator, not the program.
bool fileSizeLimitsApply();
inline constexpr const char* kNoFileSizeLimit =
    "a file size limit is a POSIX fault; under Wine it ends the emulator itself";

/// Whether this process can run a child as an unprivileged user (uid 65534),
/// or already is one; tests that need a file they can't write skip otherwise.
bool canRunUnprivileged();
/// Whether runs can switch to any user and group: root, on a POSIX build.
bool canRunAsAnyone();
/// What a test's skip says where only the checkout's place keeps the user a run
/// switches to from what it needs (a copy can't serve); CI's test stage fails on it.
inline constexpr const char* kCheckoutOutOfReach = "the checkout can't be reached";
/// Whether the fault-injection library can be preloaded into the binary.
bool faultShimAvailable();
/// Whether it can be preloaded into Wine running the Windows program, where it
/// sees the program's reads, writes and syncs (Wine's server makes the creates,
/// links, renames, locks and length changes, out of its reach).
bool faultShimReachesWine();
/// Whether a run can be stopped at a call (natively, or inside Wine) while
/// another process acts.
bool runsCanPause();
/// Whether faults for the calls of a case reach the program: natively always
/// (with the shim), under Wine only where the case says they are its own calls.
bool faultsReach(bool underWine);
#define SKIP_UNLESS_FAULTS_REACH(underWine)                                     \
  if (!::didurivu::testing::faultsReach(underWine)) {                           \
    GTEST_SKIP() << "the fault injection library can't reach these calls here"; \
  } else                                                                        \
    (void)0
#define SKIP_UNLESS_RUNS_CAN_PAUSE()                                     \
  if (!::didurivu::testing::runsCanPause()) {                            \
    GTEST_SKIP() << "the fault injection library can't stop a run here"; \
  } else                                                                 \
    (void)0
/// The kind of call that writes a purge output's header and records: a write at
/// an offset on POSIX; Wine writes at the position it has set.
const char* outputWrite();

/// Another Windows program holding a file open under Wine (tests/support/
/// hold_file.c), from construction until destruction: "read", "write" or
/// "nodelete".
class WindowsHolder {
 public:
  WindowsHolder(const std::string& directory, const std::string& file, const char* how);
  ~WindowsHolder();
  WindowsHolder(const WindowsHolder&) = delete;
  WindowsHolder& operator=(const WindowsHolder&) = delete;
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool holding_ = false;
};
/// Whether the helper that holds files is built beside the Windows program.
bool windowsHolderAvailable();
#define SKIP_WITHOUT_FAULT_SHIM()                                          \
  if (!::didurivu::testing::faultShimAvailable()) {                        \
    GTEST_SKIP() << "the fault injection library can't be preloaded here"; \
  } else                                                                   \
    (void)0

}  // namespace didurivu::testing

#endif  // DIDURIVU_TESTS_SUPPORT_E2E_H_
