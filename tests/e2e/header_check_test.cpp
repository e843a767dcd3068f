/*
 * Runs the program on names it can't open as a dupe file, for want of a regular file or of read
 * permission, and checks the message after the banner, the system's reason where there is one, and
 * status 1.
 */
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
  // Both patterns match d.dat, so a run that expanded wildcards would find it; taken literally,
  // they name no file.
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
  // Root reads a file whatever its mode, so 0000 denies only a run without privileges.
  if (!canRunUnprivileged()) GTEST_SKIP() << "can't run as an unprivileged user here";
  writeFile("d.dat", buildDupe({.areas = {{"COMM"}}}), 0000);
  RunResult r = run({"d.dat", "list"}, {.unprivileged = true});
  EXPECT_EQ(r.out, std::string(kBanner) + "can't open file (d.dat)\n");
  EXPECT_REASONS(r, {{"d.dat", "Permission denied"}});
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace didurivu::testing
