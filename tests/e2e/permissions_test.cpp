// Who owns and who may reach the files: another user's backup, the owner and
// group, access lists and extended attributes kept or the swap refused, a
// linked dupe file, names with DOS separators.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "support/neighbourhood.h"

namespace didurivu::testing {
namespace {

class Permissions : public NeighbourhoodTest {};

TEST_F(Permissions, BackupOfAnotherUserInAStickyDirectoryIsKept) {
  if (!canRunAsAnyone()) GTEST_SKIP() << "needs root to give files to other users";
  ASSERT_EQ(::mkdir(path("spool").c_str(), 0), 0);
  ASSERT_EQ(::chmod(path("spool").c_str(), 01777), 0);
  writeFile("spool/d.dat", kBefore);
  writeFile("spool/d.BAK", "root's backup");
  ASSERT_EQ(::chown(path("spool/d.dat").c_str(), kNobody, kNobody), 0);
  RunResult r = run({"spool/d.dat", "purge"}, {.unprivileged = true});
  EXPECT_EQ(r.out, kPurged +
                       "renaming spool/d.dat to spool/d.bak\n\nerror making backup file "
                       "(spool/d.BAK). dupe file left as it was.\n"
                       "removing purge output file spool/d.new\n");
  EXPECT_REASONS(r, {{"spool/d.BAK", "Operation not permitted"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("spool/d.dat"), kBefore);
  EXPECT_BYTES(readFile("spool/d.BAK"), "root's backup");
  EXPECT_FALSE(isRegularFile("spool/d.NEW"));
}

TEST_F(Permissions, PurgeKeepsTheOwnerAndGroupOrSwapsNothing) {
  if (!canRunAsAnyone()) GTEST_SKIP() << "needs root to give files to other users";
  constexpr gid_t kMailGroup = 43431;
  constexpr uid_t kMailer = 42421;
  ASSERT_EQ(::chown(dir_.c_str(), 0, kMailGroup), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0775), 0);
  const RunAs member{kNobody, kNobody, {kMailGroup}};

  // A member of the file's group can't give the copy to the file's owner.
  writeFile("d.dat", kBefore, 0664);
  ASSERT_EQ(::chown(path("d.dat").c_str(), kMailer, kMailGroup), 0);
  RunResult r = run({"d.dat", "purge"}, {.as = member});
  EXPECT_EQ(r.out, kStart + "..\n\nerror giving the purge output file the dupe file's owner (" +
                       std::to_string(kMailer) + ":" + std::to_string(kMailGroup) + ")\n" +
                       kRemoving);
  EXPECT_REASONS(r, {{"d.NEW", "Operation not permitted"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), kBefore);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat"}));

  // The owner keeps the file's group, though it is not the owner's own.
  writeFile("d.dat", kBefore, 0640);
  ASSERT_EQ(::chown(path("d.dat").c_str(), kNobody, kMailGroup), 0);
  r = run({"d.dat", "purge"}, {.as = member});
  EXPECT_EQ(r.out, kPurgeReport);
  EXPECT_EQ(r.status, 0);
  struct stat info;
  ASSERT_EQ(::stat(path("d.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kMailGroup);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_BYTES(readFile("d.dat"), kAfter);
}

TEST_F(Permissions, LinkedDupeFileIsPurgedWhereItLies) {
  if (!posixBuild()) GTEST_SKIP() << "the Windows program takes a link for the file itself";
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  writeFile("real/DUPES.DAT", kBefore);
  ASSERT_EQ(::symlink("real/DUPES.DAT", path("d.dat").c_str()), 0);
  RunResult r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, kPurged +
                       "renaming real/dupes.dat to real/dupes.bak\n"
                       "renaming real/dupes.new to real/dupes.dat\n" +
                       finalReport(false, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
  char target[64] = {};
  EXPECT_GT(::readlink(path("d.dat").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "real/DUPES.DAT");
  EXPECT_BYTES(readFile("real/DUPES.DAT"), kAfter);
  EXPECT_BYTES(readFile("real/DUPES.BAK"), kBefore);
}

TEST_F(Permissions, AccessListAndAttributesAreKept) {
  if (!posixBuild()) GTEST_SKIP() << "POSIX access lists and extended attributes";
  writeFile("d.dat", kBefore, 0640);
  if (!shell("setfacl -m u:65534:rw d.dat") || !shell("setfattr -n user.mailer -v orv d.dat")) {
    std::printf("skipped: this file system (or this machine) has no access lists or attributes\n");
    GTEST_SKIP();
  }
  const auto acl = attribute("d.dat", "system.posix_acl_access");
  ASSERT_TRUE(acl.has_value());
  struct stat before;
  ASSERT_EQ(::stat(path("d.dat").c_str(), &before), 0);
  RunResult r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, kPurgeReport);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(attribute("d.dat", "system.posix_acl_access"), acl);
  EXPECT_EQ(attribute("d.dat", "user.mailer"), std::optional<std::string>("orv"));
  struct stat after;
  ASSERT_EQ(::stat(path("d.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_BYTES(readFile("d.dat"), kAfter);

  // A directory's default list would give the copy an access list the old file
  // never had: it goes.
  writeFile("e.dat", kBefore, 0640);
  ASSERT_TRUE(shell("setfacl -d -m u:65534:rw ."));
  r = run({"e.dat", "purge"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(attribute("e.dat", "system.posix_acl_access"), std::nullopt);
  ASSERT_EQ(::stat(path("e.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST_F(Permissions, AttributeThatCantBeKeptStopsTheSwap) {
  if (!canRunAsAnyone()) GTEST_SKIP() << "needs root to give the file an attribute users can't set";
  writeFile("d.dat", kBefore);
  if (::setxattr(path("d.dat").c_str(), "security.didurivu", "1", 1, 0) != 0) {
    std::printf("skipped: this file system has no security attributes\n");
    GTEST_SKIP();
  }
  ASSERT_EQ(::chown(path("d.dat").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
  RunResult r = run({"d.dat", "purge"}, {.unprivileged = true});
  EXPECT_EQ(r.out, kBanner + headerReport(99, 100, 2, 4302, 4302) +
                       "..\n\nerror giving the purge output file the dupe file's access list and "
                       "attributes\n" +
                       removalLine("d.new"));
  EXPECT_REASONS(r, {{"d.NEW", "Operation not permitted"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", kBefore}});
}

// On POSIX only '/' separates directories; the new names keep the DOS rule.
TEST_F(Permissions, DosSeparatorsInAPosixNameArePartOfTheName) {
  if (!posixBuild()) GTEST_SKIP() << "on Windows these are real separators";
  for (const std::string stem : {"orv\\dupes", "a:dupes"}) {
    SCOPED_TRACE(stem);
    for (const std::string& name : files()) ::unlink(path(name).c_str());
    writeFile(stem + ".dat", kBefore);
    RunResult r = run({stem + ".dat", "purge"});
    EXPECT_EQ(r.out, purgeTally() + renamingLines(stem + ".dat", stem + ".bak", stem + ".new") +
                         finalReport(false, 4202, 4202, 4202));
    EXPECT_EQ(r.status, 0);
    expectDirectory({{stem + ".dat", kAfter}, {stem + ".BAK", kBefore}});
  }
}

}  // namespace
}  // namespace didurivu::testing
