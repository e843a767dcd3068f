#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

const std::string kSwapLines = renamingLines("d.dat", "d.bak", "d.new");

// An area as it lands in the purge output: copied from `index`, with its tag
// (an area built as copied from elsewhere keeps that one's).
Area keptAs(Area area, std::size_t index) {
  if (!area.from) area.from = index;
  return area;
}

class Purge : public E2eTest {
 protected:
  // Runs didurivu on d.dat holding `before` with `words`.
  RunResult purge(const std::string& before, const std::vector<std::string>& words,
                  const RunOptions& options = {}) {
    writeFile("d.dat", before);
    std::vector<std::string> args{"d.dat"};
    args.insert(args.end(), words.begin(), words.end());
    return run(args, options);
  }
  std::string start(unsigned count, unsigned long size) {
    return std::string(kBanner) + headerReport(99, 100, count, size, size);
  }
};

TEST_F(Purge, KeepRuleDropsEmptyNamelessAndUntaggedRecords) {
  const std::vector<Area> areas = {
      {"KEEP", 5, 3},            // kept
      {"NEXT0", 5, 0, 1},        // next 0 but word 60 set: kept
      {"BOTH0", 5, 0, 0},        // dropped
      {"RECS0", 0, 3, 1},        // dropped whatever the rest holds
      {"", 5, 3},                // blank name: dropped
      {" SPACED", 5, 3},         // space-led name: dropped
      {"UNTAGGED", 5, 3, 0, 0},  // tag 0: dropped
      {"LAST", -1, -1},          // kept
  };
  const std::string before = buildDupe({.areas = areas});
  RunResult r = purge(before, {"purge", "list"});
  EXPECT_EQ(r.out,
            start(8, 4902) +
                "         0 0101 KEEP                                #recs:5     next:3    \n"
                "         1 0102 NEXT0                               #recs:5     next:0    \n"
                "purge    2 0103 BOTH0                               #recs:5     next:0    \n"
                "purge    3 0104 RECS0                               #recs:0     next:3    \n"
                "purge    4 0105                                     #recs:5     next:3    \n"
                "purge    5 0106  SPACED                             #recs:5     next:3    \n"
                "purge    6 0000 UNTAGGED                            #recs:5     next:3    \n"
                "         7 0108 LAST                                #recs:-1    next:-1   \n"
                "\n5 records purged. 3 records kept.\n" +
                kSwapLines + finalReport(true, 4402, 4402, 4402));
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(
      readFile("d.dat"),
      buildDupe({.areas = {keptAs(areas[0], 0), keptAs(areas[1], 1), keptAs(areas[7], 7)}}));
  EXPECT_BYTES(readFile("d.BAK"), before);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat", "d.BAK"}));
}

// A purge with delete: each word as given marks every area whose bytes it
// equals, ASCII letters in any case, once for each time it is given, and the
// marked areas are purged. On Windows the words arrive as Unicode, which can't
// carry code page 437's bytes: there a word also names the area whose name,
// read as code page 437, is its text (0x8E is the DOS code page's Ä); Linux
// compares bytes alone. A word that names no area purges as before, and says so
// on standard error once the report is out, once for each word as given; the
// document lists them as it lists the areas' names, a dry run's too.
struct Delete {
  const char* name;
  std::vector<Area> areas;
  std::vector<std::string> words;  // after the file name: delete and its names, list before it
  struct Outcome {
    std::string scan;                    // between the header report and the tally
    std::vector<std::size_t> kept;       // the areas the purge keeps
    std::vector<std::string> unmatched;  // the words told on standard error
    const char* json = nullptr;          // the document's purge.unmatched, where a name isn't plain
  };
  Outcome posix;
  std::optional<Outcome> windows;  // where the Windows program's differs
};

void PrintTo(const Delete& c, std::ostream* os) { *os << c.name; }

class PurgeDelete : public E2eTest, public ::testing::WithParamInterface<Delete> {};

