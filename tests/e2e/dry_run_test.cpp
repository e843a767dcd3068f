// A dry run (-n) prints the real run's report, with the lines where the real run
// writes swapped for what it would do, writes nothing, and ends with the real
// run's status: where the purge (or a restore) would fail for want of
// permission, a free name or room, the dry run says so and ends with status 1
// there.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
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

class DryRunTest : public E2eTest {
 protected:
  // Every name in the directory, and in the directories in it, with its bytes
  // (or "directory") and modification time.
  std::map<std::string, std::pair<std::string, long long>> snapshot() {
    std::map<std::string, std::pair<std::string, long long>> state;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      const std::string name = std::filesystem::relative(entry.path(), dir_);
      struct stat info;
      ::lstat(entry.path().c_str(), &info);
      state[name] = {
          S_ISREG(info.st_mode)   ? readFile(name)
          : S_ISDIR(info.st_mode) ? "a directory"
                                  : "another entry",
          static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    }
    return state;
  }
};

class DryRun : public DryRunTest, public ::testing::WithParamInterface<DryRunCase> {};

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
class DryRunBesideARealRun : public DryRunTest {};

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

// Where the real purge would stop, a dry purge stops too, having written
// nothing: status 1 and one line, at set-up (before the listing) for what this
// user and the names in the directory forbid. The real purge beside it, from
// the same start, fails there or later.
enum class Place {
  readOnlyDirectory,     // ro/, which the user may not write
  outputNameTaken,       // a directory at d.NEW
  backupsNewNameTaken,   // a directory at d.dat.BAK.NEW
  othersBackupInSticky,  // spool/ (1777): the user's d.dat, root's d.BAK
  othersFile,            // grp/, the group's to write: d.dat another user's
  deadRunsLeftovers,     // a dead run's d.NEW, d.dat.BAK.PART and d.dat.BAK.NEW (a copy
                         // of d.dat: its swap never happened): the purge removes them
};

struct Foresight {
  const char* name;
  Place place;
  std::string dupe;  // where the dupe file lies
  RunOptions options;
  std::string dry;  // after the header report; empty: the dry run succeeds
  std::vector<Reason> dryReasons;
  const char* problem;  // the document's, where the dry run fails
  std::string real;     // after the header report
  std::vector<Reason> realReasons;
};

void PrintTo(const Foresight& c, std::ostream* os) { *os << c.name; }

constexpr gid_t kMailGroup = 43431;
constexpr uid_t kMailer = 42421;

class DryPurge : public DryRunTest, public ::testing::WithParamInterface<Foresight> {
 protected:
  void prepare(Place place) {
    const std::string& before = purgeBefore();
    switch (place) {
      case Place::readOnlyDirectory:
        ASSERT_EQ(::mkdir(path("ro").c_str(), 0755), 0);
        writeFile("ro/d.dat", before);
        ASSERT_EQ(::chmod(path("ro").c_str(), 0555), 0);
        break;
      case Place::outputNameTaken:
        writeFile("d.dat", before);
        ASSERT_EQ(::mkdir(path("d.NEW").c_str(), 0755), 0);
        break;
      case Place::backupsNewNameTaken:
        writeFile("d.dat", before);
        ASSERT_EQ(::mkdir(path("d.dat.BAK.NEW").c_str(), 0755), 0);
        break;
      case Place::othersBackupInSticky:
        ASSERT_EQ(::mkdir(path("spool").c_str(), 0), 0);
        ASSERT_EQ(::chmod(path("spool").c_str(), 01777), 0);
        writeFile("spool/d.dat", before);
        writeFile("spool/d.BAK", kOldBackup);
        ASSERT_EQ(::chown(path("spool/d.dat").c_str(), kNobody, kNobody), 0);
        break;
      case Place::othersFile:
        ASSERT_EQ(::mkdir(path("grp").c_str(), 0), 0);
        ASSERT_EQ(::chown(path("grp").c_str(), 0, kMailGroup), 0);
        ASSERT_EQ(::chmod(path("grp").c_str(), 0775), 0);
        writeFile("grp/d.dat", before, 0664);
        ASSERT_EQ(::chown(path("grp/d.dat").c_str(), kMailer, kMailGroup), 0);
        break;
      case Place::deadRunsLeftovers:
        writeFile("d.dat", before);
        writeFile("d.NEW", "a dead run's output");
        writeFile("d.dat.BAK.PART", "a dead run's backup copy, half written");
        writeFile("d.dat.BAK.NEW", before);
        break;
    }
  }
};

