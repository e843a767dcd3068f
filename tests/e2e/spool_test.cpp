// Other users beside the dupe file: in its directory, or on the way to it. No
// run follows another user's link or takes a step of the way that another user
// could have laid; root works only where no one else can write; any user's run
// keeps to the directory it found the file in, whatever links are swapped on the
// way meanwhile; and nothing but a regular file is ever opened.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "support/contents.h"
#include "support/e2e.h"

namespace didurivu::testing {
namespace {

constexpr uid_t kVictim = 42420;
constexpr gid_t kSpoolGroup = 43430;
constexpr gid_t kStaff = 43431;
// The mail processor's account, in the spool's group.
const RunAs kOwner{kVictim, kVictim, {kSpoolGroup}};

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
  void dupe(const std::string& name, uid_t owner, const std::string& bytes = purgeBefore()) {
    writeFile(name, bytes);
    ASSERT_EQ(::chown(path(name).c_str(), owner, owner), 0);
  }
};

std::string throughDirectory(const std::string& directory) {
  return "is reached through a directory (" + directory +
         ") that another user can change. no action.\n";
}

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

// The way to the dupe file, step by step, for the owner's run and for root's:
// a link that neither the runner nor root owns is not followed, and no step is
// taken that another user could have laid, whatever the run.
struct Way {
  const char* name;
  std::function<void(Spool&)> arrange;
  std::optional<RunAs> as;  // root's run where none
  const char* dupe;
  std::string refusal;  // the line after the name, or empty where a purge goes through
  const char* lies;     // where the purge that goes through finds the file
};

void PrintTo(const Way& c, std::ostream* os) { *os << c.name; }

class Ways : public Spool, public ::testing::WithParamInterface<Way> {};

TEST_P(Ways, AreTakenOnlyWhereNoOtherUserLaidThem) {
  const Way& c = GetParam();
  if (!canRunAsAnyone()) GTEST_SKIP() << "needs root, and other users to own the files";
  c.arrange(*this);
  if (HasFatalFailure() || IsSkipped()) return;
  const RunOptions options = {.as = c.as};
  if (c.refusal.empty()) {
    RunResult r = run({c.dupe, "purge"}, options);
    const std::string lies = c.lies, stem = lies.substr(0, lies.rfind('.'));
    EXPECT_EQ(r.out, purgeTally() + renamingLines(lies, stem + ".bak", stem + ".new") +
                         finalReport(false, 4202, 4202, 4202));
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(readFile(lies), purgeAfter());
    return;
  }
  const auto before = tree(dir_);
  for (const std::vector<std::string>& words : {std::vector<std::string>{c.dupe, "list"},
                                                {"-n", c.dupe, "purge"},
                                                {c.dupe, "purge"},
                                                {c.dupe, "truncate"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    RunResult r = run(words, options);
    EXPECT_EQ(r.out, std::string(kBanner) + "dupe file (" + c.dupe + ") " + c.refusal);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(tree(dir_), before) << "a refused run changed a file";
}

// A dupe file of the victim's that it keeps private, with its only backup and
// an unrelated file beside it.
void privateArchive(Spool& s, const std::string& bytes = purgeBefore()) {
  s.mkdir("private", 0700, kVictim, kVictim);
  s.dupe("private/archive.dat", kVictim, bytes);
  s.dupe("private/archive.BAK", kVictim, "its only backup");
  s.dupe("private/archive.NEW", kVictim, "an unrelated file");
}

bool symlinksProtected() {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int value = 0;
  return setting >> value && value == 1;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Ways,
    ::testing::Values(
        // A member of the spool's group put its own link in the database's place.
        Way{"GroupMembersLinkInTheOwnersSpool",
            [](Spool& s) {
              s.mkdir("spool", 02775, kVictim, kSpoolGroup);
              privateArchive(s);
              s.symlink("../private/archive.dat", "spool/didurivu.dat", kNobody);
            },
            kOwner, "spool/didurivu.dat", kLinkRefusal, nullptr},
        // With fs.protected_symlinks the kernel follows that link for no one but
        // its owner; a walk of the run's own must refuse it as well.
        Way{"StrangersLinkInAStickyDirectory",
            [](Spool& s) {
              if (!symlinksProtected()) {
                GTEST_SKIP() << "fs.protected_symlinks is not 1 here, and a test never sets it";
              }
              s.mkdir("spool", 01777);
              privateArchive(s, buildDupe({.areas = {{"A"}, {"B"}}, .surplus = 37}));
              s.symlink("../private/archive.dat", "spool/didurivu.dat", kNobody);
            },
            kOwner, "spool/didurivu.dat", kLinkRefusal, nullptr},
        // The link belongs to the spool's owner, who is not the runner.
        Way{"LinkOfTheDirectorysOwner",
            [](Spool& s) {
              s.mkdir("spool", 0755, kNobody, kNobody);
              privateArchive(s);
              s.symlink("../private/archive.dat", "spool/didurivu.dat", kNobody);
            },
            kOwner, "spool/didurivu.dat", kLinkRefusal, nullptr},
        // The owner of p renamed one of root's directories in it over the other.
        Way{"RootsDirectoriesSwappedUnderAnotherUsersParent",
            [](Spool& s) {
              s.mkdir("p", 0755, kNobody, kNobody);
              for (const char* directory : {"p/spool", "p/archive"}) {
                s.mkdir(directory, 0755);
                s.dupe(std::string(directory) + "/didurivu.dat", 0);
              }
              s.writeFile("p/archive/didurivu.BAK", "the archive's backup");
              ASSERT_EQ(::rename(s.path("p/spool").c_str(), s.path("p/old").c_str()), 0);
              ASSERT_EQ(::rename(s.path("p/archive").c_str(), s.path("p/spool").c_str()), 0);
            },
            std::nullopt, "p/spool/didurivu.dat", throughDirectory("p"), nullptr},
        Way{"OwnersDirectoryUnderAnotherUsersParent",
            [](Spool& s) {
              s.mkdir("p", 0755, kNobody, kNobody);
              s.mkdir("p/spool", 0755, kVictim, kVictim);
              s.dupe("p/spool/didurivu.dat", kVictim);
            },
            kOwner, "p/spool/didurivu.dat", throughDirectory("p"), nullptr},
        Way{"WorldWritableOnTheOwnersWay",
            [](Spool& s) {
              s.mkdir("pub", 0777);
              s.mkdir("pub/spool", 0755, kVictim, kVictim);
              s.dupe("pub/spool/didurivu.dat", kVictim);
            },
            kOwner, "pub/spool/didurivu.dat", throughDirectory("pub"), nullptr},
        Way{"WorldWritableOnRootsWay",
            [](Spool& s) {
              s.mkdir("pub", 0777);
              s.mkdir("pub/spool", 0755);
              s.dupe("pub/spool/didurivu.dat", 0);
            },
            std::nullopt, "pub/spool/didurivu.dat", throughDirectory("pub"), nullptr},
        // Where the directory came from, the link's text says.
        Way{"UnsafeDirectoryNamedAsTheLinkLeadsThere",
            [](Spool& s) {
              s.mkdir("pub", 0777);
              s.mkdir("pub/spool", 0755, kVictim, kVictim);
              s.dupe("pub/spool/didurivu.dat", kVictim);
              s.symlink("pub/spool", "spool", kVictim);
            },
            kOwner, "spool/didurivu.dat", throughDirectory("pub"), nullptr},
        Way{"WorldWritableHoldingTheFile",
            [](Spool& s) {
              s.mkdir("spool", 0777, kVictim, kVictim);
              s.dupe("spool/didurivu.dat", kVictim);
            },
            kOwner, "spool/didurivu.dat", throughDirectory("spool"), nullptr},
        // Where the runs go on.
        Way{"OwnersOwnLinkInItsGroupsSpool",
            [](Spool& s) {
              s.mkdir("spool", 02775, kVictim, kSpoolGroup);
              s.mkdir("spool/real", 0755, kVictim, kVictim);
              s.dupe("spool/real/didurivu.dat", kVictim);
              s.symlink("real/didurivu.dat", "spool/didurivu.dat", kVictim);
            },
            kOwner, "spool/didurivu.dat", "", "spool/real/didurivu.dat"},
        Way{"RootsLinksUnderRootsDirectories",
            [](Spool& s) {
              s.mkdir("spool", 0755);
              s.dupe("spool/didurivu.dat", kVictim);
              s.symlink("spool", "sw");
              s.symlink("sw/didurivu.dat", "d.dat");
            },
            std::nullopt, "d.dat", "", "sw/didurivu.dat"},
        Way{"OwnersSpoolUnderAGroupWritableDirectory",
            [](Spool& s) {
              s.mkdir("local", 02775, 0, kStaff);
              s.mkdir("local/spool", 0755, kVictim, kVictim);
              s.dupe("local/spool/didurivu.dat", kVictim);
            },
            kOwner, "local/spool/didurivu.dat", "", "local/spool/didurivu.dat"},
        Way{"RootsSpoolUnderAGroupWritableDirectory",
            [](Spool& s) {
              s.mkdir("local", 02775, 0, kStaff);
              s.mkdir("local/spool", 0755);
              s.dupe("local/spool/didurivu.dat", 0);
            },
            std::nullopt, "local/spool/didurivu.dat", "", "local/spool/didurivu.dat"},
        // An access list's named users write as a group's members do.
        Way{"AccessListNamesAWriterOnTheWay",
            [](Spool& s) {
              s.mkdir("local", 0755);
              if (!s.setfacl("u:65534:rwx", "local")) GTEST_SKIP() << "no setfacl here";
              s.mkdir("local/spool", 0755, kVictim, kVictim);
              s.dupe("local/spool/didurivu.dat", kVictim);
            },
            kOwner, "local/spool/didurivu.dat", "", "local/spool/didurivu.dat"},
        Way{"OwnersDirectoryInAStickyDirectory",
            [](Spool& s) {
              s.mkdir("tmp", 01777);
              s.mkdir("tmp/spool", 0700, kVictim, kVictim);
              s.dupe("tmp/spool/didurivu.dat", kVictim);
            },
            kOwner, "tmp/spool/didurivu.dat", "", "tmp/spool/didurivu.dat"},
        Way{"AnotherUsersDirectoryInAStickyDirectory",
            [](Spool& s) {
              s.mkdir("tmp", 01777);
              s.mkdir("tmp/spool", 0777, kNobody, kNobody);
              s.dupe("tmp/spool/didurivu.dat", kVictim);
            },
            kOwner, "tmp/spool/didurivu.dat", throughDirectory("tmp"), nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

// A user's own directory right under the system's sticky /tmp, named from the root.
TEST_F(Spool, OwnersDirectoryUnderTheSystemsTmpGoesOn) {
  if (!canRunAsAnyone()) GTEST_SKIP() << "needs root, and other users to own the files";
  struct stat tmp;
  ASSERT_EQ(::stat(scratchRoot_.c_str(), &tmp), 0);
  if (tmp.st_uid != 0 || (tmp.st_mode & 07777) != 01777) {
    GTEST_SKIP() << scratchRoot_ << " is not the sticky, world-writable directory of root's";
  }
  ASSERT_EQ(::chown(dir_.c_str(), kVictim, kVictim), 0);
  dupe("d.dat", kVictim);
  RunResult r = run({path("d.dat"), "purge"}, {.as = kOwner});
  // As the report shows the names: lower-cased.
  std::string shown = path("d");
  for (char& c : shown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(r.out, purgeTally() + renamingLines(shown + ".dat", shown + ".bak", shown + ".new") +
                       finalReport(false, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), purgeAfter());
}

// A spool that the victim (a mail processor's account) shares with another
// member of its group. The victim's own links lead to its database through a
// directory link, which that member flips to the victim's private directory
// (one rename in the spool) while the victim's purge runs, after its walk.
// Whatever the moment, the purge keeps to the directory it found the database
// in.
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
  mkdir("spool/real", 0755, kVictim, kVictim);
  writeFile("spool/real/d.dat", before, 0644);
  ASSERT_EQ(::chown(path("spool/real/d.dat").c_str(), kVictim, kVictim), 0);
  symlink("real", "spool/sw", kVictim);
  symlink("sw/d.dat", "spool/d.dat", kVictim);

  const std::vector<std::string> words = {"spool/d.dat", "purge"};
  Child child = start(words, {.as = kOwner, .faults = GetParam().pause});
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

// The descriptors of process `pid` open on the file `node` (its device, inode
// and type, since a removed FIFO's inode number comes back as a new file's)
// other than as a handle that opens nothing (O_PATH), as the kernel has them:
// "/proc/PID/fd/N" follows to the file open, whatever its name is now.
std::vector<std::string> opensOf(pid_t pid, const struct stat& node) {
  std::vector<std::string> found;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
    struct stat info;
    if (::stat(entry.path().c_str(), &info) != 0 || info.st_dev != node.st_dev ||
        info.st_ino != node.st_ino || (info.st_mode & S_IFMT) != (node.st_mode & S_IFMT)) {
      continue;
    }
    const std::string n = entry.path().filename();
    std::ifstream fdinfo("/proc/" + std::to_string(pid) + "/fdinfo/" + n);
    unsigned long flags = 0;
    for (std::string key; fdinfo >> key;) {
      if (key == "flags:") fdinfo >> std::oct >> flags;
    }
    if ((flags & O_PATH) == 0) found.push_back(n);
  }
  return found;
}

// What another user puts at the dupe file's name once the run has looked it
// up. The run stops before each open, fstat and close of a name ending in
// d.dat: the chase's three, then the open that follows the lookup (the 4th);
// the open through the handle that it took and looked at is the 6th. Whenever
// the run stops after the swap, no descriptor of it but a handle is open on a
// FIFO or device swapped in, and every open is followed by such a stop: the
// FIFO is never opened, the device's driver never runs. A regular file in its
// place is simply the dupe file: the run reports the file it opened.
struct Swap {
  const char* name;
  enum Kind { fifo, device, regularFile } kind;
  int at;  // the stop to swap at
};

void PrintTo(const Swap& c, std::ostream* os) { *os << c.name; }

class Swaps : public Spool, public ::testing::WithParamInterface<Swap> {};

TEST_P(Swaps, NothingButTheFileLookedUpIsOpened) {
  const Swap& c = GetParam();
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", buildDupe({.areas = {{"A"}}}));
  const std::string swapIn = path("swap-in");
  switch (c.kind) {
    case Swap::fifo:
      ASSERT_EQ(::mkfifo(swapIn.c_str(), 0644), 0);
      break;
    case Swap::device: {
      // /dev/null's numbers: a driver whose open does no harm.
      struct stat null;
      ASSERT_EQ(::stat("/dev/null", &null), 0);
      if (::mknod(swapIn.c_str(), S_IFCHR | 0666, null.st_rdev) != 0) {
        GTEST_SKIP() << "can't make a device node here (needs root)";
      }
      break;
    }
    case Swap::regularFile:
      writeFile("swap-in", buildDupe({.areas = {{"B"}, {"C"}, {"D"}}}));
      break;
  }
  struct stat node;
  ASSERT_EQ(::stat(swapIn.c_str(), &node), 0);
  const std::vector<std::string> words = {"d.dat", "list"};
  Child child = start(words, {.faults = {{"DIDURIVU_PAUSE", "open,fstat,close"},
                                         {"DIDURIVU_PAUSE_ON", "d.dat"},
                                         {"DIDURIVU_PAUSE_NTH", "0"}}});
  int stops = 0;
  while (waitUntilPaused(child)) {
    if (++stops == c.at) {
      ASSERT_EQ(::rename(swapIn.c_str(), path("d.dat").c_str()), 0);
    } else if (stops > c.at && c.kind != Swap::regularFile) {
      EXPECT_EQ(opensOf(child.pid, node), std::vector<std::string>{})
          << "descriptors open on what was swapped in, at stop " << stops;
    }
    resume(child);
  }
  RunResult r = finish(child, words);
  ASSERT_GT(stops, c.at) << "the run never got past the swap";
  if (c.kind == Swap::regularFile) {
    // As a run on that file alone reports it: its own size, its own areas.
    RunResult alone = run(words);
    EXPECT_EQ(r.out, alone.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("directory file size ..... 4402\n"), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.out, std::string(kBanner) + "bad find status for file (d.dat)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Swaps,
                         ::testing::Values(Swap{"FifoBeforeTheOpen", Swap::fifo, 4},
                                           Swap{"FifoOnceTheEntryIsHeld", Swap::fifo, 6},
                                           Swap{"DeviceBeforeTheOpen", Swap::device, 4},
                                           Swap{"DeviceOnceTheEntryIsHeld", Swap::device, 6},
                                           Swap{"LargerFileBeforeTheOpen", Swap::regularFile, 4},
                                           Swap{"LargerFileOnceTheEntryIsHeld", Swap::regularFile,
                                                6}),
                         [](const auto& param) { return std::string(param.param.name); });

// The same for a dead run's NAME.NEW that the purge looks at before removing
// it: a FIFO swapped in before the open that follows the look (the 2nd stop,
// after the create that finds the name taken) is never opened, but removed.
TEST_F(Spool, LeftoverSwappedForAFifoIsNeverOpened) {
  SKIP_WITHOUT_FAULT_SHIM();
  writeFile("d.dat", purgeBefore());
  writeFile("d.NEW", "a dead run's output");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  struct stat node;
  ASSERT_EQ(::stat(path("fifo").c_str(), &node), 0);
  const std::vector<std::string> words = {"d.dat", "purge"};
  Child child = start(words, {.faults = {{"DIDURIVU_PAUSE", "open,fstat,close"},
                                         {"DIDURIVU_PAUSE_ON", "d.NEW"},
                                         {"DIDURIVU_PAUSE_NTH", "0"}}});
  int stops = 0;
  while (waitUntilPaused(child)) {
    if (++stops == 2) {
      ASSERT_EQ(::rename(path("fifo").c_str(), path("d.NEW").c_str()), 0);
    } else if (stops > 2) {
      EXPECT_EQ(opensOf(child.pid, node), std::vector<std::string>{})
          << "descriptors open on the FIFO, at stop " << stops;
    }
    resume(child);
  }
  RunResult r = finish(child, words);
  ASSERT_GT(stops, 2) << "the run never got past the swap";
  EXPECT_EQ(r.out, purgeReport());
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", purgeAfter()}, {"d.BAK", purgeBefore()}});
}

// Where /proc is not mounted (a chroot or a container without it), no file can
// be opened through the handle on its entry: the run opens it by its name, as
// it always did, and does its work.
TEST_F(Spool, RunsWithoutProc) {
  if (!canRunAsAnyone() || std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and mount namespaces (unshare -m)";
  }
#ifdef DIDURIVU_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime warns on stderr where it can't read /proc";
#endif
  const RunOptions noProc = {
      .wrapper = {"unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""}};
  writeFile("d.dat", purgeBefore());
  RunResult r = run({"d.dat", "purge"}, noProc);
  EXPECT_EQ(r.out, purgeReport());
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", purgeAfter()}, {"d.BAK", purgeBefore()}});

  const std::string surplus = buildDupe({.areas = {{"A"}, {"B"}}, .surplus = 37});
  writeFile("d.dat", surplus);
  ::unlink(path("d.BAK").c_str());
  r = run({"d.dat", "truncate"}, noProc);
  EXPECT_EQ(r.out, kBanner + headerReport(99, 100, 2, 4302, 4339) + "..\n" +
                       finalReport(false, 4302, 4339, 4302) +
                       "\nactual used file size (4302) and directory file size (4339) disagree!\n"
                       "file (d.dat) truncated from 4339 to 4302\n");
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", surplus.substr(0, 4302)}});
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
