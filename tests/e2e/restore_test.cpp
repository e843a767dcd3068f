// --restore: the backup back in the dupe file's place and the file kept as the
// backup, the same report whichever way the file system lets it be done (one
// exchange; the backup's copy where the exchange is refused, with or without
// hard links), a second restore giving back the first state; its dry run; each
// refusal, nothing changed; a missing dupe file; what a dead restore leaves,
// met by a purge and finished by the next restore; the mail processor's write
// at its last instants.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "support/e2e.h"
#include "support/mail_processor.h"

namespace didurivu::testing {
namespace {

// The dupe file as a purge left it, and the backup it kept: the file before.
const std::string& kCurrent = purgeAfter();
const std::string& kBackup = purgeBefore();

// The restore's report of d.BAK (kBackup) into d.dat.
const std::string kRestored = std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302) +
                              "restoring backup file (d.bak) as d.dat\n"
                              "keeping d.dat as backup file (d.bak)\n"
                              "\nactual used file size ... 4302\n";

// The ways a file system lets the two change places.
struct Way {
  const char* name;
  std::vector<std::pair<std::string, std::string>> faults;
  bool exchange;  // one step, the very files changing names
  bool links;     // where not, the old file kept by a second name, not a copy
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

const std::vector<std::pair<std::string, std::string>> kNoExchange = {
    {"DIDURIVU_NO_EXCHANGE", "1"}};
const std::vector<std::pair<std::string, std::string>> kNoExchangeNorLinks = {
    {"DIDURIVU_NO_EXCHANGE", "1"}, {"DIDURIVU_FAIL", "link"}, {"DIDURIVU_FAIL_ERRNO", "1"}};

class Restore : public E2eTest {
 public:
  using E2eTest::path;
  using E2eTest::writeFile;