TEST_P(DryPurge, StopsWhereTheRealPurgeWould) {
  const Foresight& c = GetParam();
  const bool asAnotherUser = c.options.unprivileged || c.options.as.has_value();
  if (asAnotherUser && !canRunAsAnyone()) {
    GTEST_SKIP() << "needs the POSIX program run by root, as another user among other users' "
                    "files";
  }
  prepare(c.place);
  const auto before = snapshot();
  RunResult dry = run({"-n", c.dupe, "purge"}, c.options);
  // What it said, scripts read by its id.
  RunResult json = run({"--json", "-n", c.dupe, "purge"}, c.options);
  EXPECT_EQ(snapshot(), before) << "the dry run changed the directory";
  const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << json.out;
  EXPECT_EQ(json.status, dry.status);
  RunResult real = run({c.dupe, "purge"}, c.options);
  EXPECT_EQ(real.out, purgeStart() + c.real);
  EXPECT_REASONS(real, c.realReasons);
  if (c.dry.empty()) {
    EXPECT_EQ(real.status, 0);
    EXPECT_EQ(dry.out, asDryRun(real.out, c.dupe.substr(0, c.dupe.rfind('.'))));
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(doc["outcome"]["problem"], nullptr);
    return;
  }
  EXPECT_EQ(real.status, 1);
  EXPECT_EQ(dry.out, purgeStart() + c.dry);
  EXPECT_REASONS(dry, c.dryReasons);
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(doc["outcome"]["problem"], c.problem);
}

const std::string kCantCreate =
    "dry run: the purge would fail: can't create files in the directory of (";

INSTANTIATE_TEST_SUITE_P(
    Table, DryPurge,
    ::testing::Values(
        Foresight{"ReadOnlyDirectory",
                  Place::readOnlyDirectory,
                  "ro/d.dat",
                  {.unprivileged = true},
                  kCantCreate + "ro/d.dat).\n",
                  {{"ro", "Permission denied"}},
                  "dry_run_cannot_create",
                  "can't open file (ro/d.NEW)\n",
                  {{"ro/d.NEW", "Permission denied"}}},
        Foresight{"OutputNameIsADirectory",
                  Place::outputNameTaken,
                  "d.dat",
                  {},
                  "dry run: the purge would fail: d.NEW is in the way.\n",
                  {},
                  "dry_run_name_in_the_way",
                  "can't open file (d.NEW)\n",
                  {{"d.NEW", "Is a directory"}}},
        Foresight{"BackupsNewNameIsADirectory",
                  Place::backupsNewNameTaken,
                  "d.dat",
                  {},
                  "dry run: the purge would fail: d.dat.BAK.NEW is in the way.\n",
                  {},
                  "dry_run_name_in_the_way",
                  "..\n\n1 records purged. 1 records kept.\nrenaming d.dat to d.bak\n\nerror "
                  "making backup file (d.BAK). dupe file left as it was.\n" +
                      removalLine("d.new"),
                  {{"d.dat.BAK.NEW", "Is a directory"}}},
        // A sticky directory lets the user replace only what the user owns.
        Foresight{"OthersBackupInAStickyDirectory",
                  Place::othersBackupInSticky,
                  "spool/d.dat",
                  {.unprivileged = true},
                  kCantCreate + "spool/d.dat).\n",
                  {},
                  "dry_run_cannot_create",
                  "..\n\n1 records purged. 1 records kept.\nrenaming spool/d.dat to "
                  "spool/d.bak\n\nerror making backup file (spool/d.BAK). dupe file left as it "
                  "was.\n" +
                      removalLine("spool/d.new"),
                  {{"spool/d.BAK", "Operation not permitted"}}},
        // A member of the file's group may write the directory, not give the copy
        // to the file's owner.
        Foresight{"AnotherUsersFile",
                  Place::othersFile,
                  "grp/d.dat",
                  {.as = RunAs{kNobody, kNobody, {kMailGroup}}},
                  "dry run: the purge would fail: the purge output can't get the dupe file's "
                  "owner.\n",
                  {},
                  "dry_run_owner_not_given",
                  "..\n\nerror giving the purge output file the dupe file's owner (" +
                      std::to_string(kMailer) + ":" + std::to_string(kMailGroup) + ")\n" +
                      removalLine("grp/d.new"),
                  {{"grp/d.NEW", "Operation not permitted"}}},
        // What the real purge removes is no obstacle.
        Foresight{"DeadRunsLeftovers",
                  Place::deadRunsLeftovers,
                  "d.dat",
                  {},
                  "",
                  {},
                  nullptr,
                  "..\n\n1 records purged. 1 records kept.\n" +
                      renamingLines("d.dat", "d.bak", "d.new") +
                      finalReport(false, 4202, 4202, 4202),
                  {}}),
    [](const auto& param) { return std::string(param.param.name); });

