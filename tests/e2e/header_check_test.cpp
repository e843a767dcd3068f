#include <sys/stat.h>
#include <unistd.h>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

class HeaderCheck : public E2eTest {};

TEST_F(HeaderCheck, NoRegularFileByThatNameIsABadFindStatus) {
  const std::string dupe = buildDupe({.areas = {{"COMM"}}});
  writeFile("d.dat", dupe);
  ASSERT_EQ(::mkdir(path("dir.dat").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("gone.dat", path("broken.dat").c_str()), 0);
  for (const char* name : {"missing.dat", "broken.dat", "*.dat", "d.?at"}) {
    RunResult r = run({name, "list"});
    EXPECT_EQ(r.out, std::string(kBanner) + "bad find status for file (" + name + ")\n");
    EXPECT_REASONS(r, {{name, "No such file or directory"}});
    EXPECT_EQ(r.status, 1) << name;
  }
  // A directory is there, but no file: nothing went wrong to give a reason for.
  RunResult r = run({"dir.dat", "list"});
  EXPECT_EQ(r.out, std::string(kBanner) + "bad find status for file (dir.dat)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), dupe);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat", "dir.dat", "broken.dat"}));
}

TEST_F(HeaderCheck, UnreadableFileCantBeOpened) {
  if (!canRunUnprivileged()) GTEST_SKIP() << "can't run as an unprivileged user here";
  writeFile("d.dat", buildDupe({.areas = {{"COMM"}}}), 0000);
  RunResult r = run({"d.dat", "list"}, {.unprivileged = true});
  EXPECT_EQ(r.out, std::string(kBanner) + "can't open file (d.dat)\n");
  EXPECT_REASONS(r, {{"d.dat", "Permission denied"}});
  EXPECT_EQ(r.status, 1);
}

TEST_F(HeaderCheck, ForeignVersionIsReportedThenRefused) {
  const std::string dupe = buildDupe({.version = 98, .areas = {{"COMM"}}});
  writeFile("d.dat", dupe);
  RunResult r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, std::string(kBanner) + headerReport(98, 100, 1, 4202, 4202) +
                       "\nversion 98 database cannot be processed. 99 expected.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), dupe);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat"}));
}

TEST_F(HeaderCheck, TruncateAloneOnAnIntactFileIsBypassed) {
  // 2048 records of 100 bytes: a computed size well beyond 16 bits.
  const std::string dupe = buildDupe({.areas = std::vector<Area>(2048, Area{"AREA"})});
  writeFile("d.dat", dupe);
  RunResult r = run({"d.dat", "TRUNCATE"});
  EXPECT_EQ(r.out, std::string(kBanner) + headerReport(99, 100, 2048, 208902, 208902) +
                       "\ncomputed and actual sizes match. verify/truncate bypassed.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), dupe);
}

TEST_F(HeaderCheck, TruncateWithListScansAnIntactFile) {
  writeFile("d.dat", buildDupe({.areas = {{"COMM", 5, 3}}}));
  RunResult r = run({"d.dat", "truncate", "list"});
  EXPECT_EQ(r.out, std::string(kBanner) + headerReport(99, 100, 1, 4202, 4202) +
                       scanLine(0, 0x0101, "COMM", 5, 3) + finalReport(true, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace didurivu::testing
