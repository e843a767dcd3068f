// A run ended by a signal, at its default disposition (or on Windows by
// Ctrl-C): a purge removes its output, a swap under way keeps both databases.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "support/mail_processor.h"
#include "support/neighbourhood.h"

namespace didurivu::testing {
namespace {

class Interruption : public NeighbourhoodTest {};

// An interrupt while a purge writes its output removes it, and the run ends as
// the interrupt ends a program. On POSIX that is each signal that ends a run,
// at its default disposition: the run dies of it. Windows has no signals:
// Ctrl-C reaches a console program as a control event, which Wine raises for
// SIGINT, and the program ends with STATUS_CONTROL_C_EXIT, as Wine passes it on.
TEST_F(Interruption, InterruptDuringAPurgeRemovesItsOutputAndEndsTheRun) {
  struct Interrupt {
    const char* name;
    int signal;  // sent to the run
    int status;  // what it ends with
  };
  std::vector<Interrupt> interrupts;
  if (windowsBuild()) {
    if (!faultShimReachesWine()) GTEST_SKIP() << "needs the fault shim inside Wine to stop the run";
    interrupts = {{"Ctrl-C", SIGINT, 0x3A}};
  } else {
    SKIP_WITHOUT_FAULT_SHIM();
    interrupts = {{"SIGINT", SIGINT, 128 + SIGINT},
                  {"SIGTERM", SIGTERM, 128 + SIGTERM},
                  {"SIGHUP", SIGHUP, 128 + SIGHUP},
                  {"SIGQUIT", SIGQUIT, 128 + SIGQUIT}};
  }
  for (const Interrupt& interrupt : interrupts) {
    SCOPED_TRACE(interrupt.name);
    writeFile("d.dat", kBefore);
    writeFile("d.BAK", kOldBackup);
    Child child = start({"d.dat", "purge"}, {.faults = pauseBefore(outputWrite(), "d.NEW")});
    ASSERT_TRUE(waitUntilPaused(child));
    EXPECT_TRUE(isRegularFile("d.NEW"));
    ::kill(child.pid, interrupt.signal);
    RunResult r = finish(child, {"d.dat", "purge"});
    EXPECT_EQ(r.status, interrupt.status);
    expectDirectory({{"d.dat", kBefore}, {"d.BAK", kOldBackup}});
  }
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
  expectDirectory(
      {{"d.dat", kBefore}, {"d.BAK", kOldBackup}, {"d.dat.BAK.NEW", kBefore}, {"d.NEW", kAfter}});

  r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, kPurgeReport);
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", kAfter}, {"d.BAK", kBefore}});
}

// The kernel drops a lease with the descriptor it was taken through: a run
// killed while it holds one, the read lease of a swap or the write lease of a
// repair, leaves none, and the mail processor's next open goes on at once.
TEST_F(Interruption, SignalWhileALeaseIsHeldLeavesNone) {
  SKIP_WITHOUT_FAULT_SHIM();
  struct Case {
    const char* name;
    DupeLayout layout;
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> pause;
  };
  const Case cases[] = {
      {"the swap's read lease",
       {.areas = {{"A", 0, 0}, {"B"}}},
       {"purge"},
       pauseBefore("link", "d.dat")},
      {"a repair's write lease",
       {.areaCount = 3, .areas = {{"A"}, {"B"}}},
       {"list"},
       pauseBefore("pwrite", "d.dat")},
  };
  for (const Case& c : cases) {
    for (int signal : {SIGTERM, SIGKILL}) {
      SCOPED_TRACE(std::string(c.name) + ", " + strsignal(signal));
      for (const std::string& name : files()) remove(name);
      writeFile("d.dat", buildDupe(c.layout));
      std::vector<std::string> args{"d.dat"};
      args.insert(args.end(), c.words.begin(), c.words.end());
      Child child = start(args, {.faults = c.pause});
      ASSERT_TRUE(waitUntilPaused(child));
      EXPECT_TRUE(leasesOn(path("d.dat")).held) << "no lease held there";
      ::kill(child.pid, signal);
      RunResult r = finish(child, args);
      EXPECT_EQ(r.status, 128 + signal);
      EXPECT_FALSE(leasesOn(path("d.dat")).held);
      const int fd = ::open(path("d.dat").c_str(), O_WRONLY | O_NONBLOCK);
      EXPECT_GE(fd, 0) << "an open for writing met a lease: " << std::strerror(errno);
      if (fd >= 0) ::close(fd);
    }
  }
}

// What a purge that died between its rename and the backup's leaves, the next
// purge, repair or truncation finishes: an old database at the new backup's
// name takes NAME.BAK's place; a copy of the dupe file's very bytes (a swap that
// never happened) goes, and the older NAME.BAK stays; a dead copy on its way
// goes; one that a live run holds is left to it.
TEST_F(Interruption, DeadSwapIsFinishedByTheNextChange) {
  const std::string surplus = buildDupe({.areas = {{"B"}}, .surplus = 37});
  const std::string cut = buildDupe({.areas = {{"B"}}});
  const std::string kept =
      "old dupe file (d.dat.BAK.NEW) of an interrupted purge kept as backup file (d.BAK).\n";
  const std::string truncated = headerReport(99, 100, 1, 4202, 4239) + ".\n" +
                                finalReport(false, 4202, 4239, 4202) +
                                "\nactual used file size (4202) and directory file size (4239) "
                                "disagree!\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> left;  // beside d.dat, which holds `surplus`
    bool lockedByARun = false;                // d.dat.BAK.NEW
    std::string report;                       // after the banner
    int status;
    std::map<std::string, std::string> after;
    std::vector<std::pair<std::string, std::string>> faults = {};
  };
  const Case cases[] = {
      {"an old database",
       {{"d.BAK", kOldBackup}, {"d.dat.BAK.NEW", kBefore}},
       false,
       truncated + kept + "file (d.dat) truncated from 4239 to 4202\n",
       0,
       {{"d.dat", cut}, {"d.BAK", kBefore}}},
      {"a copy of a swap that never happened",
       {{"d.BAK", kOldBackup}, {"d.dat.BAK.NEW", surplus}},
       false,
       truncated + "file (d.dat) truncated from 4239 to 4202\n",
       0,
       {{"d.dat", cut}, {"d.BAK", kOldBackup}}},
      {"a copy cut off on its way",
       {{"d.BAK", kOldBackup}, {"d.dat.BAK.PART", surplus.substr(0, 100)}},
       false,
       truncated + "file (d.dat) truncated from 4239 to 4202\n",
       0,
       {{"d.dat", cut}, {"d.BAK", kOldBackup}}},
      {"a copy cut off on its way that can't be removed",
       {{"d.BAK", kOldBackup}, {"d.dat.BAK.PART", surplus.substr(0, 100)}},
       false,
       truncated + "\nerror making backup file (d.BAK). dupe file left as it was.\n",
       1,
       {{"d.dat", surplus}, {"d.BAK", kOldBackup}, {"d.dat.BAK.PART", surplus.substr(0, 100)}},
       {{"DIDURIVU_FAIL", "unlink"}, {"DIDURIVU_FAIL_ON", "d.dat.BAK.PART"}}},
      {"a live run's",
       {{"d.BAK", kOldBackup}, {"d.dat.BAK.NEW", kBefore}},
       true,
       truncated + "dupe file (d.dat) is in use by another maintenance run. no action.\n",
       1,
       {{"d.dat", surplus}, {"d.BAK", kOldBackup}, {"d.dat.BAK.NEW", kBefore}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lockedByARun && !posixBuild()) {
      std::printf("skipped: a run's lock held by this test is a POSIX lock\n");
      continue;
    }
    if (!c.faults.empty() && !faultShimAvailable()) {
      std::printf("skipped: %s needs the fault library\n", c.name);
      continue;
    }
    for (const std::string& name : files()) remove(name);
    writeFile("d.dat", surplus);
    for (const auto& [name, bytes] : c.left) writeFile(name, bytes);
    int holder = -1;
    if (c.lockedByARun) {
      // As a live run holds its old dupe file, the backup's inode: the runs' byte.
      holder = ::open(path("d.dat.BAK.NEW").c_str(), O_RDONLY);
      struct flock lock = {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>((std::uint64_t{1} << 63) - (std::uint64_t{1} << 32));
      lock.l_len = 1;
      ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
    }
    RunResult r = run({"d.dat", "truncate"}, {.faults = c.faults, .jsonTwin = !c.lockedByARun});
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(r.out, kBanner + c.report);
    EXPECT_EQ(r.status, c.status);
    expectDirectory(c.after);
  }

  // Left by a real purge killed between the two renames, and finished by the next.
  if (!faultShimAvailable()) return;
  for (const std::string& name : files()) remove(name);
  writeFile("d.dat", kBefore);
  writeFile("d.BAK", kOldBackup);
  Child child = start({"d.dat", "purge"}, {.faults = pauseBefore("rename", "d.BAK")});
  ASSERT_TRUE(waitUntilPaused(child));
  ::kill(child.pid, SIGKILL);
  finish(child, {"d.dat", "purge"});
  expectDirectory({{"d.dat", kAfter}, {"d.BAK", kOldBackup}, {"d.dat.BAK.NEW", kBefore}});
  RunResult r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, kBanner + headerReport(99, 100, 1, 4202, 4202) +
                       ".\n\n0 records purged. 1 records kept.\n" + kept +
                       renamingLines("d.dat", "d.bak", "d.new") +
                       finalReport(false, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", kAfter}, {"d.BAK", kAfter}});
}

}  // namespace
}  // namespace didurivu::testing