// Another run's output, live and locked, is in the dry purge's way as in the
// real one's.
TEST_F(DryRunBesideARealRun, ALiveOutputIsInTheWayOfADryPurge) {
  SKIP_UNLESS_RUNS_CAN_PAUSE();
  writeFile("d.dat", purgeBefore());
  Child real = start({"d.dat", "purge"}, {.faults = pauseBefore(outputWrite(), "d.NEW")});
  ASSERT_TRUE(waitUntilPaused(real));
  RunResult dry = run({"d.dat", "-n", "purge"});
  EXPECT_EQ(dry.out, purgeStart() + "dry run: the purge would fail: d.NEW is in the way.\n");
  EXPECT_EQ(dry.status, 1);
  resume(real);
  EXPECT_EQ(finish(real, {"d.dat", "purge"}).status, 0);
  EXPECT_BYTES(readFile("d.dat"), purgeAfter());
}

// On a small volume, a tmpfs of its own: the room for the output (and, where
// there are no hard links, for a copy as the backup) counted in the volume's
// blocks, after the scan, in place of the line that says what would be written.
struct Volume {
  const char* name;
  unsigned kilobytes;  // the tmpfs's size: d.dat takes 8 KiB of it
  std::string dry;     // the dry run's line after the tally; empty: it succeeds
  std::string real;    // after the header report
  std::vector<Reason> realReasons;
  std::vector<std::pair<std::string, std::string>> faults = {};  // the volume faked so
};

// An exFAT volume as the run sees it (no hard links), on the tmpfs.
const std::vector<std::pair<std::string, std::string>> kNoHardLinks = {
    {"DIDURIVU_FSTYPE", "0x2011BAB0"}, {"DIDURIVU_FAIL", "link"}, {"DIDURIVU_FAIL_ERRNO", "1"}};

void PrintTo(const Volume& c, std::ostream* os) { *os << c.name; }

// The test directory on a tmpfs of its own, `kilobytes()` large.
class OnASmallVolume : public DryRunTest {
 protected:
  virtual unsigned kilobytes() const = 0;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    char pattern[] = "/tmp/didurivu-tmpfs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    mount_ = pattern;
    const std::string data = "size=" + std::to_string(kilobytes()) + "k,mode=0755";
    if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, data.c_str()) != 0) {
      ::rmdir(mount_.c_str());
      mount_.clear();
      GTEST_SKIP() << "a tmpfs can't be mounted here: " << std::strerror(errno);
    }
    mounted_ = true;
    scratchRoot_ = mount_;
    DryRunTest::SetUp();
  }

  void TearDown() override {
    if (!mounted_) return;
    DryRunTest::TearDown();
    ::umount(mount_.c_str());
    ::rmdir(mount_.c_str());
  }

  std::string mount_;
  bool mounted_ = false;
};

