// On an exFAT volume, where the dupe file often lives: no hard links, so the
// backup is a copy, and times in whole seconds, so that a write in the same
// second as the last one leaves the file's size and times as they were. Each
// test mounts an image of its own through exfat-fuse on a loop device, as root.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/e2e.h"
#include "support/last_instant.h"

namespace fs = std::filesystem;

namespace didurivu::testing {
namespace {

const std::string& kBefore = purgeBefore();

// The shell's word for `text`, single-quoted.
std::string shellWord(const std::string& text) { return "'" + text + "'"; }

class Exfat : public LastInstantTest {
 protected:
  void SetUp() override {
    if (!canRunAsAnyone() || !nativeBuild()) GTEST_SKIP() << "mounting a volume needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
    if (std::system("command -v mkfs.exfat mount.exfat-fuse losetup >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "needs exfatprogs, exfat-fuse and losetup";
    }
    char pattern[] = "/tmp/didurivu-exfat-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    const std::string image = base_ + "/volume.img";
    const std::string mount = base_ + "/mnt";
    fs::create_directory(mount);
    FILE* loop =
        ::popen(("truncate -s 16M " + shellWord(image) + " && mkfs.exfat " + shellWord(image) +
                 " >/dev/null 2>&1 && losetup -f --show " + shellWord(image))
                    .c_str(),
                "r");
    char device[64] = {};
    if (loop == nullptr || std::fgets(device, sizeof device, loop) == nullptr) {
      if (loop != nullptr) ::pclose(loop);
      GTEST_SKIP() << "no loop device for the image here";
    }
    ::pclose(loop);
    device_ = device;
    device_.erase(device_.find_last_not_of('\n') + 1);
    // umask=022: the volume's root is root's alone, where root may work.
    if (std::system(("mount.exfat-fuse -o umask=022 " + device_ + " " + shellWord(mount) +
                     " >/dev/null 2>&1")
                        .c_str()) != 0) {
      GTEST_SKIP() << "exfat-fuse can't mount here";
    }
    mounted_ = mount;
    scratchRoot_ = mount;
    E2eTest::SetUp();
  }

  void TearDown() override {
    if (!mounted_.empty()) {
      E2eTest::TearDown();
      std::system(("umount " + shellWord(mounted_)).c_str());
    }
    if (!device_.empty()) std::system(("losetup -d " + device_).c_str());
    if (!base_.empty()) fs::remove_all(base_);
  }

  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : this->files()) files[name] = readFile(name);
    return files;
  }

  // Runs `args` here and on a copy of the files here in a directory of the
  // machine's own file system: the same report, status 0, the same files.
  void expectAsElsewhere(const std::vector<std::string>& args) {
    const std::string elsewhere = base_ + "/elsewhere";
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    for (const std::string& name : files()) fs::copy(path(name), elsewhere + "/" + name);
    RunResult here = run(args, {.jsonTwin = false});
    const std::string saved = dir_;
    dir_ = elsewhere;
    RunResult there = run(args, {.jsonTwin = false});
    const auto expected = contents();
    dir_ = saved;
    EXPECT_EQ(here.out, there.out);
    EXPECT_EQ(here.status, 0);
    EXPECT_EQ(contents(), expected);
  }