 protected:
  ino_t inodeOf(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::stat(path(name).c_str(), &info), 0) << name;
    return info.st_ino;
  }
  mode_t modeOf(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::stat(path(name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  }
};

class RestoreWays : public Restore, public ::testing::WithParamInterface<Way> {
 protected:
  void SetUp() override {
    Restore::SetUp();
    if (!GetParam().faults.empty()) {
      SKIP_UNLESS_FAULTS_REACH(false);
    }
  }
};

// Each file keeps its bytes, owner and permissions, whether it moved or was
// copied; and a second restore gives back the first state.
TEST_P(RestoreWays, SwapsTheFilesAndASecondRestoreUndoesIt) {
  const Way& way = GetParam();
  writeFile("d.dat", kCurrent, 0600);
  writeFile("d.BAK", kBackup, 0640);
  const bool root = canRunAsAnyone();
  if (root) {
    ASSERT_EQ(::chown(path("d.BAK").c_str(), kNobody, kNobody), 0);
  }
  const bool inodes = posixBuild() && nativeBuild();
  const ino_t current = inodes ? inodeOf("d.dat") : 0, backup = inodes ? inodeOf("d.BAK") : 0;

  RunResult r = run({"d.dat", "--restore"}, {.faults = way.faults});
  EXPECT_EQ(r.out, kRestored);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", kBackup}, {"d.BAK", kCurrent}});
  if (posixBuild()) {
    EXPECT_EQ(modeOf("d.dat"), 0640u);
    EXPECT_EQ(modeOf("d.BAK"), 0600u);
    struct stat restored {};
    ASSERT_EQ(::stat(path("d.dat").c_str(), &restored), 0);
    if (root) {
      EXPECT_EQ(restored.st_uid, kNobody);
    }
  }
  if (inodes) {
    EXPECT_EQ(inodeOf("d.dat") == backup, way.exchange);
    EXPECT_EQ(inodeOf("d.BAK") == current, way.exchange || way.links);
  }

  r = run({"--restore", "d.dat"}, {.faults = way.faults});
  EXPECT_EQ(r.out, std::string(kBanner) + headerReport(99, 100, 1, 4202, 4202) +
                       "restoring backup file (d.bak) as d.dat\n"
                       "keeping d.dat as backup file (d.bak)\n"
                       "\nactual used file size ... 4202\n");
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", kCurrent}, {"d.BAK", kBackup}});
  if (inodes && way.exchange) {
    EXPECT_EQ(inodeOf("d.dat"), current);
    EXPECT_EQ(inodeOf("d.BAK"), backup);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RestoreWays,
                         ::testing::Values(Way{"ByExchange", {}, true, true},
                                           Way{"WithoutTheExchange", kNoExchange, false, true},
                                           Way{"WithoutHardLinksEither", kNoExchangeNorLinks, false,
                                               false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Restore, DryRunChangesNothing) {
  writeFile("d.dat", kCurrent);
  writeFile("d.BAK", kBackup);
  RunResult r = run({"-n", "--restore", "d.dat"});
  EXPECT_EQ(r.out, std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302) +
                       "dry run: nothing exchanged.\n"
                       "\nactual used file size ... 4302\n");
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", kCurrent}, {"d.BAK", kBackup}});
}

// Where the dupe file is missing, the backup's copy takes its name, and the
// backup stays as it is.
TEST_F(Restore, MissingDupeFileGetsACopyOfTheBackup) {
  writeFile("d.BAK", kBackup, 0640);
  const ino_t backup = inodeOf("d.BAK");
  RunResult r = run({"-n", "d.dat", "--restore"});
  EXPECT_EQ(r.out, std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302) +
                       "dry run: nothing exchanged.\n\nactual used file size ... 4302\n");
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.BAK", kBackup}});

  r = run({"d.dat", "--restore"});
  EXPECT_EQ(r.out, std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302) +
                       "copying backup file (d.bak) to d.dat\n"
                       "\nactual used file size ... 4302\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", kBackup}, {"d.BAK", kBackup}});
  if (posixBuild()) {
    EXPECT_EQ(inodeOf("d.BAK"), backup);
    EXPECT_EQ(modeOf("d.dat"), 0640u);
  }
}

// Every refusal: status 1, its line, and both files as they were.
struct Refusal {
  const char* name;
  std::vector<std::string> words;                  // the dupe file d.dat unless named
  std::optional<std::string> backup;               // d.BAK's bytes; none: see `setUp`
  std::string report;                              // after the banner
  void (*setUp)(Restore& test) = nullptr;          // what stands instead
  std::optional<std::string> dupe = purgeAfter();  // d.dat's bytes; none: missing
  std::map<std::string, std::string> others = {};  // what else stands, as tree() shows it
  bool posixOnly = false;                          // a link, which Windows follows
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RestoreRefusals : public Restore, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RestoreRefusals, ChangeNothing) {
  const Refusal& c = GetParam();
  if (c.posixOnly && !posixBuild()) GTEST_SKIP() << "Windows follows the link itself";
  std::map<std::string, std::string> left = c.others;
  if (c.dupe) {
    writeFile("d.dat", *c.dupe);
    left["d.dat"] = *c.dupe;
  }
  if (c.backup) {
    writeFile("d.BAK", *c.backup);
    left["d.BAK"] = *c.backup;
  }
  if (c.setUp != nullptr) c.setUp(*this);
  for (const char* dry : {"", "-n"}) {
    std::vector<std::string> words = c.words;
    if (*dry != '\0') words.insert(words.begin(), dry);
    SCOPED_TRACE(::testing::PrintToString(words));
    RunResult r = run(words);
    EXPECT_EQ(r.out, kBanner + c.report) << "standard error: " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(dir_), left);
  }
}

const std::string kCombined = "--restore can't be combined with an option word. no action.\n";

