// Truncation where the file resists it: the scan table has the cuts that succeed.
#include "support/e2e.h"

namespace didurivu::testing {
namespace {

class Truncate : public E2eTest {};

TEST_F(Truncate, ReadOnlyFileCantBeReopened) {
  if (!canRunUnprivileged()) GTEST_SKIP() << "can't run as an unprivileged user here";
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
  RunResult r = run({"d.dat", "truncate"}, {.faults = {{"DIDURIVU_FAIL", "ftruncate"}}});
  EXPECT_EQ(r.out, kBanner + headerReport(99, 100, 2, 4302, 4339) + "..\n" +
                       finalReport(false, 4302, 4339, 4302) +
                       "\nactual used file size (4302) and directory file size (4339) disagree!\n"
                       "file truncate failed.\n");
  EXPECT_REASONS(r, {{"d.dat", "Input/output error"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", surplus}});
}

}  // namespace
}  // namespace didurivu::testing