  std::string base_, device_, mounted_;
};

// Every kind of change gives what it gives on any other file system.
TEST_F(Exfat, EveryChangeAsElsewhere) {
  const std::vector<std::pair<DupeLayout, std::vector<std::string>>> runs = {
      {{.areas = {{"A", 0, 0}, {"B"}, {"C"}}}, {"purge"}},
      {{.areas = {{"COMM"}, {"TECH"}}}, {"delete", "comm"}},
      {{.areas = {{"A"}, {"B"}}, .surplus = 37}, {"truncate"}},
      {{.areaCount = 3, .areas = {{"A"}, {"B"}}}, {"list"}},
      // The repair, then the purge's second reading: the header as the run wrote it.
      {{.areaCount = 3, .areas = {{"A", 0, 0}, {"B"}}}, {"purge"}},
  };
  for (const auto& [layout, words] : runs) {
    SCOPED_TRACE(::testing::PrintToString(words));
    for (const std::string& name : files()) ::unlink(path(name).c_str());
    writeFile("d.dat", buildDupe(layout));
    writeFile("d.BAK", kOldBackup);
    std::vector<std::string> args{"d.dat"};
    args.insert(args.end(), words.begin(), words.end());
    expectAsElsewhere(args);
  }
}

// A restore, a restore of a missing file and a dry one give what they give on
// any other file system, though the names can't change places in one step
// there and no file has a second name: the backup's copy takes the dupe
// file's place, and the dupe file's copy NAME.BAK's.
TEST_F(Exfat, RestoreAsElsewhere) {
  const std::vector<std::vector<std::string>> runs = {
      {"-n", "d.dat", "--restore"}, {"d.dat", "--restore"}, {"--restore", "d.dat"}};
  for (bool missing : {false, true}) {
    for (const std::string& name : files()) ::unlink(path(name).c_str());
    if (!missing) writeFile("d.dat", purgeAfter(), 0600);
    writeFile("d.BAK", kBefore, 0640);
    // One after the other: the second restore undoes the first.
    for (const std::vector<std::string>& args : runs) {
      SCOPED_TRACE(::testing::PrintToString(args) + (missing ? " of a missing file" : ""));
      expectAsElsewhere(args);
    }
  }
}

// A restore killed while it makes the dupe file's copy leaves its own copy of
// the backup, which a purge refuses to go past, and the next restore finishes;
// one killed between its renames is finished by the next restore.
TEST_F(Exfat, InterruptedRestoreIsFinishedByTheNext) {
  SKIP_WITHOUT_FAULT_SHIM();
  const std::string current = purgeAfter();
  const std::vector<std::string> words = {"d.dat", "--restore"};
  const std::string restored = std::string(kBanner) +
                               "finishing the interrupted restore of d.dat\n" +
                               headerReport(99, 100, 2, 4302, 4302) +
                               "restoring backup file (d.bak) as d.dat\n"
                               "keeping d.dat as backup file (d.bak)\n"
                               "\nactual used file size ... 4302\n";
  struct Cut {
    std::vector<std::pair<std::string, std::string>> pause;
    std::set<std::string> left;
  };
  const Cut cuts[] = {
      {pauseBefore("write", "d.dat.BAK.PART"),
       {"d.dat", "d.BAK", "d.dat.RESTORE.NEW", "d.dat.BAK.PART"}},
      {pauseBefore("rename", "d.BAK"), {"d.dat", "d.BAK", "d.dat.BAK.NEW"}},
  };
  for (const Cut& cut : cuts) {
    for (const std::string& name : files()) ::unlink(path(name).c_str());
    writeFile("d.dat", current);
    writeFile("d.BAK", kBefore);
    Child child = start(words, {.faults = cut.pause});
    ASSERT_TRUE(waitUntilPaused(child));
    ::kill(child.pid, SIGKILL);
    EXPECT_EQ(finish(child, words).status, 128 + SIGKILL);
    EXPECT_EQ(files(), cut.left);
    if (cut.left.count("d.dat.RESTORE.NEW") != 0) {
      RunResult purge = run({"d.dat", "purge"}, {.jsonTwin = false});
      EXPECT_EQ(purge.out, std::string(kBanner) + headerReport(99, 100, 1, 4202, 4202) +
                               "a restore of dupe file (d.dat) was interrupted. run didurivu "
                               "--restore to finish it. no action.\n");
      EXPECT_EQ(purge.status, 1);
      EXPECT_EQ(files(), cut.left);
    }
    RunResult r = run(words, {.jsonTwin = false});
    EXPECT_EQ(r.out, restored);
    EXPECT_EQ(r.status, 0);
    expectDirectory({{"d.dat", kBefore}, {"d.BAK", current}});
  }
}

// The copy that stands in for the backup link is made under a name of its
// own: cut off half way, it costs the old backup nothing, and leaves nothing.
TEST_F(Exfat, InterruptDuringTheBackupCopyKeepsTheOldBackup) {
  SKIP_WITHOUT_FAULT_SHIM();
  // Large enough that the copy takes more than one write.
  const std::string before =
      buildDupe({.recordSize = 65535, .areas = std::vector<Area>(40, Area{"AREA"})});
  writeFile("d.dat", before);
  writeFile("d.BAK", kOldBackup);
  const std::vector<std::string> words = {"d.dat", "purge"};
  Child child = start(words, {.faults = pauseBefore("write", "d.dat.BAK.PART", 2)});
  ASSERT_TRUE(waitUntilPaused(child));
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat", "d.BAK", "d.NEW", "d.dat.BAK.PART"}));
  ::kill(child.pid, SIGINT);
  RunResult r = finish(child, words);
  EXPECT_EQ(r.status, 128 + SIGINT);
  expectDirectory({{"d.dat", before}, {"d.BAK", kOldBackup}});
}

// A write in the same second as the last leaves size and times alike; the
// bytes themselves tell, read again right before the first change: every one
// the scan read, from the header's first and last to the last record's last.
TEST_F(Exfat, WriteInTheSameSecondIsSeen) {
  SKIP_WITHOUT_FAULT_SHIM();
  struct Case {
    const char* name;
    off_t offset;
  };
  const Case cases[] = {
      {"the header's first byte", 0},
      {"the header's last byte", 4101},
      {"the first record's first byte", 4102},
      {"a byte inside the first record", 4103},
      {"the file's last byte", static_cast<off_t>(kBefore.size()) - 1},
  };
  const std::vector<std::string> words = {"d.dat", "purge"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : files()) ::unlink(path(name).c_str());
    writeFile("d.dat", kBefore);
    writeFile("d.BAK", kOldBackup);
    Child child = start(words, {.faults = pauseBefore("pwrite", "d.NEW")});
    ASSERT_TRUE(waitUntilPaused(child));
    struct stat was;
    ASSERT_EQ(::stat(path("d.dat").c_str(), &was), 0);
    int fd = ::open(path("d.dat").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char changed = static_cast<char>(~kBefore[static_cast<std::size_t>(c.offset)]);
    ASSERT_EQ(::pwrite(fd, &changed, 1, c.offset), 1);
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    struct stat now;
    ASSERT_EQ(::stat(path("d.dat").c_str(), &now), 0);
    ASSERT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    ASSERT_EQ(now.st_ctim.tv_sec, was.st_ctim.tv_sec) << "the volume keeps finer times than exFAT";
    const std::string written = readFile("d.dat");
    resume(child);
    RunResult r = finish(child, words);
    EXPECT_REFUSED(r,
                   purgeTally() +
                       "renaming d.dat to d.bak\n"
                       "\ndupe file (d.dat) changed during the run. no action.\n" +
                       removalLine("d.new"),
                   {{"d.dat", written}, {"d.BAK", kOldBackup}});
  }
}

// The same for a change in place: a write in the same second, just before the
// repair's write lease, is seen by the bytes read again under the lease.
TEST_F(Exfat, WriteInTheSameSecondBeforeARepairIsSeen) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", buildDupe({.areaCount = 3, .areas = {{"A"}, {"B"}}}));
  const std::vector<std::string> words = {"d.dat", "list"};
  // The probe's lease, then the write lease.
  Child child = start(words, {.faults = pauseBefore("setlease", "d.dat", 2)});
  ASSERT_TRUE(waitUntilPaused(child));
  struct stat was;
  ASSERT_EQ(::stat(path("d.dat").c_str(), &was), 0);
  int fd = ::open(path("d.dat").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "Z", 1, 4102 + 1), 1);
  const struct timespec times[2] = {was.st_atim, was.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  struct stat now;
  ASSERT_EQ(::stat(path("d.dat").c_str(), &now), 0);
  ASSERT_EQ(now.st_ctim.tv_sec, was.st_ctim.tv_sec) << "the volume keeps finer times than exFAT";
  const std::string written = readFile("d.dat");
  resume(child);
  RunResult r = finish(child, words);
  EXPECT_REFUSED(
      r,
      kBanner + headerReport(99, 100, 3, 4402, 4302) +
          "   0 0101 A                                             #recs:1     next:1    \n"
          "   1 0102 B                                             #recs:1     next:1    \n" +
          recoveryLines(2, 4302) + "\ndupe file (d.dat) changed during the run. no action.\n",
      {{"d.dat", written}});
}

// Without hard links the old file can't go back under its name: a program bound
// to it as it is replaced is said to be, with status 1.
class ExfatLastInstants : public Exfat, public ::testing::WithParamInterface<LastInstant> {};

TEST_P(ExfatLastInstants, WriteIsKeptOrTheRunSaysSo) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeAtTheLastInstant(GetParam(), false);
}

TEST_F(Exfat, BackupThatCantTakeItsPlaceAfterAnOpenSaysBoth) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeAtTheLastInstant(renameThenAFailure(false), false);
}

INSTANTIATE_TEST_SUITE_P(Table, ExfatLastInstants, ::testing::ValuesIn(lastInstants()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace didurivu::testing
