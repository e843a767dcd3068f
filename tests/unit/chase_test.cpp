// The walk to the dupe file's directory, one component at a time, against a
// tree of real directories and links.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/file_system.h"

namespace didurivu::platform {
namespace {

class Chase : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/didurivu-chase-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    ASSERT_EQ(::mkdir(at("real").c_str(), 0755), 0);
    std::ofstream(at("real/d.dat")) << "x";
    for (const auto& [target, name] :
         std::vector<std::pair<std::string, std::string>>{{"real/d.dat", "link.dat"},
                                                          {"link.dat", "chain.dat"},
                                                          {at("real/d.dat"), "abs.dat"},
                                                          {"real", "sw"},
                                                          {"real/", "slash"},
                                                          {"../real/d.dat", "real/up.dat"},
                                                          {"gone.dat", "broken.dat"},
                                                          {"loop2", "loop1"},
                                                          {"loop1", "loop2"},
                                                          {"real/d.dat", "stranger.dat"},
                                                          {"stranger.dat", "roots.dat"}}) {
      ASSERT_EQ(::symlink(target.c_str(), at(name).c_str()), 0) << name;
    }
  }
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
    Status status = chase(at(c.name), false, &chased);
    EXPECT_FALSE(status.is(Status::Finding::strangersLink));
    if (c.error != 0) {
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.reason(), std::strerror(c.error));
      EXPECT_EQ(status.file(), at(c.name));
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.reason();
    EXPECT_EQ(chased.leaf, c.leaf);
    // A link at the end is shown where it points; the rest as given.
    const std::string shown =
        chased.shown.rfind(top_, 0) == 0 ? chased.shown.substr(top_.size() + 1) : chased.shown;
    EXPECT_EQ(shown, c.shown);
    struct stat held, expected;
    ASSERT_EQ(::fstat(chased.directory.fd(), &held), 0);
    ASSERT_EQ(::stat(at(c.holder).c_str(), &expected), 0);
    EXPECT_EQ(held.st_ino, expected.st_ino) << "holds the wrong directory";
  }

  // An absolute link starts again from the root.
  Chased chased;
  ASSERT_TRUE(chase(at("abs.dat"), false, &chased).ok());
  EXPECT_EQ(chased.shown, at("real/d.dat"));
  EXPECT_EQ(chased.leaf, "d.dat");
}

TEST_F(Chase, ForRootFollowsOnlyRootsLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  ASSERT_EQ(::lchown(at("stranger.dat").c_str(), 65534, 65534), 0);
  for (const char* name : {"stranger.dat", "roots.dat"}) {
    SCOPED_TRACE(name);
    Chased chased;
    EXPECT_TRUE(chase(at(name), true, &chased).is(Status::Finding::strangersLink));
    EXPECT_FALSE(chased.directory.isOpen());
    // Anyone else follows it as the system would.
    EXPECT_TRUE(chase(at(name), false, &chased).ok());
    EXPECT_EQ(chased.leaf, "d.dat");
  }
}

}  // namespace
}  // namespace didurivu::platform
