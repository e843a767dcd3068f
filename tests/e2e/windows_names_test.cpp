// What only the Windows program does: drive letters, backslashes, and file names
// that match without regard to case. Runs against the Windows build alone.
#include <algorithm>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

class WindowsNames : public E2eTest {
 protected:
  void SetUp() override {
    if (!windowsBuild()) GTEST_SKIP() << "only the Windows program takes drive letters";
    E2eTest::SetUp();
  }
  // The directory as Windows names it: drive Z: is the root of the file system.
  std::string windowsPath(const std::string& name) const {
    std::string full = "Z:" + dir_ + "/" + name;
    std::replace(full.begin(), full.end(), '/', '\\');
    return full;
  }
};

TEST_F(WindowsNames, DriveLetterBackslashesAndAnyCase) {
  const std::string before = buildDupe({.areas = {{"COMM", 5, 3}, {"TECH", 0, 0}}});
  writeFile("DIDURIVU.DAT", before);
  const std::string typed = windowsPath("didurivu.dat");
  std::string lower = typed;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  RunResult r = run({typed, "purge"});
  EXPECT_EQ(r.out, std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302) + "..\n" +
                       "\n1 records purged. 1 records kept.\n" + "renaming " + lower + " to " +
                       lower.substr(0, lower.size() - 4) + ".bak\nrenaming " +
                       lower.substr(0, lower.size() - 4) + ".new to " + lower + "\n" +
                       finalReport(false, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
  // Whatever case the names on disk now have, there is one database and one backup.
  std::string database, backup;
  for (const std::string& name : files()) {
    std::string folded = name;
    std::transform(folded.begin(), folded.end(), folded.begin(), ::tolower);
    if (folded == "didurivu.dat") database = name;
    if (folded == "didurivu.bak") backup = name;
  }
  ASSERT_EQ(files().size(), 2u) << ::testing::PrintToString(files());
  EXPECT_BYTES(readFile(database), buildDupe({.areas = {{"COMM", 5, 3}}}));
  EXPECT_BYTES(readFile(backup), before);
}

TEST_F(WindowsNames, HiddenFileDoesNotMatch) {
  writeFile("d.dat", buildDupe({.areas = {{"COMM"}}}));
  // Wine shows files whose names start with a dot as hidden.
  writeFile(".hidden.dat", buildDupe({.areas = {{"COMM"}}}));
  RunResult r = run({windowsPath(".hidden.dat"), "list"});
  EXPECT_EQ(r.out, std::string(kBanner) + "bad find status for file (" +
                       windowsPath(".hidden.dat") + ")\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace didurivu::testing
