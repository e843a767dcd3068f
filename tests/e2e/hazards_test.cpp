// What a run meets beside a live mail processor: leftovers of earlier runs,
// links, failing disks, signals, a second run or a writer at the same time, other
// users. Whatever happens, the dupe file is never lost, and a failure never
// passes for success.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

// Record A is dropped, B kept.
const std::string& kBefore = purgeBefore();
const std::string& kAfter = purgeAfter();
const std::string kStart = std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302);
const std::string& kPurged = purgeTally();
const std::string kSwapLines = renamingLines("d.dat", "d.bak", "d.new");
const std::string kPurgeReport = kPurged + kSwapLines + finalReport(false, 4202, 4202, 4202);
const std::string kRemoving = removalLine("d.new");
const std::string kRenameFailed =
    "\nerror putting purge output file (d.NEW) in the dupe file's place. dupe file left as it "
    "was.\n";

class Hazards : public E2eTest {
 protected:
  void remove(const std::string& name) { ::unlink(path(name).c_str()); }
  bool isRegularFile(const std::string& name) {
    struct stat info;
    return ::lstat(path(name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }
  // What a mail processor does: one record rewritten in place, a new modification time.
  void writeAsTheMailProcessor(const std::string& name) {
    int fd = ::open(path(name).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "Z", 1, 4102 + 1), 1);
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 60, 0}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
};

TEST_F(Hazards, StaleOutputIsRemovedNeverWrittenThrough) {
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

// Only the end of the file is a partial record; a read that fails is not.
struct ReadError {
  const char* name;
  DupeLayout layout;
  std::vector<std::string> words;
  int failingRead;     // counting the reads of d.dat from 1
  std::string output;  // after the banner
  bool underWine = true;
};

void PrintTo(const ReadError& c, std::ostream* os) { *os << c.name; }

class ReadErrors : public Hazards, public ::testing::WithParamInterface<ReadError> {};

TEST_P(ReadErrors, EndTheRunAndWriteNothing) {
  const ReadError& c = GetParam();
  SKIP_UNLESS_FAULTS_REACH(c.underWine);
  const std::string before = buildDupe(c.layout);
  writeFile("d.dat", before);
  writeFile("d.BAK", kOldBackup);
  std::vector<std::string> args{"d.dat"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  RunResult r = run(args, {.faults = {{"DIDURIVU_FAIL", "read"},
                                      {"DIDURIVU_FAIL_ON", "d.dat"},
                                      {"DIDURIVU_FAIL_NTH", std::to_string(c.failingRead)}}});
  EXPECT_EQ(r.out, std::string(kBanner) + c.output);
  EXPECT_REASONS(r, {{"d.dat", "Input/output error"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", before}, {"d.BAK", kOldBackup}});
}

const std::string kReadError = "\nerror reading file (d.dat). no action.\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ReadErrors,
    ::testing::Values(ReadError{"Header", {.areas = {{"A"}, {"B"}}}, {"list"}, 1, kReadError},
                      // Reads go out a quarter of a megabyte at a time: the 3rd read of the
                      // file is its second buffer, after 6 records of 40000 bytes.
                      ReadError{"SecondBufferOfAPurge",
                                {.recordSize = 40000, .areas = std::vector<Area>(20, Area{"AREA"})},
                                {"purge"},
                                3,
                                headerReport(99, 40000, 20, 804102, 804102) + std::string(6, '.') +
                                    kReadError + kRemoving},
                      ReadError{"RecordsOfATruncation",
                                {.areas = {{"A"}, {"B"}}, .surplus = 37},
                                {"truncate"},
                                2,
                                headerReport(99, 100, 2, 4302, 4339) + kReadError}),
    [](const auto& param) { return std::string(param.param.name); });

// A swap that can't be completed leaves the old database under its name and says so.
struct SwapFailure {
  const char* name;
  std::vector<std::pair<std::string, std::string>> faults;  // "DIR" stands for the test directory
  std::string output;                                       // after the purge's summary line
  Reason reason;
  std::set<std::string> files;
  const char* backup = nullptr;  // what d.BAK holds, where it is a file
};

void PrintTo(const SwapFailure& c, std::ostream* os) { *os << c.name; }

class SwapFailures : public Hazards, public ::testing::WithParamInterface<SwapFailure> {};

TEST_P(SwapFailures, LeaveTheOldDatabaseInPlace) {
  const SwapFailure& c = GetParam();
  RunOptions options;
  for (auto [key, value] : c.faults)
    options.faults.emplace_back(key, value == "DIR" ? dir_ : value);
  if (c.faults.empty()) {
    ASSERT_EQ(::mkdir(path("d.BAK").c_str(), 0755), 0);
  } else {
    SKIP_WITHOUT_FAULT_SHIM();
    writeFile("d.BAK", kOldBackup);
  }
  writeFile("d.dat", kBefore);
  RunResult r = run({"d.dat", "purge"}, options);
  EXPECT_EQ(r.out, kPurged + c.output);
  EXPECT_REASONS(r, {c.reason});
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), kBefore);
  EXPECT_EQ(files(), c.files);
  if (c.backup != nullptr) {
    EXPECT_BYTES(readFile("d.BAK"), c.backup);
  }
  // The live file keeps no second name.
  if (posixBuild()) {
    struct stat info;
    ASSERT_EQ(::stat(path("d.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
  }
}

const std::string kNoBackup =
    "renaming d.dat to d.bak\n\nerror making backup file (d.BAK). dupe file left as it was.\n" +
    kRemoving;

INSTANTIATE_TEST_SUITE_P(
    Table, SwapFailures,
    ::testing::Values(
        SwapFailure{"BackupNameIsADirectory",
                    {},
                    kNoBackup,
                    {"d.BAK", "Is a directory"},
                    {"d.dat", "d.BAK"}},
        // Until a whole new backup takes its place, the old one stays.
        SwapFailure{"LinkFails",
                    {{"DIDURIVU_FAIL", "link"}},
                    kNoBackup,
                    {"d.dat.BAK.NEW", "Input/output error"},
                    {"d.dat", "d.BAK"},
                    kOldBackup},
        SwapFailure{
            "BackupIsNotMadeDurable",
            {{"DIDURIVU_FAIL", "fsync"}, {"DIDURIVU_FAIL_ON", "DIR"}, {"DIDURIVU_FAIL_NTH", "1"}},
            kNoBackup,
            {".", "Input/output error"},
            {"d.dat", "d.BAK"},
            kOldBackup},
        SwapFailure{"BackupCantTakeTheOldOnesPlace",
                    {{"DIDURIVU_FAIL", "rename"}, {"DIDURIVU_FAIL_ON", "d.BAK"}},
                    kNoBackup,
                    {"d.BAK", "Input/output error"},
                    {"d.dat", "d.BAK"},
                    kOldBackup},
        // Once the new backup has replaced the old one, a failure removes it: it
        // would be a second name of the live file.
        SwapFailure{"RenameFails",
                    {{"DIDURIVU_FAIL", "rename"}, {"DIDURIVU_FAIL_ON", "d.NEW"}},
                    kSwapLines +
                        "\nerror putting purge output file (d.NEW) in the dupe file's place. "
                        "dupe file left as it was.\n" +
                        kRemoving,
                    {"d.dat", "Input/output error"},
                    {"d.dat"}},
        SwapFailure{
            "RenameIsNotMadeDurable",
            {{"DIDURIVU_FAIL", "fsync"}, {"DIDURIVU_FAIL_ON", "DIR"}, {"DIDURIVU_FAIL_NTH", "3"}},
            kSwapLines + "\nerror syncing the directory of (d.dat). old dupe file put back.\n",
            {".", "Input/output error"},
            {"d.dat"}}),
    [](const auto& param) { return std::string(param.param.name); });

// The rename can't be made durable, and meanwhile another hand has put a file of
// its own under the backup's name: that file is not taken for the old database.
TEST_F(Hazards, PutBackOnlyPutsBackTheOldDatabase) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", kBefore);
  const std::vector<std::string> words = {"d.dat", "purge"};
  // The directory's third sync: the backup's name, its place, then the rename.
  auto faults = pauseBefore("fsync", dir_, 3);
  faults.insert(
      faults.end(),
      {{"DIDURIVU_FAIL", "fsync"}, {"DIDURIVU_FAIL_ON", dir_}, {"DIDURIVU_FAIL_NTH", "3"}});
  Child child = start(words, {.faults = faults});
  ASSERT_TRUE(waitUntilPaused(child));
  writeFile("stranger", "someone else's file");
  ASSERT_EQ(::rename(path("stranger").c_str(), path("d.BAK").c_str()), 0);
  resume(child);
  RunResult r = finish(child, words);
  EXPECT_EQ(r.out, kPurged + kSwapLines +
                       "\nerror syncing the directory of (d.dat). the purged copy is in place, the "
                       "old dupe file is no longer at backup file (d.BAK).\n");
  EXPECT_REASONS(r, {{".", "Input/output error"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", kAfter}, {"d.BAK", "someone else's file"}});
}

TEST_F(Hazards, BackupOfAnotherUserInAStickyDirectoryIsKept) {
  if (!canRunAsAnyone()) GTEST_SKIP() << "needs root to give files to other users";
  ASSERT_EQ(::mkdir(path("spool").c_str(), 0), 0);
  ASSERT_EQ(::chmod(path("spool").c_str(), 01777), 0);
  writeFile("spool/d.dat", kBefore);
  writeFile("spool/d.BAK", "root's backup");
  ASSERT_EQ(::chown(path("spool/d.dat").c_str(), kNobody, kNobody), 0);
  RunResult r = run({"spool/d.dat", "purge"}, {.unprivileged = true});
  EXPECT_EQ(r.out, kPurged +
                       "renaming spool/d.dat to spool/d.bak\n\nerror making backup file "
                       "(spool/d.BAK). dupe file left as it was.\n"
                       "removing purge output file spool/d.new\n");
  EXPECT_REASONS(r, {{"spool/d.BAK", "Operation not permitted"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("spool/d.dat"), kBefore);
  EXPECT_BYTES(readFile("spool/d.BAK"), "root's backup");
  EXPECT_FALSE(isRegularFile("spool/d.NEW"));
}

TEST_F(Hazards, SignalDuringAPurgeRemovesItsOutputAndEndsTheRun) {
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
TEST_F(Hazards, CtrlCDuringAPurgeRemovesItsOutputOnWindows) {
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

// Windows can't replace a file that another program holds without sharing its
// deletion: the swap fails, and the old database stays, with no second name.
TEST_F(Hazards, RenameOverAFileAnotherWindowsProgramHoldsFails) {
  if (!windowsHolderAvailable()) GTEST_SKIP() << "a Windows program's sharing, under Wine";
  writeFile("d.dat", kBefore);
  writeFile("d.BAK", kOldBackup);
  {
    WindowsHolder scanner(dir_, "d.dat", "nodelete");
    ASSERT_TRUE(scanner.holding());
    RunResult r = run({"d.dat", "purge"}, {.jsonTwin = false});
    // No name of the held file can be renamed or removed: the new backup's
    // stays a second name of it until the holder lets go.
    EXPECT_EQ(r.out, kPurged +
                         "renaming d.dat to d.bak\n\nerror making backup file (d.BAK). dupe file "
                         "left as it was.\nbackup file (d.dat.BAK.NEW) stays a second name of the "
                         "dupe file until the program that holds the file closes it.\n" +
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

// Once the swap has begun the output may be about to become the dupe file: it
// stays, whole, for the next run to clear away.
TEST_F(Hazards, SignalDuringTheSwapKeepsBothDatabases) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", kBefore);
  Child child = start({"d.dat", "purge"}, {.faults = pauseBefore("rename", "d.NEW")});
  ASSERT_TRUE(waitUntilPaused(child));
  ::kill(child.pid, SIGTERM);
  RunResult r = finish(child, {"d.dat", "purge"});
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_BYTES(readFile("d.dat"), kBefore);
  EXPECT_BYTES(readFile("d.BAK"), kBefore);
  EXPECT_BYTES(readFile("d.NEW"), kAfter);

  r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, kPurgeReport);
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), kAfter);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat", "d.BAK"}));
}

TEST_F(Hazards, SecondRunFindsTheFileInUseAndTouchesNothing) {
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

class ConcurrentWrites : public Hazards, public ::testing::WithParamInterface<ConcurrentWrite> {};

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
  EXPECT_EQ(r.out, kBanner + headerReport(c.header) + c.output +
                       "\ndupe file (d.dat) changed during the run. no action.\n" + c.removal);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), written);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat"}));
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
        // The third open of the dupe file is the one for the header rewrite (the
        // lookup's handle on the entry and the scan's read come first).
        ConcurrentWrite{
            "BeforeTheHeaderRewrite",
            {.areaCount = 3, .areas = {{"A", 5, 3}, {"B", 7, 1}}},
            {99, 100, 3, 4402, 4302},
            {"list"},
            pauseBefore("open", "d.dat", 3),
            "   0 0101 A                                             #recs:5     next:3    \n"
            "   1 0102 B                                             #recs:7     next:1    \n" +
                recoveryLines(2, 4302)},
        ConcurrentWrite{"BeforeTheTruncation",
                        {.areas = {{"A"}, {"B"}}, .surplus = 37},
                        {99, 100, 2, 4302, 4339},
                        {"truncate"},
                        pauseBefore("open", "d.dat", 3),
                        "..\n" + finalReport(false, 4302, 4339, 4302) +
                            "\nactual used file size (4302) and directory file size (4339) "
                            "disagree!\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Hazards, PurgeKeepsTheOwnerAndGroupOrSwapsNothing) {
  if (!canRunAsAnyone()) GTEST_SKIP() << "needs root to give files to other users";
  constexpr gid_t kMailGroup = 43431;
  constexpr uid_t kMailer = 42421;
  ASSERT_EQ(::chown(dir_.c_str(), 0, kMailGroup), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0775), 0);
  const RunAs member{kNobody, kNobody, {kMailGroup}};

  // A member of the file's group can't give the copy to the file's owner.
  writeFile("d.dat", kBefore, 0664);
  ASSERT_EQ(::chown(path("d.dat").c_str(), kMailer, kMailGroup), 0);
  RunResult r = run({"d.dat", "purge"}, {.as = member});
  EXPECT_EQ(r.out, kStart + "..\n\nerror giving the purge output file the dupe file's owner (" +
                       std::to_string(kMailer) + ":" + std::to_string(kMailGroup) + ")\n" +
                       kRemoving);
  EXPECT_REASONS(r, {{"d.NEW", "Operation not permitted"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), kBefore);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat"}));

  // The owner keeps the file's group, though it is not the owner's own.
  writeFile("d.dat", kBefore, 0640);
  ASSERT_EQ(::chown(path("d.dat").c_str(), kNobody, kMailGroup), 0);
  r = run({"d.dat", "purge"}, {.as = member});
  EXPECT_EQ(r.out, kPurgeReport);
  EXPECT_EQ(r.status, 0);
  struct stat info;
  ASSERT_EQ(::stat(path("d.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kMailGroup);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_BYTES(readFile("d.dat"), kAfter);
}

TEST_F(Hazards, LinkedDupeFileIsPurgedWhereItLies) {
  if (!posixBuild()) GTEST_SKIP() << "the Windows program takes a link for the file itself";
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  writeFile("real/DUPES.DAT", kBefore);
  ASSERT_EQ(::symlink("real/DUPES.DAT", path("d.dat").c_str()), 0);
  RunResult r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, kPurged +
                       "renaming real/dupes.dat to real/dupes.bak\n"
                       "renaming real/dupes.new to real/dupes.dat\n" +
                       finalReport(false, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
  char target[64] = {};
  EXPECT_GT(::readlink(path("d.dat").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "real/DUPES.DAT");
  EXPECT_BYTES(readFile("real/DUPES.DAT"), kAfter);
  EXPECT_BYTES(readFile("real/DUPES.BAK"), kBefore);
}

// A full log disk under cron: a run whose report can't be written stops before
// it changes a file, so that status 1 always means nothing was done but what
// the report says.
struct UnwrittenReport {
  const char* name;
  DupeLayout layout;
  std::vector<std::string> words;
};

void PrintTo(const UnwrittenReport& c, std::ostream* os) { *os << c.name; }

class UnwrittenReports : public Hazards, public ::testing::WithParamInterface<UnwrittenReport> {};

TEST_P(UnwrittenReports, StopTheRunBeforeItChangesAFile) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const UnwrittenReport& c = GetParam();
  const std::string before = buildDupe(c.layout);
  writeFile("d.dat", before);
  writeFile("d.BAK", kOldBackup);
  std::vector<std::string> args{"d.dat"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  RunResult r = run(args, {.stdoutFile = "/dev/full"});
  EXPECT_REASONS(r, {{"standard output", "No space left on device"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", before}, {"d.BAK", kOldBackup}});
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnwrittenReports,
    ::testing::Values(
        UnwrittenReport{"List", {.areas = {{"A"}, {"B"}}}, {"list"}},
        UnwrittenReport{"Purge", {.areas = {{"A", 0, 0}, {"B"}}}, {"purge"}},
        UnwrittenReport{"HeaderRepair", {.areaCount = 3, .areas = {{"A"}, {"B"}}}, {"list"}},
        UnwrittenReport{"Truncation", {.areas = {{"A"}, {"B"}}, .surplus = 37}, {"truncate"}}),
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

TEST_F(Hazards, PurgeRefusesWhileAnotherProgramHasTheFileOpenForWriting) {
  if (windowsBuild() && !windowsHolderAvailable()) GTEST_SKIP() << "no hold_file.exe here";
  writeFile("d.dat", kBefore);
  writeFile("d.BAK", kOldBackup);
  const std::string refused =
      "dupe file (d.dat) is open for writing in another program. no action.\n";
  // The copy of the directory that a --json twin runs in isn't held.
  const RunOptions held = {.jsonTwin = false};
  std::optional<OtherProgram> other;
  other.emplace(dir_, "d.dat", true);
  RunResult r = run({"d.dat", "purge"}, held);
  other.reset();
  EXPECT_EQ(r.out, kStart + refused);
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", kBefore}, {"d.BAK", kOldBackup}});

  other.emplace(dir_, "d.dat", false);
  r = run({"d.dat", "purge"}, held);
  other.reset();
  if (windowsBuild()) {
    // A reader doesn't stop it, but Windows can't replace a file that is open.
    EXPECT_EQ(r.out, kPurged + kSwapLines + kRenameFailed + kRemoving);
    EXPECT_EQ(r.status, 1);
    expectDirectory({{"d.dat", kBefore}});
    writeFile("d.BAK", kOldBackup);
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
  EXPECT_EQ(r.out, kPurged + refused + kRemoving);
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", kBefore}, {"d.BAK", kOldBackup}});
}

}  // namespace
}  // namespace didurivu::testing