TEST_P(PurgeDelete, MarksTheNamedAreasAndTellsTheWordsThatNameNone) {
  const Delete& c = GetParam();
  const Delete::Outcome& expected = windowsBuild() && c.windows ? *c.windows : c.posix;
  const std::string before = buildDupe({.areas = c.areas});
  std::vector<std::string> words{"d.dat"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  std::string warnings;
  nlohmann::json unmatched = nlohmann::json::array();
  for (const std::string& word : expected.unmatched) {
    warnings += "didurivu: d.dat: no area is named (" + word + ")\n";
    unmatched.push_back({{"name", word}});
  }
  if (expected.json != nullptr) unmatched = nlohmann::json::parse(expected.json);

  // A dry run checks the words first, in the document too.
  writeFile("d.dat", before);
  std::vector<std::string> dry = words;
  dry.insert(dry.begin(), {"-n", "--json"});
  RunResult r = run(dry);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, warnings);
  const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << r.out;
  EXPECT_EQ(doc["purge"]["unmatched"], unmatched);
  EXPECT_BYTES(readFile("d.dat"), before);

  r = run(words);
  std::vector<Area> kept;
  for (std::size_t index : expected.kept) kept.push_back(keptAs(c.areas[index], index));
  const auto count = static_cast<unsigned>(c.areas.size());
  const unsigned long size = 4102 + 100 * count, after = 4102 + 100 * kept.size();
  const bool list = std::find(c.words.begin(), c.words.end(), "list") != c.words.end();
  EXPECT_EQ(r.out, std::string(kBanner) + headerReport(99, 100, count, size, size) + expected.scan +
                       "\n" + std::to_string(count - kept.size()) + " records purged. " +
                       std::to_string(kept.size()) + " records kept.\n" + kSwapLines +
                       finalReport(list, after, after, after));
  EXPECT_EQ(r.err, warnings);
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", buildDupe({.areas = kept})}, {"d.BAK", before}});
}

const std::vector<Area> kThree = {{"COMM"},
                                  {"TECH"},
                                  {"\x8e"
                                   "REA"}};

// The 70 words of EveryNameCounts, all but area63 and area64 naming no area.
std::vector<std::string> seventyNames() {
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("area" + std::to_string(i));
  return names;
}

