// What only the Windows program does: drive letters, backslashes, and file names
// that match without regard to case. Runs against the Windows build alone.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

using Json = nlohmann::json;

// ASCII A-Z lower-cased, as the renaming lines show names and as Windows
// matches them.
std::string lowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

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
  const std::string lower = lowerCased(typed);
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
    const std::string folded = lowerCased(name);
    if (folded == "didurivu.dat") database = name;
    if (folded == "didurivu.bak") backup = name;
  }
  ASSERT_EQ(files().size(), 2u) << ::testing::PrintToString(files());
  EXPECT_BYTES(readFile(database), buildDupe({.areas = {{"COMM", 5, 3}}}));
  EXPECT_BYTES(readFile(backup), before);
}

// The words arrive as Unicode: names outside the ANSI code page open, purge
// and report, the JSON document's name as the system gives it.
TEST_F(WindowsNames, NamesOutsideTheAnsiCodePageOpenPurgeAndReport) {
  const std::string before = buildDupe({.areas = {{"COMM", 5, 3}, {"TECH", 0, 0}}});
  for (const std::string base :
       {"\xd0\x94\xd0\xa3\xd0\x9f\xd0\x95", "\xe9\x87\x8d\xe5\xa4\x8d", "dupes\xe2\x9c\x93"}) {
    SCOPED_TRACE(base);
    writeFile(base + ".DAT", before);
    const std::string typed = windowsPath(base + ".DAT");
    const std::string shown = windowsPath(base);
    RunResult r = run({typed, "purge"});
    EXPECT_EQ(r.out, std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302) + "..\n" +
                         "\n1 records purged. 1 records kept.\n" +
                         renamingLines(lowerCased(typed), lowerCased(shown + ".bak"),
                                       lowerCased(shown + ".new")) +
                         finalReport(false, 4202, 4202, 4202));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_BYTES(readFile(base + ".DAT"), buildDupe({.areas = {{"COMM", 5, 3}}}));
    EXPECT_BYTES(readFile(base + ".BAK"), before);

    r = run({"--json", "-n", typed, "list"});
    const Json doc = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r.out;
    EXPECT_EQ(doc["file"], typed);
    EXPECT_EQ(doc["outcome"]["status"], 0);
  }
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
