// Truncation where the file resists it: the scan table has the cuts that succeed.
#include <sys/stat.h>
#include <unistd.h>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

// Runs the program on files it must leave as they are: one it may not open for writing, one whose
// length change fails, and one whose backup name is a hard link to it. Each test builds a dupe
// file, runs the words on it, and compares the report, the exit status 1 and the bytes left
// behind.
class Truncate : public E2eTest {};

TEST_F(Truncate, ReadOnlyFileCantBeReopened) {
  // Root passes over permission bits, so mode 0444 stops only an unprivileged run.
  if (!canRunUnprivileged()) GTEST_SKIP() << "can't run as an unprivileged user here";
  // A header of 4102 bytes and two records of 100 make 4302 used; the surplus of 37 makes the file
  // 4339.
  const std::string surplus = buildDupe({.areas = {{"COMM", 5, 3}, {"TECH", 7, 1}}, .surplus = 37});
  writeFile("d.dat", surplus, 0444);
  RunResult r = run({"d.dat", "truncate", "list"}, {.unprivileged = true});
  EXPECT_EQ(r.out,
            kBanner + headerReport(99, 100, 2, 4302, 4339) +
                "   0 0101 COMM                                          #recs:5     next:3    \n"
                "   1 0102 TECH                                          #recs:7     next:1    \n" +
                finalReport(true, 4302, 4339, 4302) +
                "\nactual used file size (4302) and directory file size (4339) disagree!\n"
                "can't re-open filefor truncate.\n");
  EXPECT_REASONS(r, {{"d.dat", "Permission denied"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), surplus);
}

TEST_F(Truncate, LengthChangeThatFailsIsReported) {
  SKIP_WITHOUT_FAULT_SHIM();
  const std::string surplus = buildDupe({.areas = {{"COMM", 5, 3}, {"TECH", 7, 1}}, .surplus = 37});
  writeFile("d.dat", surplus);
  // The file is writable here, so the run gets past the reopening and fails at the length change
  // itself.
  RunResult r = run({"d.dat", "truncate"}, {.faults = {{"DIDURIVU_FAIL", "ftruncate"}}});
  EXPECT_EQ(r.out, kBanner + headerReport(99, 100, 2, 4302, 4339) + "..\n" +
                       finalReport(false, 4302, 4339, 4302) +
                       "\nactual used file size (4302) and directory file size (4339) disagree!\n"
                       "file truncate failed.\n");
  EXPECT_REASONS(r, {{"d.dat", "Input/output error"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", surplus}});
}

// NAME.BAK as a second name of the dupe file (ln, or an older version killed
// in its swap) is no backup: a change in place would change it too. A repair
// or truncation refuses before it, a dry run too, and nothing changes.
TEST_F(Truncate, InPlaceChangeRefusesABackupThatIsASecondName) {
  const std::string refusal =
      "\nbackup file (d.BAK) is a second name of the dupe file, not a backup. no action.\n";
  const std::string surplus = buildDupe({.areas = {{"A"}, {"B"}}, .surplus = 37});
  // Three records counted but two present: the header implies 4102 + 300 = 4402 bytes and the file
  // has 4302, so a plain `list` comes to the repair.
  const std::string overCounted = buildDupe({.areaCount = 3, .areas = {{"A"}, {"B"}}});
  const std::string cutShown = kBanner + headerReport(99, 100, 2, 4302, 4339) + "..\n" +
                               finalReport(false, 4302, 4339, 4302) +
                               "\nactual used file size (4302) and directory file size (4339) "
                               "disagree!\n";
  const std::string repairShown =
      kBanner + headerReport(99, 100, 3, 4402, 4302) +
      "   0 0101 A                                             #recs:1     next:1    \n"
      "   1 0102 B                                             #recs:1     next:1    \n" +
      recoveryLines(2, 4302);
  struct Case {
    std::vector<std::string> words;
    // Refers to a string built above, which must outlive the table.
    const std::string& dupe;
    const std::string& shown;  // the report up to the refusal
  };
  // Each command is paired with its `-n` run, which must give the same report and refusal.
  const Case cases[] = {
      {{"d.dat", "truncate"}, surplus, cutShown},
      {{"-n", "d.dat", "truncate"}, surplus, cutShown},
      {{"d.dat", "list"}, overCounted, repairShown},
      {{"-n", "d.dat", "list"}, overCounted, repairShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ::unlink(path("d.BAK").c_str());
    writeFile("d.dat", c.dupe);
    // link() fails if the new name exists, so the last round's d.BAK has to be gone by now.
    ASSERT_EQ(::link(path("d.dat").c_str(), path("d.BAK").c_str()), 0);
    RunResult r = run(c.words);
    EXPECT_REFUSED(r, c.shown + refusal, {{"d.dat", c.dupe}, {"d.BAK", c.dupe}});
    // Unlike the failures in the tests above, this refusal puts nothing on standard error.
    EXPECT_EQ(r.err, "");
    // Equal bytes would also fit two separate copies; only the same inode number shows that both
    // names still lead to one file.
    struct stat dupe, backup;
    ASSERT_EQ(::stat(path("d.dat").c_str(), &dupe), 0);
    ASSERT_EQ(::stat(path("d.BAK").c_str(), &backup), 0);
    EXPECT_EQ(dupe.st_ino, backup.st_ino) << "the names were changed";
  }
}

}  // namespace
}  // namespace didurivu::testing
