// The walk to the dupe file's directory, one component at a time, against a
// tree of real directories and links.
#include "platform/chase.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/status.h"

namespace didurivu::platform {
namespace {

// Each test gets its own tree, made in SetUp and removed in TearDown, so a link left by one test
// can't change the walk of another.
class Chase : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/didurivu-chase-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    ASSERT_EQ(::mkdir(at("real").c_str(), 0755), 0);
    std::ofstream(at("real/d.dat")) << "x";
    // Each pair is the link's text, then the link's name, in symlink's own order. A link may point
    // to a name that doesn't exist yet, which lets loop1 come before loop2 and leaves broken.dat
    // dangling. Relative text counts from the link's own directory: real/up.dat goes up from real
    // to the top, then down into real again.
    for (const auto& [target, name] :
         std::vector<std::pair<std::string, std::string>>{{"real/d.dat", "link.dat"},
                                                          {"link.dat", "chain.dat"},
                                                          {at("real/d.dat"), "abs.dat"},
                                                          {"real", "sw"},
                                                          {"real/", "slash"},
                                                          {"../real/d.dat", "real/up.dat"},
                                                          {"gone.dat", "broken.dat"},
                                                          {"loop2", "loop1"},
                                                          {"loop1", "loop2"}}) {
      ASSERT_EQ(::symlink(target.c_str(), at(name).c_str()), 0) << name;
    }
  }
  // remove_all deletes links without following them, so neither the loop nor the absolute link
  // leads it astray.
  void TearDown() override { std::filesystem::remove_all(top_); }

  std::string at(const std::string& name) const { return top_ + "/" + name; }

  std::string top_;
};