std::vector<std::string> withWords(std::vector<std::string> words,
                                   const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

std::vector<std::string> without(std::vector<std::string> words,
                                 const std::vector<std::string>& gone) {
  for (const std::string& word : gone) words.erase(std::find(words.begin(), words.end(), word));
  return words;
}

const std::string k50(50, 'X');

INSTANTIATE_TEST_SUITE_P(
    Table, PurgeDelete,
    ::testing::Values(
        Delete{"NamedAreasIgnoringCaseListed",
               {{"COMM", 5, 3}, {"TECH", 7, 1}, {"Sysop", 2, 2}},
               {"list", "delete", "comm", "SYSOP", "sysop", "nosuch"},
               {"Marking record 0 [COMM] for deletion.\n"
                "purge    0 0000 COMM                                #recs:5     next:3    \n"
                "         1 0102 TECH                                #recs:7     next:1    \n"
                "Marking record 2 [Sysop] for deletion.\n"
                "Marking record 2 [Sysop] for deletion.\n"
                "purge    2 0000 Sysop                               #recs:2     next:2    \n",
                {1},
                {"nosuch"}}},
        // Without list the marking lines stand between the dots.
        Delete{"MarkingLinesBetweenTheDots",
               {{"AREA"}, {"AREA"}, {"COMM"}, {"AREA"}, {"AREA"}},
               {"delete", "comm"},
               {"..Marking record 2 [COMM] for deletion.\n...\n", {0, 1, 3, 4}, {}}},
        Delete{"AllNamed",
               kThree,
               {"delete", "comm", "TECH"},
               {"Marking record 0 [COMM] for deletion.\n"
                ".Marking record 1 [TECH] for deletion.\n..\n",
                {2},
                {}}},
        Delete{"OneUnmatched",
               kThree,
               {"delete", "comm", "tehc"},
               {"Marking record 0 [COMM] for deletion.\n...\n", {1, 2}, {"tehc"}}},
        Delete{"AllUnmatched",
               kThree,
               {"delete", "tehc", "Cmom"},
               {"...\n", {0, 1, 2}, {"tehc", "Cmom"}}},
        // Each word as given: the unmatched one twice, the matched one marks twice.
        Delete{"GivenTwice",
               kThree,
               {"delete", "tehc", "comm", "tehc", "COMM"},
               {"Marking record 0 [COMM] for deletion.\n"
                "Marking record 0 [COMM] for deletion.\n...\n",
                {1, 2},
                {"tehc", "tehc"}}},
        Delete{"DosCodePageOnWindowsOnly",
               kThree,
               {"delete", "\xc3\x84rea"},
               {"...\n",
                {0, 1, 2},
                {"\xc3\x84rea"},
                R"([{"name":"\u00c4rea","name_hex":"c384726561"}])"},
               Delete::Outcome{"..Marking record 2 [\x8e"
                               "REA] for deletion.\n.\n",
                               {0, 1},
                               {}}},
        Delete{"BytesBeyondAsciiAndOnWindowsTheDosCodePage",
               {{"\x8e"
                 "REA"},
                {"\xc3\x9c"
                 "BER"},
                {"KEEP"}},
               {"delete", "\xc3\x84rea",
                "\xc3\x9c"
                "ber"},
               {".Marking record 1 [\xc3\x9c"
                "BER] for deletion.\n..\n",
                {0, 2},
                {"\xc3\x84rea"},
                R"([{"name":"\u00c4rea","name_hex":"c384726561"}])"},
               Delete::Outcome{"Marking record 0 [\x8e"
                               "REA] for deletion.\n.Marking record 1 [\xc3\x9c"
                               "BER] for deletion.\n..\n",
                               {2},
                               {}}},
        // The 65th name and those after it count as much as the first; after
        // delete, truncate and -N are names like any other.
        Delete{"EveryNameCountsAndOptionWordsAreNames",
               {{"AREA63"}, {"AREA64"}, {"TRUNCATE"}, {"KEEP"}, {"-n"}},
               withWords(withWords({"delete"}, seventyNames()), {"truncate", "-N"}),
               {"Marking record 0 [AREA63] for deletion.\n"
                ".Marking record 1 [AREA64] for deletion.\n"
                ".Marking record 2 [TRUNCATE] for deletion.\n"
                "..Marking record 4 [-n] for deletion.\n"
                ".\n",
                {3},
                without(seventyNames(), {"area63", "area64"})}},
        // "delete x truncate" deletes the area TRUNCATE; it does not turn truncation on.
        Delete{"TruncateAfterDeleteIsAName",
               {keptAs({"AREA64"}, 1), keptAs({"TRUNCATE"}, 2), keptAs({"KEEP"}, 3)},
               {"delete", "x", "truncate"},
               {".Marking record 1 [TRUNCATE] for deletion.\n..\n", {0, 2}, {"x"}}},
        // An area name without a NUL is its first 50 bytes, and only those name it.
        Delete{"NameBoundedAt50Bytes",
               {{k50 + "TAIL", 5, 3}, {"KEEP", 7, 1}},
               {"delete", k50 + "X", k50},
               {"Marking record 0 [" + k50 + "] for deletion.\n..\n", {1}, {k50 + "X"}}}),
    [](const auto& param) { return std::string(param.param.name); });

// Before the scan is over, what a word names is not known: a run that fails
// there tells no word.
TEST_F(Purge, WordsAreToldOnlyOnceTheScanIsOver) {
  RunResult r = purge(buildDupe({.areaCount = 2049, .areas = {{"COMM"}}}), {"delete", "tehc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");

  if (!fileSizeLimitsApply()) GTEST_SKIP() << kNoFileSizeLimit;
  // A megabyte of records fills the output's buffer in the scan, which fails there.
  const std::vector<Area> areas(60, Area{"AREA"});
  r = purge(buildDupe({.recordSize = 40000, .areas = areas}), {"delete", "tehc"},
            {.fileSizeLimit = 1536 * 1024});
  EXPECT_EQ(r.status, 1);
  EXPECT_REASONS(r, {{"d.NEW", "File too large"}});
}

TEST_F(Purge, EverythingDroppedLeavesTheHeaderAlone) {
  const std::string before = buildDupe({.areas = {{"A", 0, 0}, {"B", 0, 0}}});
  writeFile("d.BAK", "an old backup");
  RunResult r = purge(before, {"purge"});
  EXPECT_EQ(r.out, start(2, 4302) + "..\n" + "\n2 records purged. 0 records kept.\n" + kSwapLines +
                       finalReport(false, 4102, 4102, 4102));
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), buildHeader(99, 100, 0, {}));
  EXPECT_BYTES(readFile("d.BAK"), before);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat", "d.BAK"}));
}

