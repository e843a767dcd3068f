// Calls that fail: reads, writes and syncs of the files, the swap's steps, a
// report that can't be written, standard descriptors missing. The dupe file is
// never lost, and a failure never passes for success.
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

class IoFailure : public NeighbourhoodTest {};

// Only the end of the file is a partial record; a read that fails is not.
struct ReadError {
  const char* name;
  DupeLayout layout;
  std::vector<std::string> words;
  int failingRead;     // counting the reads of d.dat from 1
  std::string output;  // after the banner
  bool underWine = true;
};

void PrintTo(const ReadError& c, std::ostream* os) { *os << c.name; }

class ReadErrors : public IoFailure, public ::testing::WithParamInterface<ReadError> {};

TEST_P(ReadErrors, EndTheRunAndWriteNothing) {
  const ReadError& c = GetParam();
  SKIP_UNLESS_FAULTS_REACH(c.underWine);
  const std::string before = buildDupe(c.layout);
  writeFile("d.dat", before);
  writeFile("d.BAK", kOldBackup);
  std::vector<std::string> args{"d.dat"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  RunResult r = run(args, {.faults = {{"DIDURIVU_FAIL", "read"},
                                      {"DIDURIVU_FAIL_ON", "d.dat"},
                                      {"DIDURIVU_FAIL_NTH", std::to_string(c.failingRead)}}});
  EXPECT_EQ(r.out, std::string(kBanner) + c.output);
  EXPECT_REASONS(r, {{"d.dat", "Input/output error"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", before}, {"d.BAK", kOldBackup}});
}

const std::string kReadError = "\nerror reading file (d.dat). no action.\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ReadErrors,
    ::testing::Values(ReadError{"Header", {.areas = {{"A"}, {"B"}}}, {"list"}, 1, kReadError},
                      // Reads go out a quarter of a megabyte at a time: the 3rd read of the
                      // file is its second buffer, after 6 records of 40000 bytes.
                      ReadError{"SecondBufferOfAPurge",
                                {.recordSize = 40000, .areas = std::vector<Area>(20, Area{"AREA"})},
                                {"purge"},
                                3,
                                headerReport(99, 40000, 20, 804102, 804102) + std::string(6, '.') +
                                    kReadError + kRemoving},
                      ReadError{"RecordsOfATruncation",
                                {.areas = {{"A"}, {"B"}}, .surplus = 37},
                                {"truncate"},
                                2,
                                headerReport(99, 100, 2, 4302, 4339) + kReadError}),
    [](const auto& param) { return std::string(param.param.name); });

// A swap that can't be completed leaves the old database under its name, or,
// once past the rename, keeps it, and says so.
struct SwapFailure {
  const char* name;
  std::vector<std::pair<std::string, std::string>> faults;  // "DIR" stands for the test directory
  std::string output;                                       // after the purge's summary line
  Reason reason;
  std::map<std::string, std::string> files;  // what the directory holds then; d.BAK a
                                             // directory where there are no faults
};

void PrintTo(const SwapFailure& c, std::ostream* os) { *os << c.name; }

class SwapFailures : public IoFailure, public ::testing::WithParamInterface<SwapFailure> {};

TEST_P(SwapFailures, LeaveTheOldDatabaseInPlace) {
  const SwapFailure& c = GetParam();
  RunOptions options;
  for (auto [key, value] : c.faults)
    options.faults.emplace_back(key, value == "DIR" ? dir_ : value);
  if (c.faults.empty()) {
    ASSERT_EQ(::mkdir(path("d.BAK").c_str(), 0755), 0);
  } else {
    SKIP_WITHOUT_FAULT_SHIM();
    writeFile("d.BAK", kOldBackup);
  }
  writeFile("d.dat", kBefore);
  RunResult r = run({"d.dat", "purge"}, options);
  EXPECT_EQ(r.out, kPurged + c.output);
  EXPECT_REASONS(r, {c.reason});
  EXPECT_EQ(r.status, 1);
  std::set<std::string> names;
  for (const auto& [name, bytes] : c.files) {
    names.insert(name);
    if (name != "d.BAK" || !c.faults.empty()) {
      EXPECT_BYTES(readFile(name), bytes) << name;
    }
  }
  EXPECT_EQ(files(), names);
  // The live file keeps no second name.
  if (posixBuild()) {
    struct stat info;
    ASSERT_EQ(::stat(path("d.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
  }
}

const std::string kNoBackup =
    "renaming d.dat to d.bak\n\nerror making backup file (d.BAK). dupe file left as it was.\n" +
    kRemoving;

INSTANTIATE_TEST_SUITE_P(
    Table, SwapFailures,
    ::testing::Values(
        // A backup that could never take its place stops the swap before it starts.
        SwapFailure{"BackupNameIsADirectory",
                    {},
                    kNoBackup,
                    {"d.BAK", "Is a directory"},
                    {{"d.dat", kBefore}, {"d.BAK", ""}}},
        // Until the rename, the old backup stays.
        SwapFailure{"LinkFails",
                    {{"DIDURIVU_FAIL", "link"}},
                    kNoBackup,
                    {"d.dat.BAK.NEW", "Input/output error"},
                    {{"d.dat", kBefore}, {"d.BAK", kOldBackup}}},
        SwapFailure{
            "BackupIsNotMadeDurable",
            {{"DIDURIVU_FAIL", "fsync"}, {"DIDURIVU_FAIL_ON", "DIR"}, {"DIDURIVU_FAIL_NTH", "1"}},
            kNoBackup,
            {".", "Input/output error"},
            {{"d.dat", kBefore}, {"d.BAK", kOldBackup}}},
        SwapFailure{"RenameFails",
                    {{"DIDURIVU_FAIL", "rename"}, {"DIDURIVU_FAIL_ON", "d.NEW"}},
                    kSwapLines +
                        "\nerror putting purge output file (d.NEW) in the dupe file's place. "
                        "dupe file left as it was.\n" +
                        kRemoving,
                    {"d.dat", "Input/output error"},
                    {{"d.dat", kBefore}, {"d.BAK", kOldBackup}}},
        // The old file goes back from its second name; the old backup was never touched.
        SwapFailure{
            "RenameIsNotMadeDurable",
            {{"DIDURIVU_FAIL", "fsync"}, {"DIDURIVU_FAIL_ON", "DIR"}, {"DIDURIVU_FAIL_NTH", "2"}},
            kSwapLines + "\nerror syncing the directory of (d.dat). old dupe file put back.\n",
            {".", "Input/output error"},
            {{"d.dat", kBefore}, {"d.BAK", kOldBackup}}},
        // Past the rename, the old database is kept under its second name, for the
        // next run to finish.
        SwapFailure{"BackupCantTakeTheOldOnesPlace",
                    {{"DIDURIVU_FAIL", "rename"}, {"DIDURIVU_FAIL_ON", "d.BAK"}},
                    kSwapLines +
                        "\nerror renaming backup file (d.dat.BAK.NEW) to (d.BAK). the purged "
                        "copy is in place.\n",
                    {"d.BAK", "Input/output error"},
                    {{"d.dat", kAfter}, {"d.BAK", kOldBackup}, {"d.dat.BAK.NEW", kBefore}}}),
    [](const auto& param) { return std::string(param.param.name); });

// A full log disk under cron: a run whose report can't be written stops before
// it changes a file, so that status 1 always means nothing was done but what
// the report says.
struct UnwrittenReport {
  const char* name;
  DupeLayout layout;
  std::vector<std::string> words;
};

void PrintTo(const UnwrittenReport& c, std::ostream* os) { *os << c.name; }

class UnwrittenReports : public IoFailure, public ::testing::WithParamInterface<UnwrittenReport> {};

TEST_P(UnwrittenReports, StopTheRunBeforeItChangesAFile) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const UnwrittenReport& c = GetParam();
  const std::string before = buildDupe(c.layout);
  writeFile("d.dat", before);
  writeFile("d.BAK", kOldBackup);
  std::vector<std::string> args{"d.dat"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  RunResult r = run(args, {.stdoutFile = "/dev/full"});
  EXPECT_REASONS(r, {{"standard output", "No space left on device"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", before}, {"d.BAK", kOldBackup}});
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnwrittenReports,
    ::testing::Values(
        UnwrittenReport{"List", {.areas = {{"A"}, {"B"}}}, {"list"}},
        UnwrittenReport{"Purge", {.areas = {{"A", 0, 0}, {"B"}}}, {"purge"}},
        UnwrittenReport{"HeaderRepair", {.areaCount = 3, .areas = {{"A"}, {"B"}}}, {"list"}},
        UnwrittenReport{"Truncation", {.areas = {{"A"}, {"B"}}, .surplus = 37}, {"truncate"}}),
    [](const auto& param) { return std::string(param.param.name); });

// A scheduled job that sends the report to the null device (`> NUL` on
// Windows, a character device but no console) gets its run all the same.
TEST_F(IoFailure, ReportToTheNullDeviceIsARun) {
  writeFile("d.dat", purgeBefore());
  RunResult r = run({"d.dat", "purge"}, {.stdoutFile = "/dev/null"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  expectDirectory({{"d.dat", purgeAfter()}, {"d.BAK", purgeBefore()}});
}

// Daemons and job runners may start a program without standard input or
// output: no file of the run may take their descriptors and get the report.
TEST_F(IoFailure, ClosedStandardDescriptorsNeverReceiveTheReport) {
  if (!posixBuild()) GTEST_SKIP() << "descriptors 0 to 2 are a POSIX convention";
  const std::string surplus = buildDupe({.areas = {{"A"}, {"B"}}, .surplus = 37});
  for (const std::vector<int>& closed : {std::vector<int>{0, 1}, std::vector<int>{0, 1, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    for (const char* name : {"d.dat", "d.BAK"}) ::unlink(path(name).c_str());
    writeFile("d.dat", surplus);
    RunResult r = run({"d.dat", "truncate"}, {.closed = closed});
    EXPECT_EQ(r.status, 0);
    expectDirectory({{"d.dat", buildDupe({.areas = {{"A"}, {"B"}}})}});

    writeFile("d.dat", kBefore);
    r = run({"d.dat", "purge"}, {.closed = closed});
    EXPECT_EQ(r.status, 0);
    expectDirectory({{"d.dat", kAfter}, {"d.BAK", kBefore}});
  }
}

}  // namespace
}  // namespace didurivu::testing