class DryPurgeOnASmallVolume : public OnASmallVolume, public ::testing::WithParamInterface<Volume> {
 protected:
  unsigned kilobytes() const override { return GetParam().kilobytes; }
};

TEST_P(DryPurgeOnASmallVolume, CountsTheRoomThePurgeWillTake) {
  const Volume& c = GetParam();
  if (!c.faults.empty()) {
    SKIP_WITHOUT_FAULT_SHIM();
  }
  // A copy of the directory for the --json twin would take the room itself.
  const RunOptions alone{.faults = c.faults, .jsonTwin = false};
  writeFile("d.dat", purgeBefore());
  const auto before = snapshot();
  RunResult dry = run({"d.dat", "-n", "purge"}, alone);
  EXPECT_EQ(snapshot(), before) << "the dry run changed the directory";
  RunResult json = run({"--json", "d.dat", "-n", "purge"}, alone);
  const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << json.out;
  EXPECT_EQ(json.status, dry.status);
  RunResult real = run({"d.dat", "purge"}, alone);
  EXPECT_EQ(real.out, purgeStart() + c.real);
  EXPECT_REASONS(real, c.realReasons);
  if (c.dry.empty()) {
    EXPECT_EQ(real.status, 0);
    EXPECT_EQ(dry.out, asDryRun(real.out, "d"));
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(doc["outcome"]["problem"], nullptr);
    return;
  }
  EXPECT_EQ(real.status, 1);
  EXPECT_EQ(dry.out, purgeTally() + c.dry);
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(doc["outcome"]["problem"], "dry_run_no_room");
  EXPECT_EQ(doc["outcome"]["message"], c.dry.substr(0, c.dry.size() - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DryPurgeOnASmallVolume,
    ::testing::Values(
        // One page free; the output takes two: the real purge's header doesn't fit.
        Volume{"Full",
               12,
               "dry run: the purge would fail: 4096 bytes free for 8192 bytes of purge output "
               "and backup.\n",
               "\nerror writing old header record before purge\n" + removalLine("d.new"),
               {{"d.NEW", "No space left on device"}}},
        // Room for the output exactly: the backup is a link, and takes none.
        Volume{"RoomEnough",
               16,
               "",
               "..\n\n1 records purged. 1 records kept.\n" +
                   renamingLines("d.dat", "d.bak", "d.new") + finalReport(false, 4202, 4202, 4202),
               {}},
        // Without hard links the backup is a copy: room for the output alone is too little.
        Volume{"NoHardLinksRoomForTheOutputOnly",
               20,
               "dry run: the purge would fail: 12288 bytes free for 16384 bytes of purge output "
               "and backup.\n",
               "..\n\n1 records purged. 1 records kept.\nrenaming d.dat to d.bak\n\nerror making "
               "backup file (d.BAK). dupe file left as it was.\n" +
                   removalLine("d.new"),
               {{"d.dat.BAK.PART", "No space left on device"}},
               kNoHardLinks},
        Volume{"NoHardLinksRoomEnough",
               24,
               "",
               "..\n\n1 records purged. 1 records kept.\n" +
                   renamingLines("d.dat", "d.bak", "d.new") + finalReport(false, 4202, 4202, 4202),
               {},
               kNoHardLinks}),
    [](const auto& param) { return std::string(param.param.name); });

// A dry restore makes a dry purge's checks, for the restore's own names and
// copies: where the two files can change places in one step it needs none of
// them; where they can't, or the dupe file is missing (as in most cases
// here), the backup's copy needs its name, its owner and its room. The real
// restore beside each, from the same start.
struct RestoreForesight {
  const char* name;
  void (*prepare)(DryRunTest& test);
  std::string dupe;  // where the dupe file lies, or would
  RunOptions options;
  std::string dry;  // after the header report
  std::vector<Reason> dryReasons;
  const char* problem;
  std::string real;  // after the header report
  std::vector<Reason> realReasons;
};

void PrintTo(const RestoreForesight& c, std::ostream* os) { *os << c.name; }

class DryRestore : public DryRunTest, public ::testing::WithParamInterface<RestoreForesight> {
 public:
  using E2eTest::path;
  using E2eTest::writeFile;

 protected:
  // Both runs, the dry one first; what each printed after the header report.
  void runBoth(const RestoreForesight& c) {
    const auto before = snapshot();
    const auto files = tree(dir_);
    const std::string start = std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302);
    RunResult dry = run({"-n", c.dupe, "--restore"}, c.options);
    RunResult json = run({"--json", "-n", "--restore", c.dupe}, c.options);
    EXPECT_EQ(snapshot(), before) << "the dry run changed the directory";
    const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << json.out;
    EXPECT_EQ(doc["outcome"]["problem"], c.problem);
    EXPECT_EQ(dry.out, start + c.dry);
    EXPECT_REASONS(dry, c.dryReasons);
    EXPECT_EQ(dry.status, 1);
    RunResult real = run({c.dupe, "--restore"}, c.options);
    EXPECT_EQ(real.out, start + c.real);
    EXPECT_REASONS(real, c.realReasons);
    EXPECT_EQ(real.status, 1);
    // Its copy made and removed again: every file as it was.
    EXPECT_TRUE(tree(dir_) == files) << "the failed restore changed the directory";
  }
};

TEST_P(DryRestore, StopsWhereTheRealRestoreWould) {
  const RestoreForesight& c = GetParam();
  if ((c.options.unprivileged || c.options.as) && !canRunAsAnyone()) {
    GTEST_SKIP() << "needs the POSIX program run by root, as another user among other users' "
                    "files";
  }
  c.prepare(*this);
  runBoth(c);
}

const std::string kCopyFails =
    "copying backup file (d.bak) to d.dat\n\nerror copying backup file (d.BAK) to "
    "(d.dat.RESTORE.NEW). dupe file left as it was.\nremoving restored copy "
    "d.dat.restore.part\n";

INSTANTIATE_TEST_SUITE_P(
    Table, DryRestore,
    ::testing::Values(
        RestoreForesight{
            "ReadOnlyDirectory",
            [](DryRunTest& fixture) {
              auto& test = static_cast<DryRestore&>(fixture);
              ASSERT_EQ(::mkdir(test.path("ro").c_str(), 0755), 0);
              test.writeFile("ro/d.dat", purgeAfter());
              test.writeFile("ro/d.BAK", purgeBefore());
              ASSERT_EQ(::chmod(test.path("ro").c_str(), 0555), 0);
            },
            "ro/d.dat",
            {.unprivileged = true},
            "dry run: the restore would fail: can't create files in the directory of "
            "(ro/d.dat).\n",
            {{"ro", "Permission denied"}},
            "dry_restore_cannot_create",
            "restoring backup file (ro/d.bak) as ro/d.dat\nkeeping ro/d.dat as backup file "
            "(ro/d.bak)\n\nerror exchanging backup file (ro/d.BAK) and dupe file (ro/d.dat). "
            "dupe file left as it was.\n",
            {{"ro/d.BAK", "Permission denied"}}},
        RestoreForesight{"ItsCopysNameIsADirectory",
                         [](DryRunTest& fixture) {
                           auto& test = static_cast<DryRestore&>(fixture);
                           test.writeFile("d.BAK", purgeBefore());
                           ASSERT_EQ(::mkdir(test.path("d.dat.RESTORE.NEW").c_str(), 0755), 0);
                         },
                         "d.dat",
                         {},
                         "dry run: the restore would fail: d.dat.RESTORE.NEW is in the way.\n",
                         {},
                         "dry_restore_name_in_the_way",
                         kCopyFails,
                         {{"d.dat.RESTORE.NEW", "Is a directory"}}},
        // A member of the backup's group may write the directory, not give the
        // copy to the backup's owner.
        RestoreForesight{
            "AnotherUsersBackup",
            [](DryRunTest& fixture) {
              auto& test = static_cast<DryRestore&>(fixture);
              ASSERT_EQ(::mkdir(test.path("grp").c_str(), 0), 0);
              ASSERT_EQ(::chown(test.path("grp").c_str(), 0, kMailGroup), 0);
              ASSERT_EQ(::chmod(test.path("grp").c_str(), 0775), 0);
              test.writeFile("grp/d.BAK", purgeBefore(), 0664);
              ASSERT_EQ(::chown(test.path("grp/d.BAK").c_str(), kMailer, kMailGroup), 0);
            },
            "grp/d.dat",
            {.as = RunAs{kNobody, kNobody, {kMailGroup}}},
            "dry run: the restore would fail: a copy can't get the owner of (grp/d.BAK).\n",
            {},
            "dry_restore_owner_not_given",
            "copying backup file (grp/d.bak) to grp/d.dat\n\nerror copying backup file "
            "(grp/d.BAK) to (grp/d.dat.RESTORE.NEW). dupe file left as it was.\nremoving "
            "restored copy grp/d.dat.restore.part\n",
            {{"grp/d.dat.RESTORE.PART", "Operation not permitted"}}}),
    [](const auto& param) { return std::string(param.param.name); });

// The room for the backup's copy where the dupe file is missing, counted in
// the volume's blocks: d.BAK takes 8 KiB of the tmpfs.
struct RestoreVolume {
  const char* name;
  unsigned kilobytes;
  std::string dry;  // the dry run's line in place of "dry run: nothing exchanged."
  std::string real;
  std::vector<Reason> realReasons;
};

void PrintTo(const RestoreVolume& c, std::ostream* os) { *os << c.name; }

class DryRestoreOnASmallVolume : public OnASmallVolume,
                                 public ::testing::WithParamInterface<RestoreVolume> {
 protected:
  unsigned kilobytes() const override { return GetParam().kilobytes; }
};

TEST_P(DryRestoreOnASmallVolume, CountsTheRoomOfTheCopy) {
  const RestoreVolume& c = GetParam();
  const RunOptions alone{.jsonTwin = false};
  writeFile("d.BAK", purgeBefore());
  const std::string start = std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302);
  const auto before = snapshot();
  RunResult dry = run({"d.dat", "-n", "--restore"}, alone);
  EXPECT_EQ(snapshot(), before) << "the dry run changed the directory";
  RunResult real = run({"d.dat", "--restore"}, alone);
  EXPECT_EQ(real.out, start + c.real);
  EXPECT_REASONS(real, c.realReasons);
  if (c.dry.empty()) {
    EXPECT_EQ(dry.out, start + "dry run: nothing exchanged.\n\nactual used file size ... 4302\n");
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(real.status, 0);
    return;
  }
  EXPECT_EQ(dry.out, start + c.dry);
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(real.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DryRestoreOnASmallVolume,
    ::testing::Values(
        RestoreVolume{"Full",
                      12,
                      "dry run: the restore would fail: 4096 bytes free for 8192 bytes of "
                      "copies.\n",
                      kCopyFails,
                      {{"d.dat.RESTORE.PART", "No space left on device"}}},
        RestoreVolume{"RoomEnough",
                      16,
                      "",
                      "copying backup file (d.bak) to d.dat\n\nactual used file size ... 4302\n",
                      {}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace didurivu::testing
