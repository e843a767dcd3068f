// A temporary name used out of turn is the caller's bug: each misuse throws
// std::logic_error, says what was done to which file, and changes nothing in
// the directory.
#include "platform/temp_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/chase.h"

namespace didurivu::platform {
namespace {

// Gives the test a directory of its own holding one file, d.dat, so that a listing taken before
// and after a call shows whatever the call did there.
class TempFileMisuse : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the directory's real name over the X's, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/didurivu-temp-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    // The unnamed stream closes at the end of the statement, so the file is complete before chase
    // looks at it.
    std::ofstream(top_ + "/d.dat") << "x";
    ASSERT_TRUE(chase(top_ + "/d.dat", &place_).ok());
  }
  void TearDown() override { std::filesystem::remove_all(top_); }

  // The directory's entries, each with its inode.
  std::set<std::string> entries() const {
    // Name and inode together also reveal a file replaced by another of the same name; the set
    // makes the listing's order irrelevant.
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(top_)) {
      struct stat info;
      EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
      found.insert(entry.path().filename().string() + "@" + std::to_string(info.st_ino));
    }
    return found;
  }

  std::string top_;
  Chased place_;
};

TEST_F(TempFileMisuse, ThrowsBeforeItActs) {
  using Step = std::function<void(TempFile&, const Directory&)>;
  // A failed ASSERT leaves only this lambda, not the test, so the steps after it still run.
  auto ok = [](Status status) { ASSERT_TRUE(status.ok()) << status.reason(); };
  const Step nothing = [](TempFile&, const Directory&) {};
  const Step created = [&](TempFile& file, const Directory& directory) {
    ok(file.create(directory, "d.NEW"));
  };
  struct Case {
    const char* name;
    Step before;       // what the run did with it so far
    Step misuse;       // then this, out of turn
    // Null where no create was tried: the message then has no path in it.
    const char* file;  // the name it was last given, if any
    const char* says;  // what was done out of turn
  };
  const Case cases[] = {
      {"CommitBeforeMade", nothing,
       [](TempFile& file, const Directory&) { (void)file.commit("d.dat"); }, nullptr,
       "committed before it was made"},
      {"CommitByNameBeforeMade", nothing,
       [](TempFile& file, const Directory&) { (void)file.commitByName("d.dat"); }, nullptr,
       "committed before it was made"},
      {"MoveBeforeMade", nothing, [](TempFile& file, const Directory&) { (void)file.move("d.X"); },
       nullptr, "moved before it was made"},
      {"DiscardBeforeMade", nothing, [](TempFile& file, const Directory&) { (void)file.discard(); },
       nullptr, "discarded before it was made"},
      // A directory where the file was to be: the create fails, and made nothing.
      {"CommitAfterAFailedCreate",
       [&](TempFile& file, const Directory& directory) {
         // The directory takes the name, so create fails, yet the later message still names d.NEW.
         ASSERT_EQ(::mkdir((top_ + "/d.NEW").c_str(), 0700), 0);
         ASSERT_FALSE(file.create(directory, "d.NEW").ok());
       },
       [](TempFile& file, const Directory&) { (void)file.commit("d.dat"); }, "d.NEW",
       "committed before it was made"},
      {"CreateTwice", created,
       [](TempFile& file, const Directory& directory) { (void)file.create(directory, "d.TWO"); },
       "d.NEW", "made a second time"},
      {"LinkOnceCreated", created,
       [&](TempFile& file, const Directory& directory) {
         (void)file.link(directory, "d.LNK", "d.dat", FileIdentity{});
       },
       "d.NEW", "made a second time"},
      {"CommitTwice",
       [&](TempFile& file, const Directory& directory) {
         // The commit moves the file to d.OUT, but the message keeps d.NEW, the name given to
         // create.
         created(file, directory);
         ok(file.commit("d.OUT"));
       },
       [](TempFile& file, const Directory&) { (void)file.commit("d.dat"); }, "d.NEW",
       "committed once it was no longer the run's"},
      {"MoveOnceReleased",
       [&](TempFile& file, const Directory& directory) {
         created(file, directory);
         file.release();
       },
       [](TempFile& file, const Directory&) { (void)file.move("d.X"); }, "d.NEW",
       "moved once it was no longer the run's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file;
    c.before(file, place_.directory);
    // Taken after the preparing step, so that what this step made or renamed isn't counted against
    // the misuse.
    const std::set<std::string> before = entries();
    try {
      c.misuse(file, place_.directory);
      ADD_FAILURE() << "no logic error";
    } catch (const std::logic_error& error) {
      // With a file the text reads "temporary file <top_>/d.NEW made a second time", without one
      // "temporary file moved before it was made"; the blank belongs to the name, so none is
      // doubled.
      const std::string named = c.file != nullptr ? top_ + "/" + c.file + " " : "";
      EXPECT_EQ(error.what(), "temporary file " + named + c.says);
    }
    EXPECT_EQ(entries(), before) << "the misuse changed the directory";
    // Discarding an inactive file could itself throw, as DiscardBeforeMade shows, hence the check.
    if (file.isActive()) ok(file.discard());
    // The cases share one directory, so leftovers must go before the next create of d.NEW. It may
    // be a directory here, or not exist at all; remove_all accepts both.
    std::filesystem::remove_all(top_ + "/d.NEW");
    std::filesystem::remove(top_ + "/d.OUT");
  }
}

}  // namespace
}  // namespace didurivu::platform