TEST_F(Purge, NothingDroppedStillSwapsTheFiles) {
  const std::string before = buildDupe({.areas = {{"A"}, {"B"}}});
  struct stat old;
  writeFile("d.dat", before);
  ASSERT_EQ(::stat(path("d.dat").c_str(), &old), 0);
  RunResult r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, start(2, 4302) + "..\n" + "\n0 records purged. 2 records kept.\n" + kSwapLines +
                       finalReport(false, 4302, 4302, 4302));
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), before);
  EXPECT_BYTES(readFile("d.BAK"), before);
  struct stat backup, fresh;
  ASSERT_EQ(::stat(path("d.BAK").c_str(), &backup), 0);
  ASSERT_EQ(::stat(path("d.dat").c_str(), &fresh), 0);
  EXPECT_EQ(backup.st_ino, old.st_ino);  // the backup is the old file itself
  EXPECT_NE(fresh.st_ino, old.st_ino);
  EXPECT_EQ(backup.st_nlink, 1u);
}

// A NAME.BAK that is a second name of the dupe file is no backup: the old file
// becomes the backup all the same, and the new backup's own name, which the
// rename onto that same file leaves, is removed.
TEST_F(Purge, BackupThatIsASecondNameOfTheFileIsNoBackup) {
  writeFile("d.dat", purgeBefore());
  ASSERT_EQ(::link(path("d.dat").c_str(), path("d.BAK").c_str()), 0);
  struct stat old;
  ASSERT_EQ(::stat(path("d.dat").c_str(), &old), 0);
  RunResult r = run({"d.dat", "purge"});
  EXPECT_EQ(r.out, purgeReport());
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", purgeAfter()}, {"d.BAK", purgeBefore()}});
  struct stat backup;
  ASSERT_EQ(::stat(path("d.BAK").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_ino, old.st_ino);
  EXPECT_EQ(backup.st_nlink, 1u);
}

// A name of 248 to 255 bytes leaves no room for NAME.DAT.BAK.NEW, though
// NAME.BAK and NAME.NEW fit: the backup's temporary name is cut short, and
// nothing is left beside the file. A name that can't hold NAME.BAK itself is
// refused before the scan, a dry run too.
TEST_F(Purge, LongNamesArePurgedWhereTheirBackupsFit) {
  for (std::size_t length : {248u, 255u}) {
    SCOPED_TRACE(length);
    for (const std::string& name : files()) ::unlink(path(name).c_str());
    const std::string base(length - 4, 'D');
    writeFile(base + ".DAT", purgeBefore());
    RunResult r = run({base + ".DAT", "purge"});
    const std::string shown(length - 4, 'd');
    EXPECT_EQ(r.out, purgeTally() + renamingLines(shown + ".dat", shown + ".bak", shown + ".new") +
                         finalReport(false, 4202, 4202, 4202));
    EXPECT_EQ(r.status, 0);
    expectDirectory({{base + ".DAT", purgeAfter()}, {base + ".BAK", purgeBefore()}});
  }
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"purge"}, {"-n", "purge"}, {"delete", "b"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    for (const std::string& name : files()) ::unlink(path(name).c_str());
    const std::string leaf(252, 'D');  // and no extension: NAME.BAK is 256 bytes
    writeFile(leaf, purgeBefore());
    std::vector<std::string> args = words;
    args.insert(args.begin() + (words[0] == "-n" ? 1 : 0), leaf);
    RunResult r = run(args);
    EXPECT_REFUSED(r,
                   purgeStart() + "can't purge file (" + leaf +
                       "): its name leaves no room for the backup's name.\n",
                   {{leaf, purgeBefore()}});
  }
}

