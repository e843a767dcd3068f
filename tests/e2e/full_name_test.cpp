// The dupe file by its full name, as a mail processor's configuration names it:
// the run finds it from the root, and its backup and output beside it. The
// renaming lines show the name as given, lower-cased; the truncation's line
// shows it as given.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

// The file is real/D.dat in the test directory, which also holds real/sub and
// link, a link to real.
struct FullName {
  const char* name;
  const char* given;  // the name after the test directory's, as the run is given it
  DupeLayout before;
  std::vector<std::string> words;  // after the file name
  // The report after the banner, for the full name as given (with its
  // extension, and without it, lower-cased).
  std::string (*report)(const std::string& given, const std::string& stem);
  DupeLayout after;
  std::optional<DupeLayout> backup;  // beside the file
};

void PrintTo(const FullName& c, std::ostream* os) { *os << c.name; }

class FullNames : public E2eTest, public ::testing::WithParamInterface<FullName> {};

TEST_P(FullNames, FindTheFileFromTheRoot) {
  const FullName& c = GetParam();
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("real/sub").c_str(), 0755), 0);
  // A link of the test's own user, which any run may follow.
  ASSERT_EQ(::symlink("real", path("link").c_str()), 0);
  writeFile("real/D.dat", buildDupe(c.before));
  const std::string given = path(c.given);
  std::vector<std::string> args{given};
  args.insert(args.end(), c.words.begin(), c.words.end());
  RunResult r = run(args);
  EXPECT_EQ(r.out, kBanner + c.report(given, lowerCased(given.substr(0, given.rfind('.')))));
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("real/D.dat"), buildDupe(c.after));
  if (c.backup) {
    EXPECT_BYTES(readFile("real/D.BAK"), buildDupe(*c.backup));
  } else {
    EXPECT_NE(::access(path("real/D.BAK").c_str(), F_OK), 0);
  }
}

const DupeLayout kTwoAreas = {.areas = {{"A", 0, 0}, {"B"}}};
const DupeLayout kPurged = {.areas = {{.name = "B", .from = 1}}};

std::string purgeLines(const std::string& given, const std::string& stem) {
  return headerReport(99, 100, 2, 4302, 4302) + "..\n\n1 records purged. 1 records kept.\n" +
         renamingLines(lowerCased(given), stem + ".bak", stem + ".new") +
         finalReport(false, 4202, 4202, 4202);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullNames,
    ::testing::Values(
        FullName{"TruncateCutsTheSurplus",
                 "real/D.dat",
                 {.areas = {{"A"}, {"B"}}, .surplus = 37},
                 {"truncate"},
                 [](const std::string& given, const std::string&) {
                   return headerReport(99, 100, 2, 4302, 4339) + "..\n" +
                          finalReport(false, 4302, 4339, 4302) +
                          "\nactual used file size (4302) and directory file size (4339) "
                          "disagree!\nfile (" +
                          given + ") truncated from 4339 to 4302\n";
                 },
                 {.areas = {{"A"}, {"B"}}},
                 std::nullopt},
        FullName{"ListRepairsTheCount",
                 "real/D.dat",
                 {.areaCount = 3, .areas = {{"A"}, {"B"}}},
                 {"list"},
                 [](const std::string&, const std::string&) {
                   return headerReport(99, 100, 3, 4402, 4302) +
                          "   0 0101 A                                             #recs:1     "
                          "next:1    \n"
                          "   1 0102 B                                             #recs:1     "
                          "next:1    \n" +
                          recoveryLines(2, 4302) + finalReport(true, 4302, 4302, 4302);
                 },
                 {.areaCount = 2, .areas = {{"A"}, {"B"}}},
                 std::nullopt},
        FullName{"PurgeSwapsBesideTheFile",
                 "real/D.dat",
                 kTwoAreas,
                 {"purge"},
                 purgeLines,
                 kPurged,
                 kTwoAreas},
        // Each name composed from the given one finds the same directory again.
        FullName{"PurgeThroughALinkADotAndADotDot",
                 "link/./sub/../D.dat",
                 kTwoAreas,
                 {"purge"},
                 purgeLines,
                 kPurged,
                 kTwoAreas}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace didurivu::testing