TEST_F(Chase, FollowsEveryLinkToTheDirectoryThatHoldsTheFile) {
  struct Case {
    const char* name;    // from the top of the tree
    const char* leaf;    // what the directory reached holds it as
    const char* shown;   // how the report names it, from the top
    const char* holder;  // the directory reached, from the top
    int error;           // or the walk fails
  };
  // A missing last component is no error: broken.dat ends with the leaf gone.dat in the top
  // directory. Missing directories on the way are one, as is anything behind a regular file, even
  // a bare slash. A link's text replaces only the link's own name, and ".." isn't folded away:
  // real/up.dat is shown as real/../real/d.dat.
  const Case cases[] = {
      {"real/d.dat", "d.dat", "real/d.dat", "real", 0},
      {"link.dat", "d.dat", "real/d.dat", "real", 0},
      {"chain.dat", "d.dat", "real/d.dat", "real", 0},
      {"sw/d.dat", "d.dat", "sw/d.dat", "real", 0},
      {"slash/d.dat", "d.dat", "slash/d.dat", "real", 0},
      {"real/up.dat", "d.dat", "real/../real/d.dat", "real", 0},
      {"sw/../real/d.dat", "d.dat", "sw/../real/d.dat", "real", 0},
      {"real/missing.dat", "missing.dat", "real/missing.dat", "real", 0},
      {"broken.dat", "gone.dat", "gone.dat", ".", 0},
      {"real", "real", "real", ".", 0},
      {"real/", ".", "real/", "real", 0},
      {"loop1", "", "", "", ELOOP},
      {"real/d.dat/", "", "", "", ENOTDIR},
      {"real/d.dat/x", "", "", "", ENOTDIR},
      {"missing/d.dat", "", "", "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chased chased;
    Status status = chase(at(c.name), &chased);
    // The user who runs the test made these links, so none may count as a stranger's, not even
    // where the walk fails.
    EXPECT_FALSE(status.is(Status::Finding::strangersLink));
    if (c.error != 0) {
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.reason(), std::strerror(c.error));
      // A failed walk reports the whole name it was given, not the component where it stopped.
      EXPECT_EQ(status.file(), at(c.name));
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.reason();
    EXPECT_EQ(chased.leaf, c.leaf);
    // A link at the end is shown where it points; the rest as given.
    const std::string shown =
        chased.shown.rfind(top_, 0) == 0 ? chased.shown.substr(top_.size() + 1) : chased.shown;
    // The names chased are absolute, so the top and its slash are cut off before comparing:
    // /tmp/didurivu-chase-XXXXXX/real/d.dat becomes real/d.dat. The shown gone.dat of broken.dat
    // comes out the same way.
    EXPECT_EQ(shown, c.shown);
    // The shown text alone doesn't prove which directory was reached: sw/d.dat keeps the link's
    // name although the directory held is real. The inode behind the open directory's "." settles
    // it, against a stat that follows links.
    FileIdentity held;
    ASSERT_TRUE(identifyEntry(chased.directory, ".", &held).ok());
    struct stat expected;
    ASSERT_EQ(::stat(at(c.holder).c_str(), &expected), 0);
    EXPECT_EQ(held.inode, expected.st_ino) << "holds the wrong directory";
  }

  // An absolute link starts again from the root.
  Chased chased;
  ASSERT_TRUE(chase(at("abs.dat"), &chased).ok());
  EXPECT_EQ(chased.shown, at("real/d.dat"));
  EXPECT_EQ(chased.leaf, "d.dat");
}

// What a case of the way lays out under a tree's top, in order.
struct Laid {
  // Relative to the top. A directory must be listed before what it holds, since the entries are
  // created in list order.
  const char* name;
  char kind;  // 'd' a directory, 'f' a file, 'l' a link
  uid_t owner;
  // Applied to directories only; files keep the mode they are created with, and a link's is not
  // set.
  mode_t mode;
  // Applied to directories only; files and links get a group with the same number as their owner.
  gid_t group;
  const char* target;  // a link's text; one from "/" starts at the top of the tree
};
Laid dir(const char* name, uid_t owner, mode_t mode = 0755, gid_t group = 0) {
  return {name, 'd', owner, mode, group, nullptr};
}
Laid file(const char* name, uid_t owner) { return {name, 'f', owner, 0644, 0, nullptr}; }
Laid link(const char* name, const char* target, uid_t owner) {
  return {name, 'l', owner, 0, 0, target};
}

// These ids need no accounts on the system, since chown and seteuid take bare numbers.
constexpr uid_t kOther = 42420;
constexpr uid_t kRunner = 65534;  // the user who runs, where not root
// The runner is not in this group: EffectiveUser leaves only the group numbered like the user,
// 65534.
constexpr gid_t kGroup = 43430;

struct Way {
  const char* name;
  std::vector<Laid> laid;
  uid_t runner;
  // Empty for the top itself. It matters because the dupe names are relative, so the walk begins
  // in the current directory.
  const char* from;  // the directory the run starts in, from the top
  const char* dupe;  // the name chased from there
  Status::Finding finding;
  // Null for the other findings. One from "/" stands for a path under the tree's top, as with a
  // link's text.
  const char* directory;  // the directory named, where a step is unsafe
};

// The effective user and its own group alone, until destroyed: what the walk
// judges by, and what the system checks access with.
class EffectiveUser {
 public:
  // For root nothing is switched, and the destructor then has nothing to restore.
  explicit EffectiveUser(uid_t uid) : switched_(uid != 0) {
    if (!switched_) return;
    // The first call, with size 0, only returns the number of groups; the second fills the list.
    saved_.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
    ::getgroups(static_cast<int>(saved_.size()), saved_.data());
    const gid_t own = uid;
    // Groups first, user last: once the effective user isn't root, the process may no longer
    // change its groups.
    EXPECT_EQ(::setgroups(1, &own), 0);
    EXPECT_EQ(::setegid(own), 0);
    EXPECT_EQ(::seteuid(uid), 0);
  }
  // A copy would restore the ids a second time, perhaps while another switch is in force.
  EffectiveUser(const EffectiveUser&) = delete;
  EffectiveUser& operator=(const EffectiveUser&) = delete;
  ~EffectiveUser() {
    if (!switched_) return;
    // The reverse order: root must be effective again before the groups can be set. It can be,
    // because seteuid left the real user id at 0.
    EXPECT_EQ(::seteuid(0), 0);
    EXPECT_EQ(::setegid(0), 0);
    EXPECT_EQ(::setgroups(saved_.size(), saved_.data()), 0);
  }

 private:
  bool switched_;
  std::vector<gid_t> saved_;
};

// The whole way, as a run takes it: the chase, then the step into the file.
Status walk(const std::string& name, Chased* chased) {
  Status status = chase(name, chased);
  if (!status.ok()) return status;
  const Lookup lookup = lookUp(chased->directory, chased->leaf);
  // EXPECT, since ASSERT can't be used in a function that returns a value; the next line therefore
  // still handles a missing leaf.
  EXPECT_TRUE(lookup.found) << name;
  return lookup.found ? judgeLeaf(*chased, lookup.identity) : lookup.status;
}

TEST(Way, IsTakenOnlyWhereNoOtherUserLaidIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give directories and links to other users";
  const Status::Finding none = Status::Finding::none;
  const Status::Finding unsafe = Status::Finding::unsafeDirectory;
  const Status::Finding stranger = Status::Finding::strangersLink;
  const std::vector<Laid> realFile = {dir("real", 0), file("real/d.dat", kRunner)};
  // Takes its list by value and puts real and its file in front, so links to real/d.dat have a
  // target.
  auto with = [&](std::vector<Laid> laid) {
    laid.insert(laid.begin(), realFile.begin(), realFile.end());
    return laid;
  };
  const std::vector<Laid> foreignParent = {dir("p", kOther), dir("p/spool", 0),
                                           file("p/spool/d.dat", 0)};
  // The verdict depends on who runs, who owns the directory and who owns the entry taken from it.
  // Another user's directory passes when it holds that user's own entry, but a link of that same
  // owner is still a stranger's. In a sticky 01777 directory the entry's owner decides: d.dat
  // passes as the runner's and fails as kOther's. Without the sticky bit, 0777 fails even where
  // the runner owns both. For root, kRunner is a stranger too.
  const Way cases[] = {
      // Whose directory holds what.
      {"AnotherUsersDirectoryHoldingRoots", foreignParent, 0, "", "p/spool/d.dat", unsafe, "p"},
      {"AnotherUsersDirectoryHoldingTheRunners",
       {dir("p", kOther), dir("p/spool", kRunner), file("p/spool/d.dat", kRunner)},
       kRunner,
       "",
       "p/spool/d.dat",
       unsafe,
       "p"},
      {"AnotherUsersDirectoryHoldingTheFile",
       {dir("spool", kOther), file("spool/d.dat", kRunner)},
       kRunner,
       "",
       "spool/d.dat",
       unsafe,
       "spool"},
      {"AnotherUsersDirectoryHoldingItsOwn",
       {dir("p", kOther), dir("p/spool", kOther), file("p/spool/d.dat", kOther)},
       kRunner,
       "",
       "p/spool/d.dat",
       none,
       nullptr},
      {"TheRunnersDirectoryHoldingAnotherUsers",
       {dir("p", kRunner), dir("p/spool", kOther), file("p/spool/d.dat", kOther)},
       kRunner,
       "",
       "p/spool/d.dat",
       none,
       nullptr},
      // Who may write it.
      {"WorldWritable",
       {dir("pub", 0, 0777), dir("pub/spool", kRunner), file("pub/spool/d.dat", 0)},
       kRunner,
       "",
       "pub/spool/d.dat",
       unsafe,
       "pub"},
      {"WorldWritableForRoot",
       {dir("pub", 0, 0777), dir("pub/spool", 0), file("pub/spool/d.dat", 0)},
       0,
       "",
       "pub/spool/d.dat",
       unsafe,
       "pub"},
      {"WorldWritableHoldingTheFile",
       {dir("pub", kRunner, 0777), file("pub/d.dat", kRunner)},
       kRunner,
       "",
       "pub/d.dat",
       unsafe,
       "pub"},
      {"StickyHoldingTheRunnersDirectory",
       {dir("tmp", 0, 01777), dir("tmp/own", kRunner, 0700), file("tmp/own/d.dat", kRunner)},
       kRunner,
       "",
       "tmp/own/d.dat",
       none,
       nullptr},
      {"StickyHoldingRootsDirectory",
       {dir("tmp", 0, 01777), dir("tmp/roots", 0), file("tmp/roots/d.dat", kRunner)},
       kRunner,
       "",
       "tmp/roots/d.dat",
       none,
       nullptr},
      {"StickyHoldingTheRunnersFile",
       {dir("tmp", 0, 01777), file("tmp/d.dat", kRunner)},
       kRunner,
       "",
       "tmp/d.dat",
       none,
       nullptr},
      {"StickyHoldingAnotherUsersDirectory",
       {dir("tmp", 0, 01777), dir("tmp/theirs", kOther), file("tmp/theirs/d.dat", kOther)},
       kRunner,
       "",
       "tmp/theirs/d.dat",
       unsafe,
       "tmp"},
      {"StickyHoldingAnotherUsersFile",
       {dir("tmp", 0, 01777), file("tmp/d.dat", kOther)},
       kRunner,
       "",
       "tmp/d.dat",
       unsafe,
       "tmp"},
      {"GroupWritable",
       {dir("local", 0, 02775, kGroup), dir("local/spool", kRunner), file("local/spool/d.dat", 0)},
       kRunner,
       "",
       "local/spool/d.dat",
       none,
       nullptr},
      // Whose links are followed.
      {"RootsLink", with({link("l", "real/d.dat", 0)}), kRunner, "", "l", none, nullptr},
      {"TheRunnersLink", with({link("l", "real/d.dat", kRunner)}), kRunner, "", "l", none, nullptr},
      {"AnotherUsersLink", with({link("l", "real/d.dat", kOther)}), kRunner, "", "l", stranger,
       nullptr},
      {"AnotherUsersLinkForRoot", with({link("l", "real/d.dat", kRunner)}), 0, "", "l", stranger,
       nullptr},
      {"AnotherUsersDirectoryLinkForRoot", with({link("sw", "real", kOther)}), 0, "", "sw/d.dat",
       stranger, nullptr},
      {"RootsLinkToAnotherUsersLink", with({link("e", "real/d.dat", kOther), link("l", "e", 0)}), 0,
       "", "l", stranger, nullptr},
      {"LinkOfTheDirectorysOwner", with({dir("q", kOther), link("q/l", "../real/d.dat", kOther)}),
       kRunner, "", "q/l", stranger, nullptr},
      {"RootsLinkInAnotherUsersDirectory",
       with({dir("q", kOther), link("q/l", "../real/d.dat", 0)}), 0, "", "q/l", unsafe, "q"},
      // The directory named as the walk reached it: a link's text in its place.
      {"ThroughALink",
       with({dir("p", kOther), dir("p/spool", 0), file("p/spool/d.dat", 0), link("sw", "p", 0)}), 0,
       "", "sw/spool/d.dat", unsafe, "p"},
      {"ThroughAnAbsoluteLink",
       with({dir("p", kOther), dir("p/spool", 0), file("p/spool/d.dat", 0), link("sw", "/p", 0)}),
       0, "", "sw/spool/d.dat", unsafe, "/p"},
      // Where it starts, and up.
      {"AncestorsNeverReached", foreignParent, 0, "p/spool", "d.dat", none, nullptr},
      {"UpThroughAnotherUsersDirectory", with(foreignParent), 0, "p/spool", "../../real/d.dat",
       unsafe, ".."},
      {"UpIntoRootsDirectory",
       {dir("spool", 0), file("d.dat", kRunner)},
       kRunner,
       "spool",
       "../d.dat",
       none,
       nullptr},
      {"StartsInAWorldWritableDirectory",
       {dir("pub", 0, 0777), file("pub/d.dat", kRunner)},
       kRunner,
       "pub",
       "d.dat",
       unsafe,
       "."},
  };
  // Each case changes the current directory to one that is deleted afterwards, so the starting one
  // is kept to go back to.
  char start[4096];
  ASSERT_NE(::getcwd(start, sizeof start), nullptr);
  for (const Way& c : cases) {
    SCOPED_TRACE(c.name);
    char pattern[] = "/tmp/didurivu-way-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string top = pattern;
    // mkdtemp makes the directory 0700, which would keep the runner out of root's tree.
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    // "/p" becomes the tree's top followed by /p, while "p" stays relative. Link texts and
    // expected directories both pass through here, so they agree.
    auto under = [&](const char* name) { return name[0] == '/' ? top + name : name; };
    for (const Laid& l : c.laid) {
      const std::string at = top + "/" + l.name;
      if (l.kind == 'd') {
        ASSERT_EQ(::mkdir(at.c_str(), 0700), 0) << l.name;
        ASSERT_EQ(::chown(at.c_str(), l.owner, l.group), 0);
        // chmod comes last because mkdir's mode is cut by the umask: under 022, 0777 would end as
        // 0755 and the case would test nothing.
        ASSERT_EQ(::chmod(at.c_str(), l.mode), 0);
      } else if (l.kind == 'f') {
        std::ofstream(at) << "x";
        ASSERT_EQ(::chown(at.c_str(), l.owner, l.owner), 0);
      } else {
        ASSERT_EQ(::symlink(under(l.target).c_str(), at.c_str()), 0) << l.name;
        // lchown changes the link itself; chown would follow it and give its target away instead.
        ASSERT_EQ(::lchown(at.c_str(), l.owner, l.owner), 0);
      }
    }
    ASSERT_EQ(::chdir((top + "/" + c.from).c_str()), 0);
    {
      // The block ends the switch before the clean-up, which needs root to remove other users'
      // entries.
      EffectiveUser as(c.runner);
      Chased chased;
      const Status status = walk(c.dupe, &chased);
      EXPECT_EQ(status.finding(), c.finding) << status.reason();
      if (c.finding == Status::Finding::unsafeDirectory) {
        // The directory is named as the walk reached it: in ThroughALink it is p, not sw, and in
        // UpThroughAnotherUsersDirectory it is "..", which is p seen from p/spool.
        EXPECT_EQ(status.file(), under(c.directory));
      } else if (c.finding == Status::Finding::strangersLink) {
        EXPECT_EQ(status.file(), c.dupe);
        // A refused link must not leave the caller with an open directory to work in.
        EXPECT_FALSE(chased.directory.isOpen());
      }
    }
    ASSERT_EQ(::chdir(start), 0);
    std::filesystem::remove_all(top);
  }
}

}  // namespace
}  // namespace didurivu::platform