// A run killed once it has made its backup's short name leaves a second name
// of the dupe file there; the next run finds it by the same name: a purge
// takes it over, a truncation removes it before it cuts the file.
TEST_F(Purge, ADeadRunsShortNameIsFoundByTheNext) {
  SKIP_WITHOUT_FAULT_SHIM();
  const std::string surplus = buildDupe({.areas = {{"A", 0, 0}, {"B"}}, .surplus = 37});
  for (std::size_t length : {248u, 255u}) {
    for (const char* next : {"purge", "truncate"}) {
      SCOPED_TRACE(std::to_string(length) + " " + next);
      for (const std::string& name : files()) ::unlink(path(name).c_str());
      const std::string base(length - 4, 'D');
      const std::string dupe = base + ".DAT";
      writeFile(dupe, surplus);
      const std::vector<std::string> words = {dupe, "purge"};
      // Held at the output's rename, when the backup's short name is made.
      Child child = E2eTest::start(words, {.faults = pauseBefore("rename", ".NEW")});
      ASSERT_TRUE(waitUntilPaused(child));
      ::kill(child.pid, SIGKILL);
      EXPECT_EQ(finish(child, words).status, 128 + SIGKILL);
      std::set<std::string> left = files();
      EXPECT_EQ(left.size(), 3u);
      const auto shortName = std::find_if(left.begin(), left.end(), [](const std::string& name) {
        return name.find('~') != std::string::npos;
      });
      ASSERT_NE(shortName, left.end()) << "no short name was made";
      EXPECT_LE(shortName->size(), 255u);
      EXPECT_EQ(shortName->substr(shortName->size() - 8), ".BAK.NEW");

      RunResult r = run({dupe, next});
      EXPECT_EQ(r.status, 0) << r.out;
      if (std::string(next) == "purge") {
        expectDirectory({{dupe, purgeAfter()}, {base + ".BAK", surplus}});
      } else {
        expectDirectory(
            {{dupe, surplus.substr(0, 4302)}, {base + ".NEW", readFile(base + ".NEW")}});
      }
    }
  }
}

