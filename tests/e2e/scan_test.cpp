#include "support/e2e.h"

namespace didurivu::testing {
namespace {

const std::string kRecovery2 =
    "\nbad news! read of record 2 failed after reading 4302 bytes\n"
    "Let's just assume the header count was off and correct it.\n";

std::vector<Area> threeAreas() { return {{"COMM", 5, 3}, {"TECH", 7, 0, 1}, {"SYSOP", 2, 2}}; }

struct ScanCase {
  const char* name;
  DupeLayout before;
  std::vector<std::string> words;  // after the file name
  std::string output;              // after the banner and the header report
  int status;
  DupeLayout after;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class Scan : public E2eTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Scan, ReportsRecoversAndLeavesTheFile) {
  const ScanCase& c = GetParam();
  const std::string before = buildDupe(c.before);
  writeFile("d.dat", before);
  std::vector<std::string> args{"d.dat"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  RunResult r = run(args);
  DupeHeaderFields h = headerFieldsOf(c.before);
  EXPECT_EQ(r.out, std::string(kBanner) +
                       headerReport(99, h.recordSize, h.areaCount, h.computed, before.size()) +
                       c.output);
  EXPECT_EQ(r.status, c.status);
  EXPECT_BYTES(readFile("d.dat"), buildDupe(c.after));
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Scan,
    ::testing::Values(
        ScanCase{"NoAreasListed",
                 {.areas = {}},
                 {"list"},
                 finalReport(true, 4102, 4102, 4102),
                 0,
                 {.areas = {}}},
        ScanCase{"NoAreasWithoutListPrintsOnlyANewline",
                 {.areas = {}, .surplus = 5},
                 {"truncate"},
                 "\n" + finalReport(false, 4102, 4107, 4102) +
                     "\nactual used file size (4102) and directory file size (4107) disagree!\n"
                     "file (d.dat) truncated from 4107 to 4102\n",
                 0,
                 {.areas = {}}},
        ScanCase{"PartialThirdRecordListed",
                 {.areaCount = 3, .areas = threeAreas(), .cutTo = 4102 + 250},
                 {"list"},
                 scanLine(0, 0x0101, "COMM", 5, 3) + scanLine(1, 0x0102, "TECH", 7, 0) +
                     kRecovery2 + finalReport(true, 4302, 4352, 4302) +
                     "\nactual used file size (4302) and directory file size (4352) disagree!\n"
                     "truncation is not enabled. exit with no action.\n",
                 0,
                 {.areaCount = 2, .areas = threeAreas(), .cutTo = 4102 + 250}},
        ScanCase{"PartialThirdRecordTruncatedWithDots",
                 {.areaCount = 3, .areas = threeAreas(), .cutTo = 4102 + 250},
                 {"truncate"},
                 ".." + kRecovery2 + "\n" + finalReport(false, 4302, 4352, 4302) +
                     "\nactual used file size (4302) and directory file size (4352) disagree!\n"
                     "file (d.dat) truncated from 4352 to 4302\n",
                 0,
                 {.areaCount = 2, .areas = threeAreas(), .cutTo = 4102 + 200}},
        ScanCase{"HeaderPromisesFewerRecordsThanTheFileHolds",
                 {.areaCount = 1, .areas = threeAreas()},
                 {"list"},
                 scanLine(0, 0x0101, "COMM", 5, 3) + finalReport(true, 4202, 4402, 4202) +
                     "\nactual used file size (4202) and directory file size (4402) disagree!\n"
                     "truncation is not enabled. exit with no action.\n",
                 0,
                 {.areaCount = 1, .areas = threeAreas()}},
        ScanCase{"TwelveRecordsTwelveDots",
                 {.areas = std::vector<Area>(12, Area{"AREA"}), .surplus = 1},
                 {"truncate"},
                 "............\n" + finalReport(false, 5302, 5303, 5302) +
                     "\nactual used file size (5302) and directory file size (5303) disagree!\n"
                     "file (d.dat) truncated from 5303 to 5302\n",
                 0,
                 {.areas = std::vector<Area>(12, Area{"AREA"})}}),
    [](const auto& param) { return std::string(param.param.name); });

class ReadOnlyScan : public E2eTest {};

TEST_F(ReadOnlyScan, PartialRecordInAFileThatCantBeWrittenKeepsItsHeader) {
  if (!canRunUnprivileged()) GTEST_SKIP() << "can't run as an unprivileged user here";
  const std::string dupe = buildDupe({.areaCount = 3, .areas = threeAreas(), .cutTo = 4102 + 250});
  writeFile("d.dat", dupe, 0444);
  const std::string start = std::string(kBanner) + headerReport(99, 100, 3, 4402, 4352);
  const std::string disagree =
      "\nactual used file size (4302) and directory file size (4352) disagree!\n";

  const std::string notCorrected = "can't open file (d.dat) for update. header not corrected.\n";
  const std::string denied = "didurivu: d.dat: Permission denied\n";

  RunResult r = run({"d.dat", "truncate"}, {.unprivileged = true});
  EXPECT_EQ(r.out, start + ".." + kRecovery2 + notCorrected + "\n" +
                       finalReport(false, 4302, 4352, 4302) + disagree +
                       "can't re-open filefor truncate.\n");
  EXPECT_EQ(r.err, denied + denied);
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), dupe);

  // A later run meets the same damage again. It says so and keeps its status,
  // with the reason on stderr.
  r = run({"d.dat", "list"}, {.unprivileged = true, .reasonOnSuccess = true});
  EXPECT_EQ(r.out, start + scanLine(0, 0x0101, "COMM", 5, 3) + scanLine(1, 0x0102, "TECH", 7, 0) +
                       kRecovery2 + notCorrected + finalReport(true, 4302, 4352, 4302) +
                       disagree + "truncation is not enabled. exit with no action.\n");
  EXPECT_EQ(r.err, denied);
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), dupe);
}

}  // namespace
}  // namespace didurivu::testing
