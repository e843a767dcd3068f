// A run ended by a signal, at its default disposition (or on Windows by
// Ctrl-C): a purge removes its output, a swap under way keeps both databases.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "support/neighbourhood.h"

namespace didurivu::testing {
namespace {

class Interruption : public NeighbourhoodTest {};

TEST_F(Interruption, SignalDuringAPurgeRemovesItsOutputAndEndsTheRun) {
  SKIP_WITHOUT_FAULT_SHIM();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    writeFile("d.dat", kBefore);
    writeFile("d.BAK", kOldBackup);
    Child child = start({"d.dat", "purge"}, {.faults = pauseBefore("pwrite", "d.NEW")});
    ASSERT_TRUE(waitUntilPaused(child));
    EXPECT_TRUE(isRegularFile("d.NEW"));
    ::kill(child.pid, signal);
    RunResult r = finish(child, {"d.dat", "purge"});
    EXPECT_EQ(r.status, 128 + signal);
    expectDirectory({{"d.dat", kBefore}, {"d.BAK", kOldBackup}});
  }
}

// Windows has no signals: Ctrl-C reaches a console program as a control event,
// which Wine raises for SIGINT.
TEST_F(Interruption, CtrlCDuringAPurgeRemovesItsOutputOnWindows) {
  if (!windowsBuild()) GTEST_SKIP() << "the POSIX program's signals have their own test";
  if (!faultShimReachesWine()) GTEST_SKIP() << "needs the fault shim inside Wine to stop the run";
  writeFile("d.dat", kBefore);
  writeFile("d.BAK", kOldBackup);
  // Wine writes the program's files at the position it has set.
  Child child = start({"d.dat", "purge"}, {.faults = pauseBefore("write", "d.NEW")});
  ASSERT_TRUE(waitUntilPaused(child));
  EXPECT_TRUE(isRegularFile("d.NEW"));
  ::kill(child.pid, SIGINT);
  RunResult r = finish(child, {"d.dat", "purge"});
  EXPECT_EQ(r.status, 0x3A) << "STATUS_CONTROL_C_EXIT, as Wine passes it on";
  expectDirectory({{"d.dat", kBefore}, {"d.BAK", kOldBackup}});
}

// Once the rename may happen the output may be about to become the dupe file,
// and the backup's name hold the only old database: both stay, whole, for the
// next run to clear away or finish.
TEST_F(Interruption, SignalDuringTheSwapKeepsBothDatabases) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", kBefore);
  writeFile("d.BAK", kOldBackup);
  Child child = start({"d.dat", "purge"}, {.faults = pauseBefore("rename", "d.NEW")});
  ASSERT_TRUE(waitUntilPaused(child));
  ::kill(child.pid, SIGTERM);
  RunResult r = finish(child, {"d.dat", "purge"});
  EXPECT_EQ(r.status, 128 + SIGTERM);
  expectDirectory({{"d.dat", kBefore},
                   {"d.BAK", kOldBackup},
                   {"d.dat.BAK.NEW", kBefore},
                   {"d.NEW", kAfter}});

  r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, kPurgeReport);
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", kAfter}, {"d.BAK", kBefore}});
}

}  // namespace
}  // namespace didurivu::testing
