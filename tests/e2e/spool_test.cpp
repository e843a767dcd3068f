// Other users beside the dupe file: in its directory, or on the way to it. Root
// works only where no one else can write, and follows no link that another user
// made; any user's run keeps to the directory it found the file in, whatever
// links are swapped on the way meanwhile; and nothing but a regular file is
// ever opened.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/contents.h"
#include "support/e2e.h"

namespace didurivu::testing {
namespace {

constexpr uid_t kVictim = 42420;
constexpr gid_t kSpoolGroup = 43430;

// Over-counted: a list repairs its header, a truncation cuts its surplus.
const std::string kRootsDatabase =
    buildDupe({.areaCount = 3, .areas = {{"SECRET"}, {"B"}}, .surplus = 37});

const char* const kLinkRefusal = "is reached through a link owned by another user. no action.\n";
const char* const kDirectoryRefusal =
    "is in a directory that other users can write. run didurivu as the directory's owner. no "
    "action.\n";

class Spool : public E2eTest {
 public:
  using E2eTest::path;
  using E2eTest::writeFile;
  void mkdir(const std::string& name, mode_t mode, uid_t owner = 0, gid_t group = 0) {
    ASSERT_EQ(::mkdir(path(name).c_str(), 0700), 0) << name;
    ASSERT_EQ(::chown(path(name).c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
  }
  void symlink(const std::string& target, const std::string& name, uid_t owner = 0) {
    ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << name;
    ASSERT_EQ(::lchown(path(name).c_str(), owner, owner), 0);
  }
  // Root's database where no one else can reach it.
  void rootOnlyDatabase() {
    mkdir("private", 0700);
    writeFile("private/db.dat", kRootsDatabase, 0600);
  }
  bool setfacl(const std::string& entries, const std::string& name) {
    return std::system(("setfacl -m '" + entries + "' '" + path(name) + "'").c_str()) == 0;
  }
};

// Each arranges a database under the name `dupe` that root must not touch.
struct RootRefusal {
  const char* name;
  std::function<void(Spool&)> arrange;
  const char* dupe;
  const char* refusal;  // the line after the name, or null where root may go on
};

void PrintTo(const RootRefusal& c, std::ostream* os) { *os << c.name; }

class RootRefusals : public Spool, public ::testing::WithParamInterface<RootRefusal> {};

TEST_P(RootRefusals, TouchNothing) {
  const RootRefusal& c = GetParam();
  if (!canRunAsAnyone()) GTEST_SKIP() << "needs root, and other users to own the files";
  c.arrange(*this);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string start = std::string(kBanner);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{c.dupe, "list"}, {"-n", c.dupe, "purge"}, {c.dupe, "truncate"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    RunResult r = run(words);
    if (c.refusal != nullptr) {
      EXPECT_EQ(r.out, start + "dupe file (" + c.dupe + ") " + c.refusal);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 1);
    } else {
      const std::string header = start + "version ................. 99\n";
      EXPECT_EQ(r.out.substr(0, header.size()), header);
    }
  }
  if (c.refusal != nullptr) {
    EXPECT_BYTES(contentsOf(path(c.dupe)), kRootsDatabase);
    const std::string directory = std::string(c.dupe).substr(0, std::string(c.dupe).rfind('/') + 1);
    for (const char* left : {"d.NEW", "d.BAK", "db.NEW", "db.BAK"}) {
      EXPECT_NE(::access(path(directory + left).c_str(), F_OK), 0) << left;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RootRefusals,
    ::testing::Values(RootRefusal{"LinkOfAnotherUserToARootOnlyFile",
                                  [](Spool& s) {
                                    s.rootOnlyDatabase();
                                    s.symlink("private/db.dat", "d.dat", kNobody);
                                  },
                                  "d.dat", kLinkRefusal},
                      RootRefusal{"DirectoryLinkOfAnotherUserOnTheWay",
                                  [](Spool& s) {
                                    s.rootOnlyDatabase();
                                    s.symlink("private", "sw", kNobody);
                                  },
                                  "sw/db.dat", kLinkRefusal},
                      RootRefusal{"RootsLinkToAnotherUsersLink",
                                  [](Spool& s) {
                                    s.rootOnlyDatabase();
                                    s.symlink("private/db.dat", "e.dat", kNobody);
                                    s.symlink("e.dat", "d.dat");
                                  },
                                  "d.dat", kLinkRefusal},
                      RootRefusal{"DirectoryOfAnotherUser",
                                  [](Spool& s) {
                                    s.mkdir("spool", 0755, kNobody, kNobody);
                                    s.writeFile("spool/d.dat", kRootsDatabase);
                                  },
                                  "spool/d.dat", kDirectoryRefusal},
                      // The hard link the owner of the spool made to root's database.
                      RootRefusal{"HardLinkInADirectoryOfAnotherUser",
                                  [](Spool& s) {
                                    s.rootOnlyDatabase();
                                    s.mkdir("spool", 0755, kNobody, kNobody);
                                    ASSERT_EQ(::link(s.path("private/db.dat").c_str(),
                                                     s.path("spool/d.dat").c_str()),
                                              0);
                                  },
                                  "spool/d.dat", kDirectoryRefusal},
                      RootRefusal{"GroupWritable",
                                  [](Spool& s) {
                                    s.mkdir("spool", 02775, 0, kSpoolGroup);
                                    s.writeFile("spool/d.dat", kRootsDatabase);
                                  },
                                  "spool/d.dat", kDirectoryRefusal},
                      RootRefusal{"WorldWritable",
                                  [](Spool& s) {
                                    s.mkdir("spool", 0777);
                                    s.writeFile("spool/d.dat", kRootsDatabase);
                                  },
                                  "spool/d.dat", kDirectoryRefusal},
                      RootRefusal{"StickyWorldWritable",
                                  [](Spool& s) {
                                    s.mkdir("spool", 01777);
                                    s.writeFile("spool/d.dat", kRootsDatabase);
                                  },
                                  "spool/d.dat", kDirectoryRefusal},
                      RootRefusal{"AccessListLetsAUserWrite",
                                  [](Spool& s) {
                                    s.mkdir("spool", 0755);
                                    s.writeFile("spool/d.dat", kRootsDatabase);
                                    if (!s.setfacl("u:65534:rwx", "spool"))
                                      GTEST_SKIP() << "no setfacl here";
                                  },
                                  "spool/d.dat", kDirectoryRefusal},
                      RootRefusal{"AccessListLetsAGroupWrite",
                                  [](Spool& s) {
                                    s.mkdir("spool", 0755);
                                    s.writeFile("spool/d.dat", kRootsDatabase);
                                    if (!s.setfacl("g:43430:rwx", "spool"))
                                      GTEST_SKIP() << "no setfacl here";
                                  },
                                  "spool/d.dat", kDirectoryRefusal},
                      // With an access list the mode's group bits are its mask.
                      RootRefusal{"AccessListLetsTheOwningGroupWrite",
                                  [](Spool& s) {
                                    s.mkdir("spool", 0755, 0, kSpoolGroup);
                                    s.writeFile("spool/d.dat", kRootsDatabase);
                                    if (!s.setfacl("user:root:rwx,group::rwx", "spool")) {
                                      GTEST_SKIP() << "no setfacl here";
                                    }
                                  },
                                  "spool/d.dat", kDirectoryRefusal},
                      // Where only root can write, root goes on.
                      RootRefusal{"AccessListNamesRoot",
                                  [](Spool& s) {
                                    s.mkdir("spool", 0755, 0, kSpoolGroup);
                                    s.writeFile("spool/d.dat", kRootsDatabase);
                                    if (!s.setfacl("user:root:rwx", "spool")) {
                                      GTEST_SKIP() << "no setfacl here";
                                    }
                                  },
                                  "spool/d.dat", nullptr},
                      RootRefusal{"AccessListNamesRootsGroup",
                                  [](Spool& s) {
                                    s.mkdir("spool", 0755, 0, kSpoolGroup);
                                    s.writeFile("spool/d.dat", kRootsDatabase);
                                    if (!s.setfacl("group:root:rwx", "spool")) {
                                      GTEST_SKIP() << "no setfacl here";
                                    }
                                  },
                                  "spool/d.dat", nullptr},
                      RootRefusal{"RootsOwnGroupMayWrite",
                                  [](Spool& s) {
                                    s.mkdir("spool", 0775);
                                    s.writeFile("spool/d.dat", kRootsDatabase);
                                  },
                                  "spool/d.dat", nullptr},
                      RootRefusal{"AccessListWriterMaskedOut",
                                  [](Spool& s) {
                                    s.mkdir("spool", 0755);
                                    s.writeFile("spool/d.dat", kRootsDatabase);
                                    if (!s.setfacl("u:65534:rwx,m::r-x", "spool")) {
                                      GTEST_SKIP() << "no setfacl here";
                                    }
                                  },
                                  "spool/d.dat", nullptr},
                      RootRefusal{"RootsLinkToAFileOfAnotherUser",
                                  [](Spool& s) {
                                    s.mkdir("real", 0755);
                                    s.writeFile("real/d.dat", kRootsDatabase);
                                    ASSERT_EQ(
                                        ::chown(s.path("real/d.dat").c_str(), kNobody, kNobody), 0);
                                    s.symlink("real/d.dat", "d.dat");
                                  },
                                  "d.dat", nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

// A spool that the victim (a mail processor's account) shares with another
// member of its group. That member moved the victim's database into a directory
// of its own and left a link in its place, through a directory link it flips
// to the victim's private directory while the victim's purge runs. Whatever the
// moment, the purge keeps to the directory it found the database in.
struct Flip {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pause;  // the call the flip comes before
};

void PrintTo(const Flip& c, std::ostream* os) { *os << c.name; }

class Flips : public Spool, public ::testing::WithParamInterface<Flip> {};

TEST_P(Flips, KeepThePurgeInTheDirectoryItFound) {
  if (!canRunAsAnyone()) GTEST_SKIP() << "needs root, and other users to own the files";
  SKIP_WITHOUT_FAULT_SHIM();
  const std::string before = purgeBefore();
  const std::string after = purgeAfter();
  mkdir("spool", 02775, kVictim, kSpoolGroup);
  mkdir("private", 0700, kVictim, kVictim);
  const std::map<std::string, std::string> privateFiles = {
      {"d.dat", "the victim's own database"}, {"d.BAK", "its backup"}, {"d.NEW", "its notes"}};
  for (const auto& [name, bytes] : privateFiles) {
    writeFile("private/" + name, bytes);
    ASSERT_EQ(::chown(path("private/" + name).c_str(), kVictim, kVictim), 0);
  }
  mkdir("spool/real", 0777, kNobody, kNobody);
  writeFile("spool/real/d.dat", before, 0644);
  ASSERT_EQ(::chown(path("spool/real/d.dat").c_str(), kVictim, kVictim), 0);
  symlink("real", "spool/sw", kNobody);
  symlink("sw/d.dat", "spool/d.dat", kNobody);

  const std::vector<std::string> words = {"spool/d.dat", "purge"};
  Child child =
      start(words, {.as = RunAs{kVictim, kVictim, {kSpoolGroup}}, .faults = GetParam().pause});
  ASSERT_TRUE(waitUntilPaused(child));
  // The flip, as the other member makes it: one rename of a new link over the old.
  symlink("../private", "spool/sw.new", kNobody);
  ASSERT_EQ(::rename(path("spool/sw.new").c_str(), path("spool/sw").c_str()), 0);
  resume(child);
  RunResult r = finish(child, words);

  EXPECT_EQ(r.out, purgeTally() +
                       renamingLines("spool/sw/d.dat", "spool/sw/d.bak", "spool/sw/d.new") +
                       finalReport(false, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
  for (const auto& [name, bytes] : privateFiles) {
    EXPECT_BYTES(readFile("private/" + name), bytes) << name;
  }
  EXPECT_EQ(std::set<std::string>({"d.dat", "d.BAK", "d.NEW"}), [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path("private"))) {
      names.insert(entry.path().filename());
    }
    return names;
  }());
  EXPECT_BYTES(readFile("spool/real/d.dat"), after);
  EXPECT_BYTES(readFile("spool/real/d.BAK"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Flips,
    ::testing::Values(Flip{"BeforeTheOutputIsCreated", pauseBefore("open", "d.NEW")},
                      Flip{"BeforeTheBackupIsMade", pauseBefore("link", "d.dat")},
                      Flip{"BeforeTheRename", pauseBefore("rename", "d.NEW")}),
    [](const auto& param) { return std::string(param.param.name); });

// Swapped for a FIFO between the lookup and the open: the open can't wait for a
// writer, and what it opened is not taken for the dupe file.
TEST_F(Spool, FifoSwappedInBeforeTheOpenIsNoDupeFile) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", buildDupe({.areas = {{"A"}}}));
  const std::vector<std::string> words = {"d.dat", "list"};
  // The lookup's handle on the entry is the first open, the scan's the second.
  Child child = start(words, {.faults = pauseBefore("open", "d.dat", 2)});
  ASSERT_TRUE(waitUntilPaused(child));
  ASSERT_EQ(::unlink(path("d.dat").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("d.dat").c_str(), 0644), 0);
  resume(child);
  EXPECT_TRUE(endsWithin(child, 10)) << "the run waits on the FIFO";
  RunResult r = finish(child, words);
  EXPECT_EQ(r.out, std::string(kBanner) + "bad find status for file (d.dat)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// A device is looked at, never opened: opening one runs its driver (a watchdog
// arms, a tape rewinds).
TEST_F(Spool, DeviceIsNeverOpened) {
  SKIP_WITHOUT_FAULT_SHIM();
  const std::string trace = path("trace");
  RunResult r = run({"/dev/null", "list"},
                    {.faults = {{"DIDURIVU_TRACE", trace}, {"DIDURIVU_TRACE_DIR", "/dev"}}});
  EXPECT_EQ(r.out, std::string(kBanner) + "bad find status for file (/dev/null)\n");
  EXPECT_EQ(r.status, 1);
  std::ifstream lines(trace);
  int looked = 0;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (fields.size() < 10 || fields[9] != "null") continue;
    ++looked;
    if (fields[1] == "open") {
      EXPECT_NE(std::stoi(fields[6]) & O_PATH, 0) << "opened: " << line;
    }
  }
  EXPECT_GT(looked, 0) << "the trace saw no lookup of the device";
}

}  // namespace
}  // namespace didurivu::testing