INSTANTIATE_TEST_SUITE_P(
    Table, RestoreRefusals,
    ::testing::Values(
        Refusal{"WithList", {"--restore", "d.dat", "list"}, kBackup, kCombined},
        Refusal{"WithTruncate", {"d.dat", "truncate", "--restore"}, kBackup, kCombined},
        Refusal{"WithPurge", {"d.dat", "purge", "--restore"}, kBackup, kCombined},
        Refusal{"WithDelete", {"--restore", "d.dat", "delete", "b"}, kBackup, kCombined},
        Refusal{"WithABareDelete", {"--restore", "d.dat", "delete"}, kBackup, kCombined},
        Refusal{"NoBackup",
                {"d.dat", "--restore"},
                std::nullopt,
                "\nbackup file (d.BAK) not found. no action.\n"},
        Refusal{"BackupADirectory",
                {"d.dat", "--restore"},
                std::nullopt,
                "\nbackup file (d.BAK) is not a regular file. no action.\n",
                [](Restore& test) { ASSERT_EQ(::mkdir(test.path("d.BAK").c_str(), 0755), 0); },
                purgeAfter(),
                {{"d.BAK", "directory"}}},
        Refusal{"BackupALink",
                {"d.dat", "--restore"},
                std::nullopt,
                "\nbackup file (d.BAK) is not a regular file. no action.\n",
                [](Restore& test) { ASSERT_EQ(::symlink("d.dat", test.path("d.BAK").c_str()), 0); },
                purgeAfter(),
                {{"d.BAK", "link to d.dat"}},
                true},
        Refusal{"BackupASecondNameOfTheFile",
                {"d.dat", "--restore"},
                std::nullopt,
                "\nbackup file (d.BAK) is a second name of the dupe file, not a backup. no "
                "action.\n",
                [](Restore& test) {
                  ASSERT_EQ(::link(test.path("d.dat").c_str(), test.path("d.BAK").c_str()), 0);
                },
                purgeAfter(),
                {{"d.BAK", purgeAfter()}}},
        Refusal{"BackupShorterThanAHeader",
                {"d.dat", "--restore"},
                std::string(100, 'x'),
                "\ndupe file (d.BAK) is shorter than its header (100 of 4102 bytes). damaged "
                "header, no action.\n"},
        Refusal{"BackupOfAForeignVersion",
                {"d.dat", "--restore"},
                buildDupe({.version = 98, .areas = {{"A"}}}),
                headerReport(98, 100, 1, 4202, 4202) +
                    "\nversion 98 database cannot be processed. 99 expected.\n"},
        Refusal{"BackupWithADamagedHeader",
                {"d.dat", "--restore"},
                buildDupe({.areaCount = 2049, .areas = {{"A"}}}),
                headerReport(99, 100, 2049, 4102 + 100 * 2049, 4202) +
                    "\narea count 2049 is above the maximum of 2048. damaged header, no action.\n"},
        Refusal{"FileNamedAsABackup",
                {"d.BAK", "--restore"},
                kBackup,
                "can't restore file (d.BAK): a .NEW or .BAK file is its own backup.\n",
                nullptr,
                std::nullopt},
        Refusal{"FileNamedAsAnOutput",
                {"--restore", "d.new"},
                kBackup,
                "can't restore file (d.new): a .NEW or .BAK file is its own backup.\n",
                [](Restore& test) { test.writeFile("d.new", purgeAfter()); },
                std::nullopt,
                {{"d.new", purgeAfter()}}}),
    [](const auto& param) { return std::string(param.param.name); });

