// A dry run (-n) prints the real run's report, with the lines where the real run
// writes swapped for what it would do, writes nothing, and ends with the real
// run's status.
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

struct DryRunCase {
  const char* name;
  DupeLayout layout;
  std::vector<std::string> words;  // after the file name
  std::string dupeName = "d.dat";
  bool oldBackup = false;  // a d.BAK from an earlier purge
};

void PrintTo(const DryRunCase& c, std::ostream* os) { *os << c.name; }

// The real run's report as a dry run of `dupe` (without its extension) prints it.
std::string asDryRun(const std::string& real, const std::string& stem) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < real.size();) {
    std::size_t end = real.find('\n', at);
    end = end == std::string::npos ? real.size() : end + 1;
    lines.push_back(real.substr(at, end - at));
    at = end;
  }
  const std::string truncated = ") truncated from ";
  std::string dry;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (line.rfind("renaming ", 0) == 0 && i + 1 < lines.size() &&
        lines[i + 1].rfind("renaming ", 0) == 0) {
      dry += "dry run: no purge output (" + stem + ".NEW) written, no backup (" + stem +
             ".BAK) made, nothing renamed.\n";
      ++i;
    } else if (std::size_t cut = line.find(truncated);
               line.rfind("file (", 0) == 0 && cut != std::string::npos) {
      dry += "dry run: " + line.replace(cut, truncated.size(), ") would be truncated from ");
    } else {
      dry += line;
      if (line == "Let's just assume the header count was off and correct it.\n") {
        dry += "dry run: header not rewritten.\n";
      }
    }
  }
  return dry;
}

class DryRun : public E2eTest, public ::testing::WithParamInterface<DryRunCase> {
 protected:
  // Every name in the directory with its bytes and modification time.
  std::map<std::string, std::pair<std::string, long long>> snapshot() {
    std::map<std::string, std::pair<std::string, long long>> state;
    for (const std::string& name : files()) {
      struct stat info;
      ::stat(path(name).c_str(), &info);
      state[name] = {readFile(name), static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 +
                                         info.st_mtim.tv_nsec};
    }
    return state;
  }
};

TEST_P(DryRun, ReportsTheRealRunAndWritesNothing) {
  const DryRunCase& c = GetParam();
  writeFile(c.dupeName, buildDupe(c.layout));
  if (c.oldBackup) writeFile("d.BAK", "an old backup");
  const auto before = snapshot();

  std::vector<std::string> dryArgs{c.dupeName, "-n"};
  dryArgs.insert(dryArgs.end(), c.words.begin(), c.words.end());
  RunResult dry = run(dryArgs);
  EXPECT_EQ(snapshot(), before) << "the dry run changed the directory";

  std::vector<std::string> realArgs{c.dupeName};
  realArgs.insert(realArgs.end(), c.words.begin(), c.words.end());
  RunResult real = run(realArgs);
  EXPECT_EQ(dry.out, asDryRun(real.out, c.dupeName.substr(0, c.dupeName.rfind('.'))));
  EXPECT_EQ(dry.status, real.status);
}

const std::vector<Area> kMixed = {{"KEEP", 5, 3}, {"COMM", 5, 0, 1}, {"EMPTY", 0, 3},
                                  {"", 5, 3},     {"TECH", 7, 1},    {"UNTAGGED", 5, 3, 0, 0}};