TEST_F(Purge, NamesKeepTheirDirectoryAndOnlyMessagesAreLowerCased) {
  const std::string before = purgeBefore();
  const std::string after = buildDupe({.areas = {keptAs({"B"}, 1)}});
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  writeFile("DIDURIVU.DAT", before);
  RunResult r = run({"DIDURIVU.DAT", "purge"});
  EXPECT_EQ(r.out, start(2, 4302) + "..\n\n1 records purged. 1 records kept.\n" +
                       renamingLines("didurivu.dat", "didurivu.bak", "didurivu.new") +
                       finalReport(false, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files(), (std::set<std::string>{"DIDURIVU.DAT", "DIDURIVU.BAK", "sub"}));
  EXPECT_BYTES(readFile("DIDURIVU.BAK"), before);

  writeFile("sub/Dupes", before);
  r = run({"sub/Dupes", "purge"});
  EXPECT_EQ(r.out, start(2, 4302) + "..\n\n1 records purged. 1 records kept.\n" +
                       renamingLines("sub/dupes", "sub/dupes.bak", "sub/dupes.new") +
                       finalReport(false, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("sub/Dupes"), after);
  EXPECT_BYTES(readFile("sub/Dupes.BAK"), before);
}

TEST_F(Purge, NameLongerThanAnyDosPath) {
  const std::string before = purgeBefore();
  std::string sub = "Sub";
  for (int i = 0; i < 3; ++i) sub += "/" + std::string(100, static_cast<char>('a' + i));
  ASSERT_EQ(::system(("mkdir -p " + path(sub)).c_str()), 0);
  const std::string name = sub + "/Dupes";
  writeFile(name, before);
  // On Windows too, through the W functions, where the system takes names
  // beyond MAX_PATH (Wine, or long paths enabled).
  RunResult r = run({name, "purge"});
  const std::string lower = "sub" + name.substr(3, name.size() - 8) + "dupes";
  EXPECT_EQ(r.out, start(2, 4302) + "..\n\n1 records purged. 1 records kept.\n" +
                       renamingLines(lower, lower + ".bak", lower + ".new") +
                       finalReport(false, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile(name), buildDupe({.areas = {keptAs({"B"}, 1)}}));
  EXPECT_BYTES(readFile(name + ".BAK"), before);
}

// The rewrite corrects the count alone: the tags on disk are the file's, whatever
// this run has marked or dropped, so the backup is the old file with its count
// put right, and a purge that fails after the rewrite costs the file nothing.
TEST_F(Purge, RecoveryRewriteChangesOnlyTheCount) {
  const std::vector<Area> areas = {{"EMPTY", 0, 0}, {"KEEP"}, {"HALF"}};
  const std::string before = buildDupe({.areaCount = 3, .areas = areas, .cutTo = 4102 + 250});
  const std::string corrected = buildDupe({.areaCount = 2, .areas = areas, .cutTo = 4102 + 250});
  const std::string recovery =
      kBanner + headerReport(99, 100, 3, 4402, 4352) + ".." + recoveryLines(2, 4302) + "\n";
  RunResult r = purge(before, {"purge"});
  EXPECT_EQ(r.out, recovery + "\n1 records purged. 1 records kept.\n" + kSwapLines +
                       finalReport(false, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), buildDupe({.areas = {keptAs(areas[1], 1)}}));
  EXPECT_BYTES(readFile("d.BAK"), corrected);

  if (!fileSizeLimitsApply()) GTEST_SKIP() << kNoFileSizeLimit;
  ::unlink(path("d.BAK").c_str());
  r = purge(before, {"purge"}, {.fileSizeLimit = 4102 + 50});
  EXPECT_EQ(r.out, recovery + "\nerror writing non-purged record\n" + removalLine("d.new"));
  EXPECT_EQ(r.err, "didurivu: d.NEW: File too large\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), corrected);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat"}));
}

TEST_F(Purge, OutputTakesTheDupeFilesPermissionsAndOwner) {
  if (!posixBuild()) GTEST_SKIP() << "Windows files have no permission bits to carry over";
  const std::string before = purgeBefore();
  writeFile("d.dat", before, 0640);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path("d.dat").c_str(), 65534, 65534), 0);
  }
  RunResult r = run({"d.dat", "purge"});
  EXPECT_EQ(r.status, 0) << r.out;
  struct stat info;
  ASSERT_EQ(::stat(path("d.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }
}

TEST_F(Purge, DupeFileNamedLikeItsOwnOutputOrBackupIsRefused) {
  const std::string before = purgeBefore();
  for (const char* name : {"d.NEW", "d.new", "d.Bak", "D.BAK"}) {
    writeFile(name, before);
    RunResult r = run({name, "delete", "B"});
    EXPECT_REFUSED(r,
                   start(2, 4302) + "can't purge file (" + name +
                       "): a .NEW or .BAK file is its own purge output or backup.\n",
                   {{name, before}});
    ::unlink(path(name).c_str());
  }
}

TEST_F(Purge, OutputThatCantBeCreatedStopsTheRun) {
  const std::string before = purgeBefore();
  ASSERT_EQ(::mkdir(path("d.NEW").c_str(), 0755), 0);
  RunResult r = purge(before, {"purge"});
  EXPECT_EQ(r.out, start(2, 4302) + "can't open file (d.NEW)\n");
  EXPECT_REASONS(r, {{"d.NEW", "Is a directory"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(readFile("d.dat"), before);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat", "d.NEW"}));
}

// Each failing write ends the run with its message, removes the purge output and
// leaves the dupe file and the old backup as they were.
struct WriteFailure {
  const char* name;
  RunOptions options;
  std::string output;      // after the banner and header report
  std::string reason;      // for d.NEW
  bool underWine = false;  // the failing call is the program's own there, not Wine's server's
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class PurgeWriteFailure : public E2eTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(PurgeWriteFailure, LosesNothing) {
  const WriteFailure& c = GetParam();
  if (c.options.fileSizeLimit && !fileSizeLimitsApply()) GTEST_SKIP() << kNoFileSizeLimit;
  if (!c.options.faults.empty()) {
    SKIP_UNLESS_FAULTS_REACH(c.underWine);
  }
  const std::string before = buildDupe({.areas = {{"A"}, {"B", 0, 0}, {"C"}}});
  writeFile("d.dat", before);
  writeFile("d.BAK", kOldBackup);
  RunResult r = run({"d.dat", "purge"}, c.options);
  EXPECT_EQ(r.out, kBanner + headerReport(99, 100, 3, 4402, 4402) + c.output);
  EXPECT_REASONS(r, {{"d.NEW", c.reason}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", before}, {"d.BAK", kOldBackup}});
}

const std::string kRemoving = removalLine("d.new");
const std::string kFinished = "...\n\nerror ";

INSTANTIATE_TEST_SUITE_P(
    Table, PurgeWriteFailure,
    ::testing::Values(
        WriteFailure{"PlaceholderHeader",
                     {.fileSizeLimit = 1000},
                     "\nerror writing old header record before purge\n" + kRemoving,
                     "File too large"},
        WriteFailure{"LastRecords",
                     {.fileSizeLimit = 4102 + 150},
                     kFinished + "writing non-purged record\n" + kRemoving,
                     "File too large"},
        WriteFailure{"FinalHeader",
                     {.faults = {{"DIDURIVU_FAIL", "pwrite"}, {"DIDURIVU_FAIL_ON", ".NEW"}}},
                     kFinished + "rewriting updated header record after purge\n" + kRemoving,
                     "Input/output error"},
        WriteFailure{"Sync",
                     {.faults = {{"DIDURIVU_FAIL", "fsync"}, {"DIDURIVU_FAIL_ON", ".NEW"}}},
                     kFinished + "flushing purge output file to disk\n" + kRemoving,
                     "Input/output error",
                     true},
        WriteFailure{"Close",
                     {.faults = {{"DIDURIVU_FAIL", "close"}, {"DIDURIVU_FAIL_ON", ".NEW"}}},
                     kFinished + "flushing purge output file to disk\n" + kRemoving,
                     "Input/output error"}),
    [](const auto& param) { return std::string(param.param.name); });

// Kept records go out a megabyte at a time; the write that fails is reported at
// the record that filled the buffer.
TEST_F(Purge, RecordWriteFailureStopsTheScanWhereItShows) {
  if (!fileSizeLimitsApply()) GTEST_SKIP() << kNoFileSizeLimit;
  const std::vector<Area> areas(60, Area{"AREA"});
  const std::string before = buildDupe({.recordSize = 40000, .areas = areas});
  writeFile("d.BAK", kOldBackup);
  RunResult r = purge(before, {"purge"}, {.fileSizeLimit = 1536 * 1024});
  EXPECT_EQ(r.out, kBanner + headerReport(99, 40000, 60, 2404102, 2404102) + std::string(52, '.') +
                       "\nerror writing non-purged record\n" + removalLine("d.new"));
  EXPECT_REASONS(r, {{"d.NEW", "File too large"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", before}, {"d.BAK", kOldBackup}});
}

// Without hard links the backup is a copy: renaming the dupe file away would
// leave its name empty until the output took it.
TEST_F(Purge, WithoutHardLinksTheBackupIsACopy) {
  SKIP_WITHOUT_FAULT_SHIM();
  const std::string before = purgeBefore();
  writeFile("d.BAK", kOldBackup);
  writeFile("d.dat", before, 0640);
  // A restore with cp -p must hand the database back to its owner, not to root.
  const bool root = canRunAsAnyone();
  if (root) {
    ASSERT_EQ(::chown(path("d.dat").c_str(), kNobody, kNobody), 0);
  }
  RunResult r = run({"d.dat", "purge"},
                    {.faults = {{"DIDURIVU_FAIL", "link"}, {"DIDURIVU_FAIL_ERRNO", "1"}}});
  EXPECT_EQ(r.out, start(2, 4302) + "..\n\n1 records purged. 1 records kept.\n" + kSwapLines +
                       finalReport(false, 4202, 4202, 4202));
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(readFile("d.dat"), buildDupe({.areas = {keptAs({"B"}, 1)}}));
  EXPECT_BYTES(readFile("d.BAK"), before);
  struct stat backup;
  ASSERT_EQ(::stat(path("d.BAK").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(backup.st_uid, kNobody);
    EXPECT_EQ(backup.st_gid, kNobody);
  }
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat", "d.BAK"}));
}

}  // namespace
}  // namespace didurivu::testing