// A restore that dies with its copy made leaves it as the sign that it is under
// way: a purge (a dry one too) refuses, and the next restore finishes it; one
// that dies between its renames is finished by the next restore, which does
// not restore once more.
TEST_F(Restore, InterruptedRestoreIsMetByAPurgeAndFinishedByTheNext) {
  SKIP_UNLESS_FAULTS_REACH(false);
  struct Cut {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pause;
    std::set<std::string> left;  // what the dead run leaves
  };
  const Cut cuts[] = {
      {"WithItsCopyMade",
       pauseBefore("link", "d.dat.BAK.NEW"),
       {"d.dat", "d.BAK", "d.dat.RESTORE.NEW"}},
      {"BetweenItsRenames", pauseBefore("rename", "d.BAK"), {"d.dat", "d.BAK", "d.dat.BAK.NEW"}},
  };
  const std::string interrupted =
      std::string(kBanner) + headerReport(99, 100, 1, 4202, 4202) +
      "a restore of dupe file (d.dat) was interrupted. run didurivu --restore to finish it. no "
      "action.\n";
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    for (const std::string& name : files()) ::unlink(path(name).c_str());
    writeFile("d.dat", kCurrent);
    writeFile("d.BAK", kBackup);
    std::vector<std::pair<std::string, std::string>> faults = kNoExchange;
    faults.insert(faults.end(), cut.pause.begin(), cut.pause.end());
    const std::vector<std::string> words = {"d.dat", "--restore"};
    Child child = start(words, {.faults = faults});
    ASSERT_TRUE(waitUntilPaused(child));
    ::kill(child.pid, SIGKILL);
    EXPECT_EQ(finish(child, words).status, 128 + SIGKILL);
    EXPECT_EQ(files(), cut.left);

    if (cut.left.count("d.dat.RESTORE.NEW") != 0) {
      const std::map<std::string, std::string> before = {
          {"d.dat", kCurrent}, {"d.BAK", kBackup}, {"d.dat.RESTORE.NEW", kBackup}};
      for (const std::vector<std::string>& purge :
           {std::vector<std::string>{"d.dat", "purge"}, {"-n", "d.dat", "purge"}}) {
        EXPECT_REFUSED(run(purge), interrupted, before);
      }
    }
    RunResult r = run(words, {.faults = kNoExchange});
    EXPECT_EQ(r.out, std::string(kBanner) + "finishing the interrupted restore of d.dat\n" +
                         kRestored.substr(std::string(kBanner).size()));
    EXPECT_EQ(r.status, 0);
    expectDirectory({{"d.dat", kBackup}, {"d.BAK", kCurrent}});
  }
}

// The mail processor's write at a restore's last instants: held right before
// the change, the writer opens the file meanwhile (and waits on the lease);
// its record ends in the dupe file, and the run says that it put the old file
// back, with status 1.
TEST_F(Restore, WriterAtTheLastInstantIsKept) {
  SKIP_UNLESS_RUNS_CAN_PAUSE();
  SKIP_UNLESS_FAULTS_REACH(false);
  struct Instant {
    const char* name;
    std::vector<std::pair<std::string, std::string>> faults;
    std::string report;  // after the restoring lines
  };
  const std::string putBack =
      "\ndupe file (d.dat) was opened by another program during the swap. old dupe file put "
      "back.\n";
  std::vector<std::pair<std::string, std::string>> atTheCopysRename = kNoExchange;
  for (const auto& fault : pauseBefore("rename", "d.dat.RESTORE.NEW", 2)) {
    atTheCopysRename.push_back(fault);
  }
  const Instant instants[] = {
      {"AtTheExchange", pauseBefore("exchange", "d.dat"), putBack},
      {"AtTheCopysRename", atTheCopysRename, putBack},
      // The lease taken on the file just written: the check under it sees the write.
      {"BeforeTheLease", pauseBefore("setlease", "d.dat", 3),
       "\ndupe file (d.dat) changed during the run. no action.\n"},
  };
  const std::string lines = std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302) +
                            "restoring backup file (d.bak) as d.dat\n"
                            "keeping d.dat as backup file (d.bak)\n";
  for (const Instant& instant : instants) {
    SCOPED_TRACE(instant.name);
    for (const std::string& name : files()) ::unlink(path(name).c_str());
    writeFile("d.dat", kCurrent);
    writeFile("d.BAK", kBackup);
    const std::vector<std::string> words = {"d.dat", "--restore"};
    Child child = start(words, {.faults = instant.faults});
    ASSERT_TRUE(waitUntilPaused(child)) << "the run was not held there";
    AppendingWriter writer(path("d.dat"));
    ASSERT_TRUE(writer.doneOrWaiting());
    resume(child);
    RunResult r = finish(child, words);
    EXPECT_TRUE(writer.finish()) << "the writer's write failed";
    EXPECT_EQ(r.out, lines + instant.report);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(countsArea(readFile("d.dat"), kWrittenArea)) << "the writer's record";
    expectDirectory({{"d.dat", readFile("d.dat")}, {"d.BAK", kBackup}});
  }
}

}  // namespace
}  // namespace didurivu::testing
