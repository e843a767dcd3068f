// The mail processor's write at the last instant before each change: the run
// is held by the fault library right before the change, the writer opens the
// file meanwhile (and waits, where the run holds a lease), and once both have
// ended the record is in the dupe file, or the run said otherwise with status
// 1. The same cases on every file system a test can mount: with hard links the
// old file can go back under its name, without them it can't.
#ifndef DIDURIVU_TESTS_SUPPORT_LAST_INSTANT_H_
#define DIDURIVU_TESTS_SUPPORT_LAST_INSTANT_H_

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/mail_processor.h"

namespace didurivu::testing {

/// What a run ends with once the writer has written.
struct Ending {
  std::string report;  // after the banner
  int status;
  bool recordKept;                            // the writer's record is in the dupe file
  std::map<std::string, std::string> others;  // the other files, by name
  std::string written;  // the one of `others` that holds the writer's record, not compared
};

struct LastInstant {
  const char* name;
  DupeLayout layout;
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> pause;  // the call the run is held before
  std::set<std::string> atThePause;  // the files then, which tell one instant from another
  Ending withLinks;
  std::optional<Ending> withoutLinks;  // where it differs: the backup is a copy
};

inline void PrintTo(const LastInstant& c, std::ostream* os) { *os << c.name; }

inline const std::string kWritingInAnother =
    "dupe file (d.dat) is open for writing in another program. no action.\n";

/// The cases, for a file with two records (the first dropped by a purge) and an
/// old backup beside it.
inline std::vector<LastInstant> lastInstants() {
  const std::string swap =
      purgeTally().substr(std::string(kBanner).size()) + renamingLines("d.dat", "d.bak", "d.new");
  const std::map<std::string, std::string> oldBackup = {{"d.BAK", kOldBackup}};
  const Ending stopped{swap + kWritingInAnother + removalLine("d.new"), 1, true, oldBackup};
  const std::string listing =
      "   0 0101 A                                             #recs:1     next:1    \n"
      "   1 0102 B                                             #recs:1     next:1    \n";
  return {
      {"BeforeTheBackupIsMade",
       {.areas = {{"A", 0, 0}, {"B"}}},
       {"purge"},
       pauseBefore("link", "d.dat"),
       {"d.dat", "d.BAK", "d.NEW"},
       stopped},
      // The lease's last look, the check right before the rename (after the two
      // probes before the swap and the look before the backup).
      {"RightBeforeTheRename",
       {.areas = {{"A", 0, 0}, {"B"}}},
       {"purge"},
       pauseBefore("getlease", "d.dat", 4),
       {"d.dat", "d.BAK", "d.NEW", "d.dat.BAK.NEW"},
       stopped},
      {"AtTheRename",
       {.areas = {{"A", 0, 0}, {"B"}}},
       {"purge"},
       pauseBefore("rename", "d.NEW"),
       {"d.dat", "d.BAK", "d.NEW", "d.dat.BAK.NEW"},
       {swap +
            "\ndupe file (d.dat) was opened by another program during the swap. old dupe file put "
            "back.\n",
        1, true, oldBackup},
       Ending{swap + "\ndupe file (d.dat) was opened by another program as it was replaced. what "
                     "that program writes now goes to the old file, which no name holds.\n",
              1,
              false,
              {{"d.BAK", purgeBefore()}}}},
      {"BeforeTheTruncation",
       {.areas = {{"A"}, {"B"}}, .surplus = 37},
       {"truncate"},
       pauseBefore("ftruncate", "d.dat"),
       {"d.dat"},
       {headerReport(99, 100, 2, 4302, 4339) + "..\n" + finalReport(false, 4302, 4339, 4302) +
            "\nactual used file size (4302) and directory file size (4339) disagree!\n"
            "file (d.dat) truncated from 4339 to 4302\n",
        0,
        true,
        {}}},
      {"BeforeTheHeaderWrite",
       {.areaCount = 3, .areas = {{"A"}, {"B"}}},
       {"list"},
       pauseBefore("pwrite", "d.dat"),
       {"d.dat"},
       {headerReport(99, 100, 3, 4402, 4302) + listing + recoveryLines(2, 4302) +
            finalReport(true, 4302, 4302, 4302),
        0,
        true,
        {}}},
  };
}

/// The rename's instant, where also the rename after it fails (an I/O error of
/// the disk): with hard links the put-back, without them the backup's own.
inline LastInstant renameThenAFailure(bool hardLinks) {
  const std::string swap =
      purgeTally().substr(std::string(kBanner).size()) + renamingLines("d.dat", "d.bak", "d.new");
  LastInstant c{
      "AtTheRenameAndThenAFailure",
      {.areas = {{"A", 0, 0}, {"B"}}},
      {"purge"},
      pauseBefore("rename", "d.NEW"),
      {"d.dat", "d.BAK", "d.NEW", "d.dat.BAK.NEW"},
      {swap + "\ndupe file (d.dat) was opened by another program during the swap, and the "
              "old dupe file could not be put back. what that program writes goes to "
              "backup file (d.dat.BAK.NEW).\n",
       1,
       false,
       {{"d.BAK", kOldBackup}, {"d.dat.BAK.NEW", ""}},
       "d.dat.BAK.NEW"},
      Ending{swap + "\nerror renaming backup file (d.dat.BAK.NEW) to (d.BAK). the purged "
                    "copy is in place.\n"
                    "\ndupe file (d.dat) was opened by another program as it was "
                    "replaced. what that program writes now goes to the old file, which no "
                    "name holds.\n",
             1,
             false,
             {{"d.BAK", kOldBackup}, {"d.dat.BAK.NEW", purgeBefore()}},
             ""}};
  // The second rename that names the dupe file (the put-back, after the
  // output's), or the first to NAME.BAK (the backup's own).
  c.pause.insert(c.pause.end(), {{"DIDURIVU_FAIL", "rename"},
                                 {"DIDURIVU_FAIL_ON", hardLinks ? "d.dat" : "d.BAK"},
                                 {"DIDURIVU_FAIL_NTH", hardLinks ? "2" : "1"}});
  return c;
}

class LastInstantTest : public E2eTest {
 protected:
  /// Runs case `c` in the test directory, whose file system has hard links or not.
  void writeAtTheLastInstant(const LastInstant& c, bool hardLinks) {
    const Ending& end = hardLinks || !c.withoutLinks ? c.withLinks : *c.withoutLinks;
    writeFile("d.dat", buildDupe(c.layout));
    if (c.words[0] == "purge") writeFile("d.BAK", kOldBackup);
    std::vector<std::string> args{"d.dat"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Child child = start(args, {.faults = c.pause});
    ASSERT_TRUE(waitUntilPaused(child)) << "the run was not held there";
    EXPECT_EQ(files(), c.atThePause) << "held elsewhere";
    AppendingWriter writer(path("d.dat"));
    ASSERT_TRUE(writer.doneOrWaiting());
    const bool waits = leasesOn(path("d.dat")).breaking;
    resume(child);
    RunResult r = finish(child, args);
    const bool written = writer.finish();
    if (end.recordKept || !end.written.empty()) {
      EXPECT_TRUE(written) << "the writer's write failed: " << std::strerror(writer.error());
    } else {
      // The file the writer waited on was replaced and no name holds it: its
      // open may go on to nothing (FUSE removes a replaced file with its last
      // handle, the run's), as a real writer's would. Nothing else may fail.
      EXPECT_TRUE(written || writer.error() == ENOENT)
          << "the writer's write failed: " << std::strerror(writer.error());
    }
    EXPECT_TRUE(waits) << "the writer's open went on under the run";
    EXPECT_EQ(r.out, kBanner + end.report);
    EXPECT_EQ(r.status, end.status);
    const std::string dupe = readFile("d.dat");
    EXPECT_EQ(countsArea(dupe, kWrittenArea), end.recordKept) << "the writer's record";
    std::set<std::string> names = {"d.dat"};
    for (const auto& [name, bytes] : end.others) {
      names.insert(name);
      if (name == end.written) {
        EXPECT_TRUE(countsArea(readFile(name), kWrittenArea)) << name;
      } else {
        EXPECT_BYTES(readFile(name), bytes) << name;
      }
    }
    EXPECT_EQ(files(), names);
    // The promise itself: kept, or a status 1 that says otherwise.
    EXPECT_TRUE(countsArea(dupe, kWrittenArea) || r.status == 1);
  }
};

}  // namespace didurivu::testing

#endif  // DIDURIVU_TESTS_SUPPORT_LAST_INSTANT_H_
