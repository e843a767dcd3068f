// End-to-end harness: runs the built didurivu in a fresh directory and gives back
// its whole stdout, stderr and exit status, and the files it left.
#ifndef DIDURIVU_TESTS_SUPPORT_E2E_H_
#define DIDURIVU_TESTS_SUPPORT_E2E_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/dupe_builder.h"

namespace didurivu::testing {

struct RunOptions {
  bool unprivileged = false;                                // as uid/gid 65534 when run as root
  std::optional<std::uint64_t> fileSizeLimit;               // RLIMIT_FSIZE, with SIGXFSZ ignored
  std::vector<std::pair<std::string, std::string>> faults;  // settings for the fault shim
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

inline constexpr const char* kBanner = "ORV dupe file maintenance for ORV v1.31\n\n";
extern const char* const kUsage;

/// The header report, as printed for these values.
std::string headerReport(unsigned version, unsigned recordSize, unsigned areaCount,
                         unsigned long computed, unsigned long directory);
/// The closing size report of a run that ends with all sizes agreeing.
std::string finalReport(bool list, unsigned long computed, unsigned long directory,
                        unsigned long used);

/// What the header report shows of a fixture's header.
struct DupeHeaderFields {
  unsigned recordSize;
  unsigned areaCount;
  unsigned long computed;
};
DupeHeaderFields headerFieldsOf(const DupeLayout& layout);

/// Listing lines of a scan, and of a purge for a kept and for a dropped record.
std::string scanLine(int index, unsigned tag, const std::string& name, int recs, int next);
std::string keptLine(int index, unsigned tag, const std::string& name, int recs, int next);
std::string droppedLine(int index, unsigned tag, const std::string& name, int recs, int next);

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void writeFile(const std::string& name, const std::string& bytes, unsigned mode = 0644);
  std::string readFile(const std::string& name) const;
  /// Names in the test directory, sorted.
  std::set<std::string> files() const;
  /// Runs didurivu with `args` (the dupe file name first) in the test directory.
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {});

  std::string dir_;
  std::string binDir_;
};

/// Byte-exact comparison of file contents that reports the first difference
/// instead of dumping both files.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected);
#define EXPECT_BYTES(actual, expected) \
  EXPECT_TRUE(::didurivu::testing::sameBytes((actual), (expected)))

/// Whether the binary under test is the Windows program (run through
/// DIDURIVU_RUNNER, such as wine), or the POSIX one.
bool windowsBuild();
bool posixBuild();

/// Whether this process can run a child as an unprivileged user (uid 65534),
/// or already is one; tests that need a file they can't write skip otherwise.
bool canRunUnprivileged();
/// Whether the fault-injection library can be preloaded into the binary.
bool faultShimAvailable();

}  // namespace didurivu::testing

#endif  // DIDURIVU_TESTS_SUPPORT_E2E_H_
