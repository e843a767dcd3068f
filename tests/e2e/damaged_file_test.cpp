/*
 * Runs the program on dupe files whose header, size or records are damaged, and pins down what it
 * prints, its exit status and what it leaves on disk. A layout goes through buildDupe to bytes,
 * writeFile puts them in the test's directory, and run returns the output and status to compare.
 * Damage to the header or an excessive size must end in a refusal, while a file that merely stops
 * partway through its records is recovered by lowering the header's area count. The recovery tests
 * then make that header rewrite fail and check which bytes reached the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

class DamagedFile : public E2eTest {};

// The file is written once per case, ahead of the three commands, so a command that altered it
// would also spoil the run of the next one. The damage is therefore expected to be refused by the
// read-only `list` just as by the two commands that write.
TEST_F(DamagedFile, HeaderBeyondTheFormatsLimitsIsRefusedBeforeAnyRecordIsRead) {
  struct Case {
    DupeLayout layout;
    std::optional<HeaderShown> header;  // none: refused right after the banner
    std::string message;
  };
  // The last two numbers of a HeaderShown are the size the header implies and the size found.
  // Implied is 4102 + record size * area count: 2049 areas of 100 bytes give 209002, while the one
  // record really there makes 4202. The limits are probed right at their edges: 4101 of 4102
  // header bytes, 2049 areas against 2048, and a record size of 61 against 62.
  const Case cases[] = {
      // No database to write to: a repair would grow it into a header.
      {{.areas = {}, .cutTo = 0},
       std::nullopt,
       "\ndupe file (d.dat) is shorter than its header (0 of 4102 bytes). damaged header, no "
       "action.\n"},
      {{.areaCount = 1, .areas = {}, .cutTo = 6},
       std::nullopt,
       "\ndupe file (d.dat) is shorter than its header (6 of 4102 bytes). damaged header, no "
       "action.\n"},
      {{.areas = {{"COMM"}}, .cutTo = 4101},
       std::nullopt,
       "\ndupe file (d.dat) is shorter than its header (4101 of 4102 bytes). damaged header, no "
       "action.\n"},
      {{.areaCount = 2049, .areas = {{"COMM"}}},
       HeaderShown{99, 100, 2049, 209002, 4202},
       "\narea count 2049 is above the maximum of 2048. damaged header, no action.\n"},
      {{.areaCount = 65535, .areas = {}},
       HeaderShown{99, 100, 65535, 6557602, 4102},
       "\narea count 65535 is above the maximum of 2048. damaged header, no action.\n"},
      {{.recordSize = 61, .areas = {{"COMM"}}},
       HeaderShown{99, 61, 1, 4163, 4163},
       "\narea record size 61 is below the minimum of 62. damaged header, no action.\n"},
      {{.recordSize = 1, .areaCount = 3, .areas = {}},
       HeaderShown{99, 1, 3, 4105, 4102},
       "\narea record size 1 is below the minimum of 62. damaged header, no action.\n"},
      // Not a file that happens to end before its records: truncate would cut
      // them all, a purge swap in an empty database.
      {{.recordSize = 0, .areaCount = 2, .areas = {}, .surplus = 300},
       HeaderShown{99, 0, 2, 4102, 4402},
       "\narea record size 0 is below the minimum of 62. damaged header, no action.\n"},
  };
  for (const Case& c : cases) {
    const std::string dupe = buildDupe(c.layout);
    writeFile("d.dat", dupe);
    for (const char* word : {"list", "purge", "truncate"}) {
      RunResult r = run({"d.dat", word});
      // Without a header report the message must follow the banner directly, so a run that printed
      // header values from a file too short to hold them fails here.
      EXPECT_REFUSED(r, kBanner + (c.header ? headerReport(*c.header) : "") + c.message,
                     {{"d.dat", dupe}})
          << word;
    }
  }
}

// Only those 50 bytes name it to delete, too (purge_test.cpp's table of deletes).
TEST_F(DamagedFile, AreaNameWithoutNulIsBoundedAt50Bytes) {
  // The name fills all 50 bytes and leaves no room for a NUL; the listing must stop before "TAIL"
  // and still show the next record, KEEP, intact.
  const std::string full(50, 'X');
  writeFile("d.dat", buildDupe({.areas = {{full + "TAIL", 5, 3}, {"KEEP", 7, 1}}}));
  RunResult r = run({"d.dat", "list"});
  EXPECT_EQ(r.out, std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302) +
                       "   0 0101 XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX #recs:5     "
                       "next:3    \n"
                       "   1 0102 KEEP                                          #recs:7     "
                       "next:1    \n" +
                       finalReport(true, 4302, 4302, 4302));
  EXPECT_EQ(r.status, 0);
}

TEST_F(DamagedFile, FileOf4GiBOrMoreIsNotMistakenForAShortOne) {
  // 4294967296 + 4202 = 4294971498, the figure in the expected message. The low 32 bits, 4202, are
  // exactly a header plus one 100-byte record, which is what the one-area file written below
  // claims, so a size held in 32 bits would look undamaged.
  const std::uint64_t size = (std::uint64_t{1} << 32) + 4202;  // wraps to a valid-looking 4202
  writeFile("big.dat", buildDupe({.areas = {{"COMM"}}}));
  int fd = ::open(path("big.dat").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Growing the file this way writes no data, so it takes up next to no disk space where sparse
  // files are supported. The result is kept until after the close, so that skipping doesn't leak
  // the descriptor.
  bool sparse = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "this file system can't hold a sparse 4 GiB file";
  for (const char* word : {"list", "truncate", "purge"}) {
    RunResult r = run({"big.dat", word});
    EXPECT_EQ(r.out, std::string(kBanner) +
                         "file (big.dat) is 4294971498 bytes, too large for a dupe file. "
                         "no action.\n");
    EXPECT_EQ(r.status, 1);
  }
  // Comparing the size avoids reading 4 GiB back. One check after the loop covers all three
  // commands, as does the one for leftover files such as a purge output.
  struct stat info;
  ASSERT_EQ(::stat(path("big.dat").c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), size);
  EXPECT_EQ(files(), (std::set<std::string>{"big.dat"}));
}

// A header rewrite that fails ends the run with status 1; in a purge run the
// purge output goes too.
struct RecoveryWriteFailure {
  // Doubles as the suffix of the generated test's name, so it must be unique in the table and made
  // of characters GoogleTest accepts there.
  const char* name;
  std::vector<std::string> words;
  RunOptions options;
  bool shim;
  // What is printed after the error line: empty for `truncate`, which has no second file, and the
  // removal of d.new for `purge`.
  std::string removal;
  bool rewritten;          // the header reached the file before its sync or close failed
  bool underWine = false;  // the failing call is the program's own there, not Wine's server's
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// a dump of the struct's raw bytes.
void PrintTo(const RecoveryWriteFailure& c, std::ostream* os) { *os << c.name; }

class RecoveryRewrite : public E2eTest,
                        public ::testing::WithParamInterface<RecoveryWriteFailure> {};

TEST_P(RecoveryRewrite, FailureIsNeverSuccess) {
  const RecoveryWriteFailure& c = GetParam();
  if (c.shim) {
    SKIP_UNLESS_FAULTS_REACH(c.underWine);
  }
  // The header claims three records (4102 + 300 = 4402 bytes), but the file ends 50 bytes into the
  // third, at 4352. Recovery thus keeps two, which end at 4302.
  const std::string dupe =
      buildDupe({.areaCount = 3, .areas = {{"A"}, {"B"}, {"C"}}, .cutTo = 4102 + 250});
  writeFile("d.dat", dupe);
  std::vector<std::string> args{"d.dat"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  RunResult r = run(args, c.options);
  EXPECT_EQ(r.out, kBanner + headerReport(99, 100, 3, 4402, 4352) + ".." + recoveryLines(2, 4302) +
                       "\nerror rewriting updated header record\n" + c.removal);
  // The same reason is expected whichever call was made to fail.
  EXPECT_REASONS(r, {{"d.dat", "Input/output error"}});
  EXPECT_EQ(r.status, 1);
  // Even when the new header arrived, only its count differs, 2 instead of 3. The 50 bytes of the
  // torn third record are still there, as the file must not be shortened once the rewrite has
  // failed.
  EXPECT_BYTES(
      readFile("d.dat"),
      c.rewritten ? buildDupe({.areaCount = 2, .areas = {{"A"}, {"B"}, {"C"}}, .cutTo = 4102 + 250})
                  : dupe);
  EXPECT_EQ(files(), (std::set<std::string>{"d.dat"}));
}

// A failing pwrite leaves the old header in place, whereas fsync and close fail after the bytes
// were written, hence their `rewritten` of true.
INSTANTIATE_TEST_SUITE_P(
    Table, RecoveryRewrite,
    ::testing::Values(RecoveryWriteFailure{"Write",
                                           {"truncate"},
                                           {.faults = {{"DIDURIVU_FAIL", "pwrite"},
                                                       {"DIDURIVU_FAIL_ON", "d.dat"}}},
                                           true,
                                           "",
                                           false},
                      RecoveryWriteFailure{
                          "WriteInAPurge",
                          {"purge"},
                          {.faults = {{"DIDURIVU_FAIL", "pwrite"}, {"DIDURIVU_FAIL_ON", "d.dat"}}},
                          true,
                          removalLine("d.new"),
                          false},
                      RecoveryWriteFailure{
                          "Sync",
                          {"truncate"},
                          {.faults = {{"DIDURIVU_FAIL", "fsync"}, {"DIDURIVU_FAIL_ON", "d.dat"}}},
                          true,
                          "",
                          true,
                          true},
                      RecoveryWriteFailure{
                          "Close",
                          {"purge"},
                          {.faults = {{"DIDURIVU_FAIL", "close"}, {"DIDURIVU_FAIL_ON", "d.dat"}}},
                          true,
                          removalLine("d.new"),
                          true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(DamagedFile, HeaderRewriteBeyondAFileSizeLimitFails) {
  if (!fileSizeLimitsApply()) GTEST_SKIP() << kNoFileSizeLimit;
  const std::vector<Area> areas = {{"A"}, {"B"}, {"C"}};
  writeFile("d.dat", buildDupe({.areaCount = 3, .areas = areas, .cutTo = 4102 + 250}));
  // The limit holds for the run alone, so writeFile above can still create all 4352 bytes. A
  // rewrite of the 4102-byte header can't get past byte 100, which makes this a partial write
  // without any injected fault.
  RunResult r = run({"d.dat", "truncate"}, {.fileSizeLimit = 100});
  EXPECT_EQ(r.out, kBanner + headerReport(99, 100, 3, 4402, 4352) + ".." + recoveryLines(2, 4302) +
                       "\nerror rewriting updated header record\n");
  EXPECT_REASONS(r, {{"d.dat", "File too large"}});
  EXPECT_EQ(r.status, 1);
  // What reached the file before the limit is the corrected count, and nothing else.
  EXPECT_BYTES(readFile("d.dat"), buildDupe({.areaCount = 2, .areas = areas, .cutTo = 4102 + 250}));
}

}  // namespace
}  // namespace didurivu::testing