INSTANTIATE_TEST_SUITE_P(
    Table, DryRun,
    ::testing::Values(
        DryRunCase{"PurgeListed", {.areas = kMixed}, {"purge", "list"}, "d.dat", true},
        DryRunCase{"Purge", {.areas = kMixed}, {"purge"}},
        DryRunCase{"DeleteListed", {.areas = kMixed}, {"list", "delete", "comm", "TECH"}},
        DryRunCase{"Delete", {.areas = kMixed}, {"delete", "comm"}},
        DryRunCase{
            "EverythingDropped", {.areas = {{"A", 0, 0}, {"B", 0, 0}}}, {"purge"}, "d.dat", true},
        DryRunCase{"NothingDropped", {.areas = {{"A"}, {"B"}}}, {"purge"}},
        DryRunCase{"PurgeOfAnOverCountedFile",
                   {.areaCount = 3, .areas = {{"EMPTY", 0, 0}, {"KEEP"}, {"HALF"}}, .cutTo = 4352},
                   {"purge"}},
        DryRunCase{"TruncateSurplus", {.areas = {{"A"}, {"B"}}, .surplus = 37}, {"truncate"}},
        DryRunCase{"TruncatePartialRecord",
                   {.areaCount = 3, .areas = {{"A"}, {"B"}, {"C"}}, .cutTo = 4352},
                   {"truncate", "list"}},
        DryRunCase{"RepairWhileListing",
                   {.areaCount = 3, .areas = {{"A"}, {"B"}, {"C"}}, .cutTo = 4352},
                   {"list"}},
        DryRunCase{"ExtendAShortFile", {.areas = {}, .cutTo = 6}, {"truncate"}},
        DryRunCase{"SurplusWithoutTruncate", {.areas = {{"A"}}, .surplus = 5}, {"list"}},
        DryRunCase{"TruncateBypassed", {.areas = {{"A"}}}, {"truncate"}},
        DryRunCase{"DamagedHeader", {.recordSize = 20, .areas = {{"A"}}}, {"purge"}},
        DryRunCase{"ForeignVersion", {.version = 98, .areas = {{"A"}}}, {"truncate"}},
        DryRunCase{"OwnOutputName", {.areas = {{"A", 0, 0}}}, {"purge"}, "d.NEW"}),
    [](const auto& param) { return std::string(param.param.name); });

// A dry run writes nothing, so it takes no lock: it neither stops a real run (a
// purge from cron while a sysop looks, or while the completion lists the
// areas) nor is stopped by one.
class DryRunBesideARealRun : public E2eTest {};

TEST_F(DryRunBesideARealRun, NeitherStopsTheOther) {
  SKIP_UNLESS_RUNS_CAN_PAUSE();
  const std::string before = purgeBefore();
  const std::string after = purgeAfter();
  const std::string dryList =
      kBanner + headerReport(99, 100, 2, 4302, 4302) +
      "   0 0101 A                                             #recs:0     next:0    \n"
      "   1 0102 B                                             #recs:1     next:1    \n" +
      finalReport(true, 4302, 4302, 4302);
  writeFile("d.dat", before);
  Child real = start({"d.dat", "purge"}, {.faults = pauseBefore(outputWrite(), "d.NEW")});
  ASSERT_TRUE(waitUntilPaused(real));
  RunResult dry = run({"d.dat", "-n", "list"});
  EXPECT_EQ(dry.out, dryList);
  EXPECT_EQ(dry.status, 0);
  resume(real);
  EXPECT_EQ(finish(real, {"d.dat", "purge"}).status, 0);
  EXPECT_BYTES(readFile("d.dat"), after);

  writeFile("d.dat", before);
  Child looking = start({"d.dat", "-n", "list"}, {.faults = pauseBefore("read", "d.dat")});
  ASSERT_TRUE(waitUntilPaused(looking));
  RunResult purge = run({"d.dat", "purge"});
  // Windows can't replace a file that is open: the swap fails, and leaves the
  // old database.
  EXPECT_EQ(purge.status, windowsBuild() ? 1 : 0);
  resume(looking);
  // It reads the file it opened, as it was a moment before.
  RunResult late = finish(looking, {"d.dat", "-n", "list"});
  EXPECT_EQ(late.out, dryList);
  EXPECT_EQ(late.status, 0);
  // The backup link a failed swap removes goes when the last handle does, on
  // Windows; the first purge's backup stays.
  if (windowsBuild()) {
    expectDirectory({{"d.dat", before}, {"d.BAK", before}});
  } else {
    EXPECT_BYTES(readFile("d.dat"), after);
  }
}

}  // namespace
}  // namespace didurivu::testing
