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

// A file shorter than its header is extended with zero bytes to the used size,
// unless the length change itself fails.
class ShortFile : public E2eTest {
 protected:
  const std::string stub_ = buildDupe({.areas = {}, .cutTo = 6});
  const std::string start_ =
      kBanner + headerReport(99, 100, 0, 4102, 6) + "\n" + finalReport(false, 4102, 6, 4102) +
      "\nactual used file size (4102) and directory file size (6) disagree!\n";
};

TEST_F(ShortFile, IsExtendedWithZeroBytes) {
  writeFile("d.dat", stub_);
  RunResult r = run({"d.dat", "truncate"});
  EXPECT_EQ(r.out, start_ + "file (d.dat) truncated from 6 to 4102\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), buildDupe({.areas = {}}));
}

TEST_F(ShortFile, LengthChangeBeyondAFileSizeLimitFails) {
  if (!fileSizeLimitsApply()) GTEST_SKIP() << kNoFileSizeLimit;

  writeFile("d.dat", stub_);
  RunResult r = run({"d.dat", "truncate"}, {.fileSizeLimit = 1000});
  EXPECT_EQ(r.out, start_ + "file truncate failed.\n");
  EXPECT_REASONS(r, {{"d.dat", "File too large"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), stub_);
}

}  // namespace
}  // namespace didurivu::testing
