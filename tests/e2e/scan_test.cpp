// The header report, the scan and the final reconciliation, run on one file
// each: the whole report, the status, the file afterwards, and where it says so
// a second run on the result, which must find nothing left to do.
#include "support/e2e.h"

namespace didurivu::testing {
namespace {

const std::string kComm =
    "   0 0101 COMM                                          #recs:5     next:3    \n";
const std::string kTech =
    "   1 0102 TECH                                          #recs:7     next:0    \n";
const std::string kBypass = "\ncomputed and actual sizes match. verify/truncate bypassed.\n";

std::vector<Area> threeAreas() { return {{"COMM", 5, 3}, {"TECH", 7, 0, 1}, {"SYSOP", 2, 2}}; }

struct Rerun {
  std::vector<std::string> words;
  std::string output;  // after the banner
};

struct ScanCase {
  const char* name;
  DupeLayout before;
  std::vector<std::string> words;  // after the file name
  HeaderShown header;
  std::string output;  // after the banner and the header report
  int status;
  DupeLayout after;
  std::optional<Rerun> rerun;  // status 0, the file unchanged
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class Scan : public E2eTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Scan, ReportsRecoversAndLeavesTheFile) {
  const ScanCase& c = GetParam();
  writeFile("d.dat", buildDupe(c.before));
  std::vector<std::string> args{"d.dat"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  RunResult r = run(args);
  EXPECT_EQ(r.out, kBanner + headerReport(c.header) + c.output);
  EXPECT_EQ(r.status, c.status);
  const std::string after = buildDupe(c.after);
  expectDirectory({{"d.dat", after}});
  if (!c.rerun) return;
  args.resize(1);
  args.insert(args.end(), c.rerun->words.begin(), c.rerun->words.end());
  r = run(args);
  EXPECT_EQ(r.out, kBanner + c.rerun->output);
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", after}});
}

INSTANTIATE_TEST_SUITE_P(
    Table, Scan,
    ::testing::Values(
        ScanCase{"NoAreasListed",
                 {.areas = {}},
                 {"list"},
                 {99, 100, 0, 4102, 4102},
                 finalReport(true, 4102, 4102, 4102),
                 0,
                 {.areas = {}}},
        ScanCase{"SmallRecordsWithNoAreasAreNoDamage",
                 {.recordSize = 10, .areas = {}},
                 {"list"},
                 {99, 10, 0, 4102, 4102},
                 finalReport(true, 4102, 4102, 4102),
                 0,
                 {.recordSize = 10, .areas = {}}},
        ScanCase{"NoAreasWithoutListPrintsOnlyANewline",
                 {.areas = {}, .surplus = 5},
                 {"truncate"},
                 {99, 100, 0, 4102, 4107},
                 "\n" + finalReport(false, 4102, 4107, 4102) +
                     "\nactual used file size (4102) and directory file size (4107) disagree!\n"
                     "file (d.dat) truncated from 4107 to 4102\n",
                 0,
                 {.areas = {}}},
        ScanCase{"ForeignVersionIsReportedThenRefused",
                 {.version = 98, .areas = {{"COMM"}}},
                 {"purge"},
                 {98, 100, 1, 4202, 4202},
                 "\nversion 98 database cannot be processed. 99 expected.\n",
                 1,
                 {.version = 98, .areas = {{"COMM"}}}},
        // 2048 records of 100 bytes: a computed size well beyond 16 bits.
        ScanCase{"TruncateAloneOnAnIntactFileIsBypassed",
                 {.areas = std::vector<Area>(2048, Area{"AREA"})},
                 {"TRUNCATE"},
                 {99, 100, 2048, 208902, 208902},
                 kBypass,
                 0,
                 {.areas = std::vector<Area>(2048, Area{"AREA"})}},
        ScanCase{"TruncateWithListScansAnIntactFile",
                 {.areas = {{"COMM", 5, 3}}},
                 {"truncate", "list"},
                 {99, 100, 1, 4202, 4202},
                 kComm + finalReport(true, 4202, 4202, 4202),
                 0,
                 {.areas = {{"COMM", 5, 3}}}},
        ScanCase{"SurplusIsCutThenASecondRunIsBypassed",
                 {.areas = {{"COMM", 5, 3}, {"TECH", 7, 0}}, .surplus = 37},
                 {"truncate"},
                 {99, 100, 2, 4302, 4339},
                 "..\n" + finalReport(false, 4302, 4339, 4302) +
                     "\nactual used file size (4302) and directory file size (4339) disagree!\n"
                     "file (d.dat) truncated from 4339 to 4302\n",
                 0,
                 {.areas = {{"COMM", 5, 3}, {"TECH", 7, 0}}},
                 Rerun{{"truncate"}, headerReport(99, 100, 2, 4302, 4302) + kBypass}},
        ScanCase{"SurplusWithoutTruncateIsOnlyReported",
                 {.areas = {{"COMM", 5, 3}, {"TECH", 7, 0}}, .surplus = 37},
                 {"list"},
                 {99, 100, 2, 4302, 4339},
                 kComm + kTech + finalReport(true, 4302, 4339, 4302) +
                     "\nactual used file size (4302) and directory file size (4339) disagree!\n"
                     "truncation is not enabled. exit with no action.\n",
                 0,
                 {.areas = {{"COMM", 5, 3}, {"TECH", 7, 0}}, .surplus = 37}},
        ScanCase{"PartialThirdRecordListed",
                 {.areaCount = 3, .areas = threeAreas(), .cutTo = 4102 + 250},
                 {"list"},
                 {99, 100, 3, 4402, 4352},
                 kComm + kTech + recoveryLines(2, 4302) + finalReport(true, 4302, 4352, 4302) +
                     "\nactual used file size (4302) and directory file size (4352) disagree!\n"
                     "truncation is not enabled. exit with no action.\n",
                 0,
                 {.areaCount = 2, .areas = threeAreas(), .cutTo = 4102 + 250}},
        ScanCase{"PartialThirdRecordTruncatedWithDots",
                 {.areaCount = 3, .areas = threeAreas(), .cutTo = 4102 + 250},
                 {"truncate"},
                 {99, 100, 3, 4402, 4352},
                 ".." + recoveryLines(2, 4302) + "\n" + finalReport(false, 4302, 4352, 4302) +
                     "\nactual used file size (4302) and directory file size (4352) disagree!\n"
                     "file (d.dat) truncated from 4352 to 4302\n",
                 0,
                 {.areaCount = 2, .areas = threeAreas(), .cutTo = 4102 + 200},
                 Rerun{{"truncate"}, headerReport(99, 100, 2, 4302, 4302) + kBypass}},
        ScanCase{"HeaderPromisesFewerRecordsThanTheFileHolds",
                 {.areaCount = 1, .areas = threeAreas()},
                 {"list"},
                 {99, 100, 1, 4202, 4402},
                 kComm + finalReport(true, 4202, 4402, 4202) +
                     "\nactual used file size (4202) and directory file size (4402) disagree!\n"
                     "truncation is not enabled. exit with no action.\n",
                 0,
                 {.areaCount = 1, .areas = threeAreas()}},
        ScanCase{"TwelveRecordsTwelveDots",
                 {.areas = std::vector<Area>(12, Area{"AREA"}), .surplus = 1},
                 {"truncate"},
                 {99, 100, 12, 5302, 5303},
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
  const std::string start = kBanner + headerReport(99, 100, 3, 4402, 4352);
  const std::string disagree =
      "\nactual used file size (4302) and directory file size (4352) disagree!\n";

  const std::string notCorrected = "can't open file (d.dat) for update. header not corrected.\n";
  const std::string denied = "didurivu: d.dat: Permission denied\n";

  RunResult r = run({"d.dat", "truncate"}, {.unprivileged = true});
  EXPECT_EQ(r.out, start + ".." + recoveryLines(2, 4302) + notCorrected + "\n" +
                       finalReport(false, 4302, 4352, 4302) + disagree +
                       "can't re-open filefor truncate.\n");
  EXPECT_EQ(r.err, denied + denied);
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), dupe);

  // A later run meets the same damage again. It says so and keeps its status,
  // with the reason on stderr.
  r = run({"d.dat", "list"}, {.unprivileged = true, .reasonOnSuccess = true});
  EXPECT_EQ(r.out, start + kComm + kTech + recoveryLines(2, 4302) + notCorrected +
                       finalReport(true, 4302, 4352, 4302) + disagree +
                       "truncation is not enabled. exit with no action.\n");
  EXPECT_EQ(r.err, denied);
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), dupe);
}

}  // namespace
}  // namespace didurivu::testing
