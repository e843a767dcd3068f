// Another run, another program or another hand at the same files at the same
// time: leftovers of earlier runs, a second run, a sibling dupe file sharing the
// output's and backup's names, a writer, a lock, a name taken meanwhile.
// Whatever they do is kept, and the run changes nothing it would lose.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include "support/neighbourhood.h"

namespace didurivu::testing {
namespace {

class Concurrency : public NeighbourhoodTest {};

TEST_F(Concurrency, StaleOutputIsRemovedNeverWrittenThrough) {
  for (bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "d.NEW is a symbolic link to another file"
                          : "d.NEW is a hard link to the dupe file");
    if (symbolic && windowsBuild()) {
      std::printf("skipped: Wine follows a POSIX symbolic link where Windows would remove it\n");
      continue;
    }
    for (const char* name : {"d.dat", "d.BAK", "d.NEW", "victim.txt"}) remove(name);
    writeFile("d.dat", kBefore);
    writeFile("victim.txt", "precious");
    if (symbolic) {
      ASSERT_EQ(::symlink("victim.txt", path("d.NEW").c_str()), 0);
    } else {
      ASSERT_EQ(::link(path("d.dat").c_str(), path("d.NEW").c_str()), 0);
    }
    RunResult r = run({"d.dat", "purge"});
    if (windowsBuild()) {
      // Wine won't remove a second name of a file that is open: the run stops there.
      EXPECT_EQ(r.out, kStart + "can't open file (d.NEW)\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_BYTES(readFile("d.dat"), kBefore);
      continue;
    }
    EXPECT_EQ(r.out, kPurgeReport);
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(readFile("d.dat"), kAfter);
    EXPECT_BYTES(readFile("d.BAK"), kBefore);
    EXPECT_BYTES(readFile("victim.txt"), "precious");
    EXPECT_TRUE(isRegularFile("d.dat"));
    EXPECT_EQ(files(), (std::set<std::string>{"d.dat", "d.BAK", "victim.txt"}));
  }
}

// A purge killed after it linked its new backup leaves NAME.DAT.BAK.NEW, a
// second name of the dupe file; a change in place would change that name's
// bytes too. It goes first, and the change reaches the dupe file alone.
TEST_F(Concurrency, DeadRunsBackupLinkGoesBeforeAChangeInPlace) {
  if (windowsBuild()) GTEST_SKIP() << "Wine won't remove a second name of a file held open";
  const std::string listing =
      "   0 0101 A                                             #recs:1     next:1    \n"
      "   1 0102 B                                             #recs:1     next:1    \n";
  struct Case {
    const char* name;
    DupeLayout before, after;
    std::string word;
    std::string report;  // after the banner
  };
  const Case cases[] = {
      {"the header repair",
       {.areaCount = 3, .areas = {{"A"}, {"B"}, {"C"}}, .cutTo = 4302},
       {.areaCount = 2, .areas = {{"A"}, {"B"}, {"C"}}, .cutTo = 4302},
       "list",
       headerReport(99, 100, 3, 4402, 4302) + listing + recoveryLines(2, 4302) +
           finalReport(true, 4302, 4302, 4302)},
      {"the truncation",
       {.areas = {{"A"}, {"B"}}, .surplus = 37},
       {.areas = {{"A"}, {"B"}}},
       "truncate",
       headerReport(99, 100, 2, 4302, 4339) + "..\n" + finalReport(false, 4302, 4339, 4302) +
           "\nactual used file size (4302) and directory file size (4339) disagree!\n"
           "file (d.dat) truncated from 4339 to 4302\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : files()) remove(name);
    writeFile("d.dat", buildDupe(c.before));
    writeFile("d.BAK", kOldBackup);
    ASSERT_EQ(::link(path("d.dat").c_str(), path("d.dat.BAK.NEW").c_str()), 0);
    // The --json twin's copy of the directory would hold two files, not two names of one.
    RunResult r = run({"d.dat", c.word}, {.jsonTwin = false});
    EXPECT_EQ(r.out, kBanner + c.report);
    EXPECT_EQ(r.status, 0);
    expectDirectory({{"d.dat", buildDupe(c.after)}, {"d.BAK", kOldBackup}});
  }
}

// The rename can't be made durable, and meanwhile another hand has put a file of
// its own under the backup's name: that file is not taken for the old database.
TEST_F(Concurrency, PutBackOnlyPutsBackTheOldDatabase) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", kBefore);
  writeFile("d.BAK", kOldBackup);
  const std::vector<std::string> words = {"d.dat", "purge"};
  // The directory's second sync: the backup's name, then the rename.
  auto faults = pauseBefore("fsync", dir_, 2);
  faults.insert(
      faults.end(),
      {{"DIDURIVU_FAIL", "fsync"}, {"DIDURIVU_FAIL_ON", dir_}, {"DIDURIVU_FAIL_NTH", "2"}});
  Child child = start(words, {.faults = faults});
  ASSERT_TRUE(waitUntilPaused(child));
  writeFile("stranger", "someone else's file");
  ASSERT_EQ(::rename(path("stranger").c_str(), path("d.dat.BAK.NEW").c_str()), 0);
  resume(child);
  RunResult r = finish(child, words);
  EXPECT_EQ(r.out, kPurged + kSwapLines +
                       "\nerror syncing the directory of (d.dat). the purged copy is in place, the "
                       "old dupe file is no longer at backup file (d.dat.BAK.NEW).\n");
  EXPECT_REASONS(r, {{".", "Input/output error"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory(
      {{"d.dat", kAfter}, {"d.BAK", kOldBackup}, {"d.dat.BAK.NEW", "someone else's file"}});
}

// Windows can't replace a file that another program holds without sharing its
// deletion: the rename fails, and the old database stays, and the old backup.
TEST_F(Concurrency, RenameOverAFileAnotherWindowsProgramHoldsFails) {
  if (!windowsHolderAvailable()) GTEST_SKIP() << "a Windows program's sharing, under Wine";
  writeFile("d.dat", kBefore);
  writeFile("d.BAK", kOldBackup);
  {
    WindowsHolder scanner(dir_, "d.dat", "nodelete");
    ASSERT_TRUE(scanner.holding());
    RunResult r = run({"d.dat", "purge"}, {.jsonTwin = false});
    // No name of the held file can be replaced or removed: the new backup's
    // stays a second name of it until the holder lets go.
    EXPECT_EQ(r.out, kPurged + kSwapLines + kRenameFailed +
                         "backup file (d.dat.BAK.NEW) stays a second name of the dupe file until "
                         "the program that holds the file closes it.\n" +
                         kRemoving);
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(readFile("d.dat"), kBefore);
    EXPECT_BYTES(readFile("d.BAK"), kOldBackup);
    EXPECT_EQ(files().count("d.NEW"), 0u);
  }
  // Once it has, the next purge clears the second name away and succeeds.
  RunResult r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, kPurgeReport);
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", kAfter}, {"d.BAK", kBefore}});
}

// On Windows a change in place holds the file by a handle that shares no
// writing, from its last check through the change: a program that opens it for
// writing meanwhile meets a sharing violation, as DOS programs met deny-write.
TEST_F(Concurrency, WindowsWriterMeetsTheRepairsHandle) {
  if (!windowsHolderAvailable() || !faultShimReachesWine()) {
    GTEST_SKIP() << "a Windows program's sharing, and the run stopped at a call, under Wine";
  }
  const std::string overCounted = buildDupe({.areaCount = 3, .areas = {{"A"}, {"B"}}});
  writeFile("d.dat", overCounted);
  const std::vector<std::string> words = {"d.dat", "list"};
  // Wine writes the program's files at the position it has set.
  Child child = start(words, {.faults = pauseBefore("write", "d.dat")});
  ASSERT_TRUE(waitUntilPaused(child));
  {
    WindowsHolder writer(dir_, "d.dat", "write");
    EXPECT_FALSE(writer.holding()) << "the writer opened the file under the repair";
  }
  resume(child);
  RunResult r = finish(child, words);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_BYTES(readFile("d.dat"), buildDupe({.areas = {{"A"}, {"B"}}}));
  // Once the repair is done the file is free again.
  WindowsHolder writer(dir_, "d.dat", "write");
  EXPECT_TRUE(writer.holding());
}

TEST_F(Concurrency, SecondRunFindsTheFileInUseAndTouchesNothing) {
  SKIP_UNLESS_RUNS_CAN_PAUSE();
  writeFile("d.dat", kBefore);
  writeFile("d.BAK", kOldBackup);
  Child first = start({"d.dat", "purge"}, {.faults = pauseBefore(outputWrite(), "d.NEW")});
  ASSERT_TRUE(waitUntilPaused(first));
  for (const char* word : {"list", "purge"}) {
    RunResult second = run({"d.dat", word});
    EXPECT_EQ(second.out,
              std::string(kBanner) +
                  "dupe file (d.dat) is in use by another maintenance run. no action.\n")
        << word;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 1);
  }
  EXPECT_TRUE(isRegularFile("d.NEW"));
  resume(first);
  RunResult r = finish(first, {"d.dat", "purge"});
  EXPECT_EQ(r.out, kPurgeReport);
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), kAfter);
  EXPECT_BYTES(readFile("d.BAK"), kBefore);
}

// The mail processor takes no lock: whatever it wrote meanwhile stays, and the run
// writes nothing where it would be lost.
struct ConcurrentWrite {
  const char* name;
  DupeLayout layout;
  HeaderShown header;
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> pause;  // the call the write comes before
  std::string output;                                      // after the banner and header report
  std::string removal;                                     // after the run's last message
  bool underWine = false;  // the call paused at is Wine's own: its server opens files
};

void PrintTo(const ConcurrentWrite& c, std::ostream* os) { *os << c.name; }

class ConcurrentWrites : public Concurrency,
                         public ::testing::WithParamInterface<ConcurrentWrite> {};

TEST_P(ConcurrentWrites, AreKept) {
  const ConcurrentWrite& c = GetParam();
  SKIP_UNLESS_FAULTS_REACH(c.underWine);
  const std::string before = buildDupe(c.layout);
  writeFile("d.dat", before);
  std::vector<std::string> args{"d.dat"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  Child child = start(args, {.faults = c.pause});
  ASSERT_TRUE(waitUntilPaused(child));
  writeAsTheMailProcessor("d.dat");
  const std::string written = readFile("d.dat");
  resume(child);
  RunResult r = finish(child, args);
  EXPECT_REFUSED(r,
                 kBanner + headerReport(c.header) + c.output +
                     "\ndupe file (d.dat) changed during the run. no action.\n" + c.removal,
                 {{"d.dat", written}});
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConcurrentWrites,
    ::testing::Values(
        ConcurrentWrite{"BeforeTheSwap",
                        {.areas = {{"A", 0, 0}, {"B"}}},
                        {99, 100, 2, 4302, 4302},
                        {"purge"},
                        pauseBefore(outputWrite(), "d.NEW"),
                        "..\n\n1 records purged. 1 records kept.\n",
                        kRemoving,
                        true},
        // The sixth open of the dupe file opens it for the header rewrite,
        // through the handle on its entry that the fifth took (the chase's
        // handle, the scan's handle and open and the lease probe come first).
        ConcurrentWrite{
            "BeforeTheHeaderRewrite",
            {.areaCount = 3, .areas = {{"A", 5, 3}, {"B", 7, 1}}},
            {99, 100, 3, 4402, 4302},
            {"list"},
            pauseBefore("open", "d.dat", 6),
            "   0 0101 A                                             #recs:5     next:3    \n"
            "   1 0102 B                                             #recs:7     next:1    \n" +
                recoveryLines(2, 4302)},
        ConcurrentWrite{"BeforeTheTruncation",
                        {.areas = {{"A"}, {"B"}}, .surplus = 37},
                        {99, 100, 2, 4302, 4339},
                        {"truncate"},
                        pauseBefore("open", "d.dat", 6),
                        "..\n" + finalReport(false, 4302, 4339, 4302) +
                            "\nactual used file size (4302) and directory file size (4339) "
                            "disagree!\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// The mail processor keeping its database open across a purge would go on
// writing into the old file, the backup: a purge refuses while another program
// has it open for writing, before anything is written and again before the
// swap. Readers don't stop it.
// Another program holding the file: a descriptor of this test, or under Wine a
// Windows program (tests/support/hold_file.c).
class OtherProgram {
 public:
  OtherProgram(const std::string& directory, const std::string& file, bool writing) {
    if (windowsBuild()) {
      windows_ = std::make_unique<WindowsHolder>(directory, file, writing ? "write" : "read");
      EXPECT_TRUE(windows_->holding());
    } else {
      fd_ = ::open((directory + "/" + file).c_str(), writing ? O_WRONLY | O_APPEND : O_RDONLY);
      EXPECT_GE(fd_, 0);
    }
  }
  ~OtherProgram() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::unique_ptr<WindowsHolder> windows_;
};

TEST_F(Concurrency, PurgeRefusesWhileAnotherProgramHasTheFileOpenForWriting) {
  if (windowsBuild() && !windowsHolderAvailable()) GTEST_SKIP() << "no hold_file.exe here";
  writeFile("d.dat", kBefore);
  writeFile("d.BAK", kOldBackup);
  const std::string writing =
      "dupe file (d.dat) is open for writing in another program. no action.\n";
  // The copy of the directory that a --json twin runs in isn't held.
  const RunOptions held = {.jsonTwin = false};
  std::optional<OtherProgram> other;
  other.emplace(dir_, "d.dat", true);
  RunResult r = run({"d.dat", "purge"}, held);
  other.reset();
  EXPECT_REFUSED(r, kStart + writing, {{"d.dat", kBefore}, {"d.BAK", kOldBackup}});

  other.emplace(dir_, "d.dat", false);
  r = run({"d.dat", "purge"}, held);
  other.reset();
  if (windowsBuild()) {
    // A reader doesn't stop it, but Windows without POSIX renames can't replace
    // a file that is open: the older backup is kept, since it is replaced only
    // once the rename is done.
    EXPECT_REFUSED(r, kPurged + kSwapLines + kRenameFailed + kRemoving,
                   {{"d.dat", kBefore}, {"d.BAK", kOldBackup}});
  } else {
    EXPECT_EQ(r.out, kPurgeReport);
    EXPECT_EQ(r.status, 0);
    expectDirectory({{"d.dat", kAfter}, {"d.BAK", kBefore}});
  }

  if (!runsCanPause()) return;
  writeFile("d.dat", kBefore);
  writeFile("d.BAK", kOldBackup);
  Child child = start({"d.dat", "purge"}, {.faults = pauseBefore(outputWrite(), "d.NEW")});
  ASSERT_TRUE(waitUntilPaused(child));
  other.emplace(dir_, "d.dat", true);
  resume(child);
  r = finish(child, {"d.dat", "purge"});
  other.reset();
  EXPECT_REFUSED(r, kPurged + writing + kRemoving, {{"d.dat", kBefore}, {"d.BAK", kOldBackup}});
}

// DUPES.DAT and DUPES.TST both purge through DUPES.NEW and DUPES.BAK.
TEST_F(Concurrency, SiblingPurgeFindsTheSharedOutputInUse) {
  SKIP_UNLESS_RUNS_CAN_PAUSE();
  const std::string sibling = buildDupe({.areas = {{"T", 0, 0}, {"U"}, {"V"}}});
  writeFile("DUPES.DAT", kBefore);
  writeFile("DUPES.TST", sibling);
  Child first = start({"DUPES.DAT", "purge"}, {.faults = pauseBefore("fsync", "DUPES.NEW")});
  ASSERT_TRUE(waitUntilPaused(first));
  RunResult second = run({"DUPES.TST", "purge"});
  EXPECT_EQ(second.out,
            kBanner + headerReport(99, 100, 3, 4402, 4402) +
                "purge output file (DUPES.NEW) is in use by another maintenance run. no action.\n");
  EXPECT_EQ(second.status, 1);
  resume(first);
  RunResult r = finish(first, {"DUPES.DAT", "purge"});
  EXPECT_EQ(r.status, 0) << r.out;
  expectDirectory({{"DUPES.DAT", kAfter}, {"DUPES.BAK", kBefore}, {"DUPES.TST", sibling}});
}

// Whatever takes the output's name while the run works is left alone, and the
// run swaps nothing.
TEST_F(Concurrency, OutputReplacedDuringTheRunIsNeitherRenamedNorRemoved) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", kBefore);
  // Before the backup link, of the dupe file.
  Child child = start({"d.dat", "purge"}, {.faults = pauseBefore("link", "d.dat")});
  ASSERT_TRUE(waitUntilPaused(child));
  writeFile("other.tmp", "another run's output");
  ASSERT_EQ(::rename(path("other.tmp").c_str(), path("d.NEW").c_str()), 0);
  resume(child);
  RunResult r = finish(child, {"d.dat", "purge"});
  EXPECT_EQ(r.out, kPurged + kSwapLines +
                       "\npurge output file (d.NEW) was replaced during the run. dupe file left "
                       "as it was.\n");
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", kBefore}, {"d.NEW", "another run's output"}});
}

// An output removed by hand: the reason names it, not the dupe file.
TEST_F(Concurrency, OutputRemovedDuringTheRunIsTheFileTheReasonNames) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", kBefore);
  // Once the backup's name is durable, before the rename.
  Child child = start({"d.dat", "purge"}, {.faults = pauseBefore("fsync", dir_, 1)});
  ASSERT_TRUE(waitUntilPaused(child));
  ASSERT_EQ(::unlink(path("d.NEW").c_str()), 0);
  resume(child);
  RunResult r = finish(child, {"d.dat", "purge"});
  EXPECT_EQ(r.out, kPurged + kSwapLines +
                       "\nerror putting purge output file (d.NEW) in the dupe file's place. dupe "
                       "file left as it was.\n" +
                       removalLine("d.new"));
  EXPECT_REASONS(r, {{"d.NEW", "No such file or directory"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", kBefore}});
}

// Run B opened the file, then another run's purge renamed a new file into its
// place before B locked it: B works on the file now under the name.
TEST_F(Concurrency, LockOnAFileRenamedAwayIsTakenAgain) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", kBefore);
  const std::vector<std::string> deleteB = {"d.dat", "delete", "B"};
  Child late = start(deleteB, {.faults = pauseBefore("fcntl", "d.dat")});
  ASSERT_TRUE(waitUntilPaused(late));
  RunResult first = run({"d.dat", "purge"});
  ASSERT_EQ(first.status, 0) << first.out;
  resume(late);
  RunResult r = finish(late, deleteB);
  EXPECT_EQ(r.out, kBanner + headerReport(99, 100, 1, 4202, 4202) +
                       "Marking record 0 [B] for deletion.\n.\n"
                       "\n1 records purged. 0 records kept.\n" +
                       renamingLines("d.dat", "d.bak", "d.new") +
                       finalReport(false, 4102, 4102, 4102));
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", buildHeader(99, 100, 0, {})}, {"d.BAK", kAfter}});
}

// A write that lands between the lookup and the open is no change during the
// run: the run reports and judges the file as it opened it.
TEST_F(Concurrency, WriteBeforeTheOpenIsTheFileTheRunHolds) {
  SKIP_WITHOUT_FAULT_SHIM();
  const std::string listing =
      "   0 0101 A                                             #recs:1     next:1    \n"
      "   1 0102 B                                             #recs:1     next:1    \n";
  struct Case {
    const char* name;
    std::string written;  // over the file, in place, before the open
    const char* word;
    std::string report;  // after the banner
  };
  const Case cases[] = {
      {"a record appended and counted", buildDupe({.areas = {{"A"}, {"B"}, {"C"}}}), "list",
       headerReport(99, 100, 3, 4402, 4402) + listing +
           "   2 0103 C                                             #recs:1     next:1    \n" +
           finalReport(true, 4402, 4402, 4402)},
      {"surplus bytes appended", buildDupe({.areas = {{"A"}, {"B"}}, .surplus = 137}), "truncate",
       headerReport(99, 100, 2, 4302, 4439) + "..\n" + finalReport(false, 4302, 4439, 4302) +
           "\nactual used file size (4302) and directory file size (4439) disagree!\n"
           "file (d.dat) truncated from 4439 to 4302\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("d.dat", buildDupe({.areas = {{"A"}, {"B"}}}));
    // The second open of the dupe file is the scan's, right after the lookup.
    const std::vector<std::string> args = {"d.dat", c.word};
    Child child = start(args, {.faults = pauseBefore("open", "d.dat", 2)});
    ASSERT_TRUE(waitUntilPaused(child));
    const int fd = ::open(path("d.dat").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, c.written.data(), c.written.size(), 0),
              static_cast<ssize_t>(c.written.size()));
    ::close(fd);
    resume(child);
    RunResult r = finish(child, args);
    EXPECT_EQ(r.out, kBanner + c.report);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::string left =
        std::string(c.word) == "truncate" ? buildDupe({.areas = {{"A"}, {"B"}}}) : c.written;
    EXPECT_BYTES(readFile("d.dat"), left);
  }
}

// Once the purge's copy is in place and the run has let go, the mail processor
// may write it at once: the purge is done all the same, and says so.
TEST_F(Concurrency, WriteRightAfterThePurgeLeavesItDone) {
  SKIP_WITHOUT_FAULT_SHIM();
  const std::vector<std::string> args = {"d.dat", "purge"};
  // The run's last look at the dupe file's name, found in an undisturbed run.
  writeFile("d.dat", kBefore);
  const std::string trace = path("../trace");
  ASSERT_EQ(run(args, {.faults = {{"DIDURIVU_TRACE", trace}, {"DIDURIVU_TRACE_DIR", dir_}}}).status,
            0);
  std::string lastLook;
  std::istringstream calls(readFile("../trace"));
  for (std::string line; std::getline(calls, line);) {
    std::istringstream fields(line);
    std::string number, kind, result, error, fd, a, b, c, pid, file;
    fields >> number >> kind >> result >> error >> fd >> a >> b >> c >> pid >> file;
    if (kind == "lstat" && file == "d.dat") lastLook = number;
  }
  ::unlink(trace.c_str());
  ASSERT_FALSE(lastLook.empty());
  remove("d.BAK");
  writeFile("d.dat", kBefore);

  Child child =
      start(args, {.faults = {{"DIDURIVU_TRACE_DIR", dir_}, {"DIDURIVU_PAUSE_AT", lastLook}}});
  ASSERT_TRUE(waitUntilPaused(child));
  const std::string written = buildDupe({.areas = {{.name = "B", .from = 1}, {"C"}}});
  const int fd = ::open(path("d.dat").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
  ::close(fd);
  resume(child);
  RunResult r = finish(child, args);
  EXPECT_EQ(r.out, kPurgeReport);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", written}, {"d.BAK", kBefore}});
}

// A repair holds a write lease across its write and sync: a dry run (or a Tab's)
// that opens the file meanwhile tries again, and goes on once the repair let go.
TEST_F(Concurrency, DryRunBesideARepairWaitsOutItsLease) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", buildDupe({.areaCount = 3, .areas = {{"A"}, {"B"}}}));
  const std::vector<std::string> repair = {"d.dat", "list"};
  Child repairing = start(repair, {.faults = pauseBefore("pwrite", "d.dat")});
  ASSERT_TRUE(waitUntilPaused(repairing));
  // The dry run's second open of the file for reading (the first, which only
  // looks, can't meet a lease): the first has met the lease.
  const std::vector<std::string> dryRun = {"d.dat", "-n", "list"};
  Child looking = start(dryRun, {.faults = pauseBefore("open", "d.dat", 3)});
  ASSERT_TRUE(waitUntilPaused(looking)) << "the dry run did not try again";
  resume(repairing);
  RunResult repaired = finish(repairing, repair);
  EXPECT_EQ(repaired.status, 0) << repaired.out;
  resume(looking);
  RunResult r = finish(looking, dryRun);
  const std::string listing =
      "   0 0101 A                                             #recs:1     next:1    \n"
      "   1 0102 B                                             #recs:1     next:1    \n";
  EXPECT_EQ(r.out, kBanner + headerReport(99, 100, 2, 4302, 4302) + listing +
                       finalReport(true, 4302, 4302, 4302));
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", buildDupe({.areas = {{"A"}, {"B"}}})}});
}

// A sysop who serialises the mail processor and maintenance with flock(1).
TEST_F(Concurrency, WholeFileFlockOfTheSysopDoesNotMeetTheRunsLock) {
  if (windowsBuild()) GTEST_SKIP() << "flock(1) locks the POSIX file Wine maps, not a Windows lock";
  if (::system("command -v flock >/dev/null 2>&1") != 0) GTEST_SKIP() << "no flock(1) here";
  writeFile("d.dat", kBefore);
  RunResult r = run({"d.dat", "purge"}, {.wrapper = {"flock", "d.dat"}});
  EXPECT_EQ(r.out, kPurgeReport);
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", kAfter}, {"d.BAK", kBefore}});
}

}  // namespace
}  // namespace didurivu::testing
