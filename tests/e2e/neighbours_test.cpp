// Where a purge meets what stands around it: a sibling dupe file that shares its
// .NEW and .BAK names, a run whose lock lands on a file another run renamed
// away, a start without standard descriptors, access lists and extended
// attributes, a name with DOS separators, and a sysop's flock(1). Each with real
// processes, real descriptors, real attributes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

// Record A is dropped, B kept.
const std::string& kBefore = purgeBefore();
const std::string& kAfter = purgeAfter();
const std::string kPurgeReport =
    purgeTally() + renamingLines("d.dat", "d.bak", "d.new") + finalReport(false, 4202, 4202, 4202);

class Neighbours : public E2eTest {
 protected:
  // The attribute `name` of `file`, or nothing.
  std::optional<std::string> attribute(const std::string& file, const char* name) {
    char value[4096];
    ssize_t n = ::getxattr(path(file).c_str(), name, value, sizeof value);
    if (n < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(n));
  }
  // Runs a command in the test directory; whether it succeeded.
  bool shell(const std::string& command) {
    return ::system(("cd '" + dir_ + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
};

// DUPES.DAT and DUPES.TST both purge through DUPES.NEW and DUPES.BAK.
TEST_F(Neighbours, SiblingPurgeFindsTheSharedOutputInUse) {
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
TEST_F(Neighbours, OutputReplacedDuringTheRunIsNeitherRenamedNorRemoved) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", kBefore);
  // Before the backup link, of the dupe file.
  Child child = start({"d.dat", "purge"}, {.faults = pauseBefore("link", "d.dat")});
  ASSERT_TRUE(waitUntilPaused(child));
  writeFile("other.tmp", "another run's output");
  ASSERT_EQ(::rename(path("other.tmp").c_str(), path("d.NEW").c_str()), 0);
  resume(child);
  RunResult r = finish(child, {"d.dat", "purge"});
  EXPECT_EQ(r.out, purgeTally() + renamingLines("d.dat", "d.bak", "d.new") +
                       "\npurge output file (d.NEW) was replaced during the run. dupe file left "
                       "as it was.\n");
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", kBefore}, {"d.NEW", "another run's output"}});
}

// An output removed by hand: the reason names it, not the dupe file.
TEST_F(Neighbours, OutputRemovedDuringTheRunIsTheFileTheReasonNames) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", kBefore);
  Child child = start({"d.dat", "purge"}, {.faults = pauseBefore("fsync", dir_, 2)});
  ASSERT_TRUE(waitUntilPaused(child));
  ASSERT_EQ(::unlink(path("d.NEW").c_str()), 0);
  resume(child);
  RunResult r = finish(child, {"d.dat", "purge"});
  EXPECT_EQ(r.out, purgeTally() + renamingLines("d.dat", "d.bak", "d.new") +
                       "\nerror putting purge output file (d.NEW) in the dupe file's place. dupe "
                       "file left as it was.\n" +
                       removalLine("d.new"));
  EXPECT_REASONS(r, {{"d.NEW", "No such file or directory"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", kBefore}});
}

// Run B opened the file, then another run's purge renamed a new file into its
// place before B locked it: B works on the file now under the name.
TEST_F(Neighbours, LockOnAFileRenamedAwayIsTakenAgain) {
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

// Daemons and job runners may start a program without standard input or
// output: no file of the run may take their descriptors and get the report.
TEST_F(Neighbours, ClosedStandardDescriptorsNeverReceiveTheReport) {
  if (!posixBuild()) GTEST_SKIP() << "descriptors 0 to 2 are a POSIX convention";
  const std::string surplus = buildDupe({.areas = {{"A"}, {"B"}}, .surplus = 37});
  for (const std::vector<int>& closed : {std::vector<int>{0, 1}, std::vector<int>{0, 1, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    for (const char* name : {"d.dat", "d.BAK"}) ::unlink(path(name).c_str());
    writeFile("d.dat", surplus);
    RunResult r = run({"d.dat", "truncate"}, {.closed = closed});
    EXPECT_EQ(r.status, 0);
    expectDirectory({{"d.dat", buildDupe({.areas = {{"A"}, {"B"}}})}});

    writeFile("d.dat", kBefore);
    r = run({"d.dat", "purge"}, {.closed = closed});
    EXPECT_EQ(r.status, 0);
    expectDirectory({{"d.dat", kAfter}, {"d.BAK", kBefore}});
  }
}

TEST_F(Neighbours, AccessListAndAttributesAreKept) {
  if (!posixBuild()) GTEST_SKIP() << "POSIX access lists and extended attributes";
  writeFile("d.dat", kBefore, 0640);
  if (!shell("setfacl -m u:65534:rw d.dat") || !shell("setfattr -n user.mailer -v orv d.dat")) {
    std::printf("skipped: this file system (or this machine) has no access lists or attributes\n");
    GTEST_SKIP();
  }
  const auto acl = attribute("d.dat", "system.posix_acl_access");
  ASSERT_TRUE(acl.has_value());
  struct stat before;
  ASSERT_EQ(::stat(path("d.dat").c_str(), &before), 0);
  RunResult r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, kPurgeReport);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(attribute("d.dat", "system.posix_acl_access"), acl);
  EXPECT_EQ(attribute("d.dat", "user.mailer"), std::optional<std::string>("orv"));
  struct stat after;
  ASSERT_EQ(::stat(path("d.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_BYTES(readFile("d.dat"), kAfter);

  // A directory's default list would give the copy an access list the old file
  // never had: it goes.
  writeFile("e.dat", kBefore, 0640);
  ASSERT_TRUE(shell("setfacl -d -m u:65534:rw ."));
  r = run({"e.dat", "purge"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(attribute("e.dat", "system.posix_acl_access"), std::nullopt);
  ASSERT_EQ(::stat(path("e.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST_F(Neighbours, AttributeThatCantBeKeptStopsTheSwap) {
  if (!canRunAsAnyone()) GTEST_SKIP() << "needs root to give the file an attribute users can't set";
  writeFile("d.dat", kBefore);
  if (::setxattr(path("d.dat").c_str(), "security.didurivu", "1", 1, 0) != 0) {
    std::printf("skipped: this file system has no security attributes\n");
    GTEST_SKIP();
  }
  ASSERT_EQ(::chown(path("d.dat").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  RunResult r = run({"d.dat", "purge"}, {.unprivileged = true});
  EXPECT_EQ(r.out, kBanner + headerReport(99, 100, 2, 4302, 4302) +
                       "..\n\nerror giving the purge output file the dupe file's access list and "
                       "attributes\n" +
                       removalLine("d.new"));
  EXPECT_REASONS(r, {{"d.NEW", "Operation not permitted"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", kBefore}});
}

// On POSIX only '/' separates directories; the new names keep the DOS rule.
TEST_F(Neighbours, DosSeparatorsInAPosixNameArePartOfTheName) {
  if (!posixBuild()) GTEST_SKIP() << "on Windows these are real separators";
  for (const std::string stem : {"orv\\dupes", "a:dupes"}) {
    SCOPED_TRACE(stem);
    for (const std::string& name : files()) ::unlink(path(name).c_str());
    writeFile(stem + ".dat", kBefore);
    RunResult r = run({stem + ".dat", "purge"});
    EXPECT_EQ(r.out, purgeTally() + renamingLines(stem + ".dat", stem + ".bak", stem + ".new") +
                         finalReport(false, 4202, 4202, 4202));
    EXPECT_EQ(r.status, 0);
    expectDirectory({{stem + ".dat", kAfter}, {stem + ".BAK", kBefore}});
  }
}

// A sysop who serialises the mail processor and maintenance with flock(1).
TEST_F(Neighbours, WholeFileFlockOfTheSysopDoesNotMeetTheRunsLock) {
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
