// Another program's write during a run is never lost: however long the report
// takes to reach its reader, whatever the file's owner, mode or locks do
// meanwhile, the run changes the file only as it read it, or ends with status 1.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "support/contents.h"
#include "support/e2e.h"
#include "support/last_instant.h"

namespace didurivu::testing {
namespace {

const std::string kChanged = "\ndupe file (d.dat) changed during the run. no action.\n";
const std::string kLocked = "dupe file (d.dat) is locked by another program. no action.\n";
const std::string kWriting =
    "dupe file (d.dat) is open for writing in another program. no action.\n";

// Each case: a file, the words, what the mail processor writes meanwhile, and
// the report up to the point where the run stops.
struct Write {
  const char* name;
  DupeLayout layout;
  std::vector<std::string> words;
  std::function<void(int fd)> write;  // on the dupe file, open for writing
  std::string report;                 // after the banner, up to the last line
};

void PrintTo(const Write& c, std::ostream* os) { *os << c.name; }

// The record the header counts but the file lacks, written whole at last.
void appendRecord(int fd) {
  const std::string record(100, 'R');
  ASSERT_EQ(::pwrite(fd, record.data(), record.size(), 4302), 100);
}

// A byte of a record, in place: no change of size.
void writeInPlace(int fd) { ASSERT_EQ(::pwrite(fd, "Z", 1, 4102 + 1), 1); }

const std::vector<Write> kWrites = {
    {"Truncation",
     {.areas = {{"A"}, {"B"}}, .surplus = 37},
     {"truncate"},
     appendRecord,
     headerReport(99, 100, 2, 4302, 4339) + "..\n" + finalReport(false, 4302, 4339, 4302) +
         "\nactual used file size (4302) and directory file size (4339) disagree!\n"},
    {"HeaderRepair",
     {.areaCount = 3, .areas = {{"A"}, {"B"}}},
     {"list"},
     appendRecord,
     headerReport(99, 100, 3, 4402, 4302) +
         "   0 0101 A                                             #recs:1     next:1    \n"
         "   1 0102 B                                             #recs:1     next:1    \n" +
         recoveryLines(2, 4302)},
    {"Purge",
     {.areas = {{"A", 0, 0}, {"B"}}},
     {"purge"},
     writeInPlace,
     headerReport(99, 100, 2, 4302, 4302) + "..\n\n1 records purged. 1 records kept.\n"},
};

class Writes : public E2eTest, public ::testing::WithParamInterface<Write> {
 protected:
  // Runs with standard output into a pipe that nobody reads: full already, as
  // `less` left unpaged or a stalled ssh session leaves it. Once the run waits
  // on it, `meanwhile` acts; then the pipe is read, and the report is what the
  // run wrote behind what filled it.
  RunResult runBehindAFullPipe(const std::vector<std::string>& args,
                               const std::function<void()>& meanwhile) {
    const std::string fifo = dir_ + ".out";
    ::unlink(fifo.c_str());
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    std::size_t filled = 0;
    const std::string chunk(4096, 'x');
    for (ssize_t n; (n = ::write(filler, chunk.data(), chunk.size())) > 0;) filled += n;
    ::close(filler);
    Child child = start(args, {.stdoutFile = fifo});
    bool waiting = false;
    for (int tick = 0; tick < 200 && !waiting; ++tick) {
      ::usleep(50000);
      waiting = contentsOf("/proc/" + std::to_string(child.pid) + "/wchan").find("pipe_write") !=
                std::string::npos;
    }
    EXPECT_TRUE(waiting) << "the run never waited on its report";
    meanwhile();
    std::string out;
    ::fcntl(reader, F_SETFL, 0);
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(reader);
    ::unlink(fifo.c_str());
    RunResult r = finish(child, args);
    r.out = out.size() >= filled ? out.substr(filled) : out;
    return r;
  }
};

TEST_P(Writes, BehindAReportThatWaitsAreKept) {
  const Write& c = GetParam();
  if (!nativeBuild() || ::access("/proc/self/wchan", R_OK) != 0) {
    GTEST_SKIP() << "needs this machine's /proc to see the run wait on its report";
  }
  writeFile("d.dat", buildDupe(c.layout));
  std::vector<std::string> args{"d.dat"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  std::string written;
  RunResult r = runBehindAFullPipe(args, [&] {
    int fd = ::open(path("d.dat").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    c.write(fd);
    ::close(fd);
    written = readFile("d.dat");
  });
  EXPECT_REFUSED(r,
                 kBanner + c.report + kChanged +
                     (c.words[0] == "purge" ? removalLine("d.new") : std::string()),
                 {{"d.dat", written}});
}

// Another program that has the file open for writing keeps it from any change,
// a repair and a truncation as much as a purge.
TEST_P(Writes, WaitForAProgramThatHasTheFileOpenForWriting) {
  const Write& c = GetParam();
  if (!posixBuild()) GTEST_SKIP() << "the Windows program's test is an open; Wine can't share it";
  const std::string before = buildDupe(c.layout);
  writeFile("d.dat", before);
  int writer = ::open(path("d.dat").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  std::vector<std::string> args{"d.dat"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  RunResult r = run(args, {.jsonTwin = false});
  ::close(writer);
  // A purge asks before it writes anything.
  const std::string report =
      c.words[0] == "purge" ? headerReport(99, 100, 2, 4302, 4302) : c.report;
  EXPECT_REFUSED(r, kBanner + report + kWriting, {{"d.dat", before}});
}

INSTANTIATE_TEST_SUITE_P(Table, Writes, ::testing::ValuesIn(kWrites),
                         [](const auto& param) { return std::string(param.param.name); });

// The mail processor's open at the last instant before each change waits on the
// run's lease and is seen, or comes after the change (a directory of this
// machine's own disk, with hard links).
class LastInstants : public LastInstantTest, public ::testing::WithParamInterface<LastInstant> {};

TEST_P(LastInstants, WriteIsKeptOrTheRunSaysSo) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeAtTheLastInstant(GetParam(), true);
}

TEST_F(LastInstantTest, PutBackThatFailsSaysWhereTheWriteGoes) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeAtTheLastInstant(renameThenAFailure(true), true);
}

INSTANTIATE_TEST_SUITE_P(Table, LastInstants, ::testing::ValuesIn(lastInstants()),
                         [](const auto& param) { return std::string(param.param.name); });

// The holder of a lease hears of its break by SIGIO; where the holder is the
// test, it ignores the signal meanwhile.
class IgnoringSigio {
 public:
  IgnoringSigio() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGIO, &ignore, &old_);
  }
  ~IgnoringSigio() { ::sigaction(SIGIO, &old_, nullptr); }
  IgnoringSigio(const IgnoringSigio&) = delete;
  IgnoringSigio& operator=(const IgnoringSigio&) = delete;

 private:
  struct sigaction old_ = {};
};

class OtherPrograms : public E2eTest {
 protected:
  // A POSIX lock of this process on `length` bytes from `start` (0: to the end
  // and beyond), as another program would hold it.
  int lock(short type, off_t start, off_t length) {
    int fd = ::open(path("d.dat").c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
    EXPECT_GE(fd, 0);
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    EXPECT_EQ(::fcntl(fd, F_SETLK, &range), 0);
    return fd;
  }
};

// The mail processor's locks on its data are not another run's: the run says
// which it met, reads past a read lock, and changes nothing under any lock.
TEST_F(OtherPrograms, LocksAreNamedAsTheirsAndStopEveryChange) {
  if (!posixBuild()) GTEST_SKIP() << "POSIX locks of another process";
  const std::string intact = buildDupe({.areas = {{"A"}, {"B"}}});
  const std::string overCounted = buildDupe({.areaCount = 3, .areas = {{"A"}, {"B"}}});
  const std::string listing =
      "   0 0101 A                                             #recs:1     next:1    \n"
      "   1 0102 B                                             #recs:1     next:1    \n";
  // The two bytes the runs lock among themselves lie at 2^63 - 2^32; every other
  // byte is another program's to lock.
  constexpr off_t kPastTheRunsBytes =
      static_cast<off_t>((std::uint64_t{1} << 63) - (std::uint64_t{1} << 32) + 2);
  const std::string repairLocked =
      headerReport(99, 100, 3, 4402, 4302) + listing + recoveryLines(2, 4302) + kLocked;
  struct Case {
    const char* name;
    short type;
    off_t start, length;
    const std::string& file;
    std::string report;  // after the banner
    int status;
    // Run as another user than the file's owner, who gets no lease on it: the
    // holder of a write lock has the file open for writing, which a lease would
    // tell first; here the lock is all there is to see.
    bool notTheOwner = false;
  };
  const Case cases[] = {
      {"a whole-file write lock (lockf)", F_WRLCK, 0, 0, intact, kLocked, 1},
      {"a whole-file read lock", F_RDLCK, 0, 0, intact,
       headerReport(99, 100, 2, 4302, 4302) + listing + finalReport(true, 4302, 4302, 4302), 0},
      {"a whole-file read lock, before a repair", F_RDLCK, 0, 0, overCounted,
       headerReport(99, 100, 3, 4402, 4302) + listing + recoveryLines(2, 4302) + kLocked, 1},
      {"a lock on the header's bytes (a Samba client's)", F_RDLCK, 0, 4102, overCounted,
       repairLocked, 1},
      {"a write lock on byte 0 only", F_WRLCK, 0, 1, overCounted, repairLocked, 1, true},
      {"a write lock from past the runs' bytes to the end", F_WRLCK, kPastTheRunsBytes, 0,
       overCounted, repairLocked, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.notTheOwner && !canRunAsAnyone()) {
      std::printf("skipped: %s needs root, to run as another user\n", c.name);
      continue;
    }
    writeFile("d.dat", c.file, 0666);
    const int held = lock(c.type, c.start, c.length);
    RunResult r = run({"d.dat", "list"}, {.unprivileged = c.notTheOwner, .jsonTwin = false});
    ::close(held);
    EXPECT_EQ(r.out, kBanner + c.report);
    EXPECT_EQ(r.status, c.status);
    EXPECT_BYTES(readFile("d.dat"), c.file);
  }
}

// A lease (Samba's oplock with kernel oplocks) is refused at once, never waited
// for until the kernel gives up on its holder.
TEST_F(OtherPrograms, LeaseIsNotWaitedFor) {
  if (!nativeBuild() || !posixBuild()) GTEST_SKIP() << "a Linux lease of this machine";
  const std::string before = buildDupe({.areas = {{"A"}}});
  writeFile("d.dat", before);
  int holder = ::open(path("d.dat").c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  // The holder hears of the break by SIGIO; it is this test, and ignores it.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGIO, &ignore, &old);
  if (::fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
    ::close(holder);
    ::sigaction(SIGIO, &old, nullptr);
    GTEST_SKIP() << "no lease can be had here: " << std::strerror(errno);
  }
  const std::vector<std::string> words = {"d.dat", "list"};
  Child child = start(words);
  const bool ended = endsWithin(child, 5);
  ::fcntl(holder, F_SETLEASE, F_UNLCK);
  ::close(holder);
  ::sigaction(SIGIO, &old, nullptr);
  EXPECT_TRUE(ended) << "the run waited for the lease";
  RunResult r = finish(child, words);
  EXPECT_REFUSED(r,
                 std::string(kBanner) +
                     "dupe file (d.dat) is held under a lease by another program. no action.\n",
                 {{"d.dat", before}});
  EXPECT_REASONS(r, {{"d.dat", "Resource temporarily unavailable"}});
}

// Another program's lease met by the check before a change (its break under way,
// as another's open started it) is named as a lease, not as a writer.
TEST_F(OtherPrograms, LeaseMetByTheChecksIsNamedAsOne) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", purgeBefore());
  const std::vector<std::string> words = {"d.dat", "purge"};
  Child child = start(words, {.faults = pauseBefore("pwrite", "d.NEW")});
  ASSERT_TRUE(waitUntilPaused(child));
  int holder = ::open(path("d.dat").c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGIO, &ignore, &old);
  const bool held = ::fcntl(holder, F_SETLEASE, F_RDLCK) == 0;
  EXPECT_TRUE(held) << std::strerror(errno);
  EXPECT_LT(::open(path("d.dat").c_str(), O_WRONLY | O_NONBLOCK), 0) << "the lease was not broken";
  resume(child);
  RunResult r = finish(child, words);
  ::fcntl(holder, F_SETLEASE, F_UNLCK);
  ::close(holder);
  ::sigaction(SIGIO, &old, nullptr);
  EXPECT_REFUSED(r,
                 purgeTally() +
                     "dupe file (d.dat) is held under a lease by another program. no action.\n" +
                     removalLine("d.new"),
                 {{"d.dat", purgeBefore()}});
  EXPECT_REASONS(r, {{"d.dat", "Resource temporarily unavailable"}});
}

// A change in place beside another program that holds the file open (a reader,
// which the probe lets by) tries its write lease again: what a writer wrote
// meanwhile is seen once the lease is had. A holder that never lets go leaves
// the change unguarded after the tries, and it goes on.
TEST_F(OtherPrograms, ChangeInPlaceTriesItsLeaseAgainBesideAnOpenFile) {
  SKIP_WITHOUT_FAULT_SHIM();
  const std::string surplus = buildDupe({.areas = {{"A"}, {"B"}}, .surplus = 37});
  const std::string report = std::string(kBanner) + headerReport(99, 100, 2, 4302, 4339) + "..\n" +
                             finalReport(false, 4302, 4339, 4302) +
                             "\nactual used file size (4302) and directory file size (4339) "
                             "disagree!\n";
  const std::vector<std::string> words = {"d.dat", "truncate"};
  for (bool lettingGo : {true, false}) {
    SCOPED_TRACE(lettingGo ? "the holder lets go" : "the holder never does");
    writeFile("d.dat", surplus);
    int reader = ::open(path("d.dat").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    // The probe's lease, the write lease, then its first try again.
    Child child =
        start(words, {.faults = lettingGo ? pauseBefore("setlease", "d.dat", 3)
                                          : std::vector<std::pair<std::string, std::string>>{}});
    std::string written;
    if (lettingGo) {
      ASSERT_TRUE(waitUntilPaused(child)) << "the lease was not tried again";
      AppendingWriter writer(path("d.dat"));
      EXPECT_TRUE(writer.finish());
      ::close(reader);
      written = readFile("d.dat");
      resume(child);
    }
    RunResult r = finish(child, words);
    if (!lettingGo) ::close(reader);
    if (lettingGo) {
      EXPECT_REFUSED(r, report + kChanged, {{"d.dat", written}});
    } else {
      EXPECT_EQ(r.out, report + "file (d.dat) truncated from 4339 to 4302\n");
      EXPECT_EQ(r.status, 0);
      EXPECT_BYTES(readFile("d.dat"), buildDupe({.areas = {{"A"}, {"B"}}}));
    }
  }
}

// Where no lease can be had, the probe before the change is the test, and the
// change goes on: another user's file without CAP_LEASE, a file system without
// leases.
TEST_F(OtherPrograms, WhereNoLeaseCanBeHadTheChangeGoesOn) {
  if (!posixBuild()) GTEST_SKIP() << "Linux leases";
  if (canRunAsAnyone()) {
    // Another user's, which this one may write.
    writeFile("d.dat", buildDupe({.areas = {{"A"}, {"B"}}, .surplus = 37}), 0666);
    RunResult r = run({"d.dat", "truncate"}, {.unprivileged = true});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_BYTES(readFile("d.dat"), buildDupe({.areas = {{"A"}, {"B"}}}));
  } else {
    std::printf("skipped: another user's file needs root to make\n");
  }
  if (!faultShimAvailable()) return;
  ::unlink(path("d.dat").c_str());
  writeFile("d.dat", purgeBefore());
  RunResult r = run({"d.dat", "purge"},
                    {.faults = {{"DIDURIVU_FAIL", "setlease"}, {"DIDURIVU_FAIL_ERRNO", "22"}}});
  EXPECT_EQ(r.out, purgeReport());
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", purgeAfter()}, {"d.BAK", purgeBefore()}});
}

// A lease taken while the run checks the file, before it opens it again to
// change it in place: the open meets the lease and the run says so, as it
// does when the lease comes first.
TEST_F(OtherPrograms, LeaseTakenBeforeTheOpenForUpdateIsNamed) {
  if (!nativeBuild() || !posixBuild()) GTEST_SKIP() << "a Linux lease of this machine";
  SKIP_WITHOUT_FAULT_SHIM();
  struct Case {
    const char* name;
    DupeLayout layout;
    std::vector<std::string> words;
    std::string report;  // after the banner, up to the lease
  };
  const Case cases[] = {
      {"the truncation",
       {.areas = {{"A"}, {"B"}}, .surplus = 37},
       {"truncate"},
       headerReport(99, 100, 2, 4302, 4339) + "..\n" + finalReport(false, 4302, 4339, 4302) +
           "\nactual used file size (4302) and directory file size (4339) disagree!\n"},
      {"the header repair",
       {.areaCount = 3, .areas = {{"A"}, {"B"}}},
       {"list"},
       headerReport(99, 100, 3, 4402, 4302) +
           "   0 0101 A                                             #recs:1     next:1    \n"
           "   1 0102 B                                             #recs:1     next:1    \n" +
           recoveryLines(2, 4302)},
  };
  const IgnoringSigio holding;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = buildDupe(c.layout);
    writeFile("d.dat", before);
    std::vector<std::string> args{"d.dat"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    // The fifth open of the dupe file, the entry's for the update: after the
    // walk's look at the entry, the entry's and the file's for the scan, and
    // the lease probe's.
    Child child = start(args, {.faults = pauseBefore("open", "d.dat", 5)});
    ASSERT_TRUE(waitUntilPaused(child));
    int holder = ::open(path("d.dat").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    const bool leased = ::fcntl(holder, F_SETLEASE, F_RDLCK) == 0;
    const int error = errno;
    resume(child);
    RunResult r = finish(child, args);
    ::fcntl(holder, F_SETLEASE, F_UNLCK);
    ::close(holder);
    if (!leased) GTEST_SKIP() << "no lease can be had here: " << std::strerror(error);
    EXPECT_REFUSED(r,
                   kBanner + c.report +
                       "dupe file (d.dat) is held under a lease by another program. no action.\n",
                   {{"d.dat", before}});
    EXPECT_REASONS(r, {{"d.dat", "Resource temporarily unavailable"}});
  }
}

// A sysop's chmod or chown while a purge works is not undone by the swap.
TEST_F(OtherPrograms, ChmodOrChownDuringAPurgeIsAChange) {
  SKIP_WITHOUT_FAULT_SHIM();
  const std::string before = purgeBefore();
  struct Case {
    const char* name;
    std::function<int(const std::string&)> change;
  };
  const Case cases[] = {
      {"chmod", [](const std::string& file) { return ::chmod(file.c_str(), 0600); }},
      {"chown", [](const std::string& file) { return ::chown(file.c_str(), kNobody, kNobody); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "chown" && !canRunAsAnyone()) {
      std::printf("skipped: a chown needs root\n");
      continue;
    }
    writeFile("d.dat", before, 0644);
    Child child = start({"d.dat", "purge"}, {.faults = pauseBefore("pwrite", "d.NEW")});
    ASSERT_TRUE(waitUntilPaused(child));
    ASSERT_EQ(c.change(path("d.dat")), 0);
    struct stat changed;
    ASSERT_EQ(::stat(path("d.dat").c_str(), &changed), 0);
    resume(child);
    RunResult r = finish(child, {"d.dat", "purge"});
    EXPECT_REFUSED(r, purgeTally() + kChanged + removalLine("d.new"), {{"d.dat", before}});
    struct stat after;
    ASSERT_EQ(::stat(path("d.dat").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, changed.st_ino);
    EXPECT_EQ(after.st_mode, changed.st_mode);
    EXPECT_EQ(after.st_uid, changed.st_uid);
  }
}

// A FUSE volume passes on the times of whatever lies beneath, fine ones too,
// which a write there need not change: on FUSE the run reads the file again
// before its first change, whatever its times look like. Here the fault library
// makes this volume pass for FUSE, and the write comes once the times have been
// compared, right before the second reading.
TEST_F(OtherPrograms, WriteOnFuseWithFineTimesIsSeenByTheSecondReading) {
  if (!posixBuild()) GTEST_SKIP() << "the POSIX program's file system types";
  SKIP_WITHOUT_FAULT_SHIM();
  const std::string before = purgeBefore();
  writeFile("d.dat", before);
  writeFile("d.BAK", kOldBackup);
  const std::vector<std::string> words = {"d.dat", "purge"};
  auto faults = pauseBefore("pread", "d.dat");
  faults.emplace_back("DIDURIVU_FSTYPE", "0x65735546");
  Child child = start(words, {.faults = faults});
  ASSERT_TRUE(waitUntilPaused(child)) << "the run never read the file again";
  struct stat was;
  ASSERT_EQ(::stat(path("d.dat").c_str(), &was), 0);
  int fd = ::open(path("d.dat").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "Z", 1, 4102 + 1), 1);
  const struct timespec times[2] = {was.st_atim, was.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  const std::string written = readFile("d.dat");
  resume(child);
  RunResult r = finish(child, words);
  EXPECT_REFUSED(r, purgeTally() + "renaming d.dat to d.bak\n" + kChanged + removalLine("d.new"),
                 {{"d.dat", written}, {"d.BAK", kOldBackup}});
}

}  // namespace
}  // namespace didurivu::testing
