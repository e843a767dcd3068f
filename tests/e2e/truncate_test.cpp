#include "support/e2e.h"

namespace didurivu::testing {
namespace {

class Truncate : public E2eTest {
 protected:
  const std::string intact_ = buildDupe({.areas = {{"COMM", 5, 3}, {"TECH", 7, 1}}});
  const std::string surplus_ =
      buildDupe({.areas = {{"COMM", 5, 3}, {"TECH", 7, 1}}, .surplus = 37});
  const std::string start_ = std::string(kBanner) + headerReport(99, 100, 2, 4302, 4339);
  const std::string disagree_ =
      "\nactual used file size (4302) and directory file size (4339) disagree!\n";
};

TEST_F(Truncate, CutsSurplusThenASecondRunIsBypassed) {
  writeFile("d.dat", surplus_);
  RunResult r = run({"d.dat", "truncate"});
  EXPECT_EQ(r.out, start_ + "..\n" + finalReport(false, 4302, 4339, 4302) + disagree_ +
                       "file (d.dat) truncated from 4339 to 4302\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), intact_);

  r = run({"d.dat", "truncate"});
  EXPECT_EQ(r.out, std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302) +
                       "\ncomputed and actual sizes match. verify/truncate bypassed.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), intact_);
}

TEST_F(Truncate, SurplusWithoutTruncateIsOnlyReported) {
  writeFile("d.dat", surplus_);
  RunResult r = run({"d.dat", "list"});
  EXPECT_EQ(r.out, start_ + scanLine(0, 0x0101, "COMM", 5, 3) + scanLine(1, 0x0102, "TECH", 7, 1) +
                       finalReport(true, 4302, 4339, 4302) + disagree_ +
                       "truncation is not enabled. exit with no action.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), surplus_);
}

TEST_F(Truncate, ReadOnlyFileCantBeReopened) {
  if (!canRunUnprivileged()) GTEST_SKIP() << "can't run as an unprivileged user here";
  writeFile("d.dat", surplus_, 0444);
  RunResult r = run({"d.dat", "truncate", "list"}, {.unprivileged = true});
  EXPECT_EQ(r.out, start_ + scanLine(0, 0x0101, "COMM", 5, 3) + scanLine(1, 0x0102, "TECH", 7, 1) +
                       finalReport(true, 4302, 4339, 4302) + disagree_ +
                       "can't re-open filefor truncate.\n");
  EXPECT_REASONS(r, {{"d.dat", "Permission denied"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), surplus_);
}

// A file shorter than its header is extended with zero bytes to the used size,
// unless the length change itself fails.
class ShortFile : public Truncate {
 protected:
  const std::string stub_ = buildDupe({.areas = {}, .cutTo = 6});
  const std::string start_ =
      std::string(kBanner) + headerReport(99, 100, 0, 4102, 6) + "\n" +
      finalReport(false, 4102, 6, 4102) +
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
