// The JSON report (--json) as scripts meet it. Every end-to-end run also runs
// once more with --json and must agree with its text (support/json_twin.cpp);
// these are the cases that show what the document itself says.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/e2e.h"

namespace didurivu::testing {
namespace {

using Json = nlohmann::json;

std::string bytesOfHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

class JsonReport : public E2eTest {
 protected:
  Json document(const RunResult& r) {
    Json doc = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out;
    return doc;
  }
};

// Names are text in the document, and exactly their bytes beside it, so that a
// script can hand any of them back to delete.
TEST_F(JsonReport, NamesAreTextAndTheirExactBytesGoBackToDelete) {
  const std::vector<Area> areas = {{"QUO\"TE\\", 5, 3},
                                   {"ESC\x1B[2J", 5, 3},
                                   {"K\xC4SE", 5, 3},
                                   {"CAF\xC3\x89", 5, 3},
                                   {"CSI\xC2\x9B"
                                    "2J",
                                    5, 3}};
  const std::string before = buildDupe({.areas = areas});
  // Wine hands the Windows program its own code page's names, never raw bytes.
  const std::string file = posixBuild() ? "d\xE9.dat" : "d.dat";
  writeFile(file, before);
  RunResult r = run({"--json", file, "list"});
  EXPECT_EQ(r.status, 0);
  const Json doc = document(r);
  if (posixBuild()) {
    EXPECT_EQ(doc["file"], "d\xCE\x98.dat");  // 0xE9 is a theta in code page 437
    EXPECT_EQ(doc["file_hex"], "64e92e646174");
  }
  const Json& listed = doc["areas"];
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0]["name"], "QUO\"TE\\");
  EXPECT_FALSE(listed[0].contains("name_hex"));
  EXPECT_EQ(listed[1]["name"], "ESC\x1B[2J");
  EXPECT_EQ(listed[1]["name_hex"], "4553431b5b324a");
  EXPECT_EQ(listed[2]["name"], "K\xE2\x94\x80SE");
  EXPECT_EQ(listed[2]["name_hex"], "4bc45345");
  EXPECT_EQ(listed[3]["name"], "CAF\xC3\x89");
  EXPECT_EQ(listed[3]["name_hex"], "434146c389");
  EXPECT_EQ(listed[4]["name"],
            "CSI\xC2\x9B"
            "2J");
  // The raw text escapes what JSON must and nothing else.
  EXPECT_NE(r.out.find(R"("name":"QUO\"TE\\")"), std::string::npos);
  EXPECT_NE(r.out.find(R"("name":"ESC\u001b[2J")"), std::string::npos);
  // A C1 control (U+009B, the one-byte CSI) too, so that none reaches a terminal.
  EXPECT_NE(r.out.find(R"("name":"CSI\u009b2J")"), std::string::npos);

  // Wine also turns the arguments into its code page: there only ASCII bytes pass.
  std::vector<std::string> words = {"--json", file, "delete", bytesOfHex(listed[1]["name_hex"])};
  if (posixBuild()) words.push_back(bytesOfHex(listed[2]["name_hex"]));
  r = run(words);
  EXPECT_EQ(r.status, 0) << r.out;
  const Json deleted = document(r);
  EXPECT_EQ(deleted["areas"][1]["action"], "deleted");
  EXPECT_EQ(deleted["areas"][2]["action"], posixBuild() ? "deleted" : "kept");
  EXPECT_EQ(deleted["purge"]["purged"], posixBuild() ? 2 : 1);
}

TEST_F(JsonReport, DamagedHeaderIsADocumentThatSaysWhy) {
  const std::string dupe = buildDupe({.areaCount = 2049, .areas = {{"COMM"}}});
  writeFile("d.dat", dupe);
  RunResult r = run({"d.dat", "purge", "--json"});
  EXPECT_EQ(r.status, 1);
  const Json doc = document(r);
  EXPECT_EQ(doc["header"]["area_count"], 2049);
  // Nothing read, nothing done: the lists are there, empty, for jq '.areas[]'.
  EXPECT_EQ(doc["areas"], Json::array());
  EXPECT_EQ(doc["actions"], Json::array());
  EXPECT_FALSE(doc.contains("sizes"));
  EXPECT_EQ(doc["outcome"], (Json{{"status", 1},
                                  {"problem", "too_many_areas"},
                                  {"reason", nullptr},
                                  {"message",
                                   "area count 2049 is above the maximum of 2048. damaged "
                                   "header, no action."}}));
  expectDirectory({{"d.dat", dupe}});

  writeFile("short.dat", dupe.substr(0, 10));
  r = run({"--json", "short.dat", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(document(r)["outcome"]["message"],
            "dupe file (short.dat) is shorter than its header (10 of 4102 bytes). damaged "
            "header, no action.");
}

// --json anywhere before delete makes the document, behind a word refused too.
TEST_F(JsonReport, RefusalOfAnUnknownOptionIsADocument) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-x", "--json", "f.dat", "list"}, {"--json", "-x", "f.dat"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    RunResult r = run(words);
    EXPECT_EQ(r.status, 1);
    const Json doc = document(r);
    EXPECT_EQ(doc["outcome"], (Json{{"status", 1},
                                    {"problem", "unknown_option"},
                                    {"reason", nullptr},
                                    {"message", "unknown option (-x). no action."}}));
    EXPECT_EQ(doc["areas"], Json::array());
  }
  // After delete it is an area name, and the refusal is text.
  RunResult r = run({"-x", "f.dat", "delete", "--json"});
  EXPECT_EQ(r.out, std::string(kBanner) + "unknown option (-x). no action.\n");
}

TEST_F(JsonReport, DryRunSaysWhatWouldBeDone) {
  const std::string before = buildDupe({.areas = {{"A", 0, 0}, {"B"}}, .surplus = 0});
  writeFile("d.dat", before);
  RunResult r = run({"d.dat", "-n", "--json", "purge"});
  EXPECT_EQ(r.status, 0);
  const Json doc = document(r);
  EXPECT_EQ(doc["dry_run"], true);
  EXPECT_EQ(doc["areas"][0]["action"], "purged");
  EXPECT_EQ(doc["areas"][1]["action"], "kept");
  EXPECT_EQ(
      doc["actions"],
      (Json::array(
          {{{"action", "replace"}, {"file", "d.dat"}, {"with", "d.NEW"}, {"done", false}},
           {{"action", "keep_backup"}, {"file", "d.dat"}, {"backup", "d.BAK"}, {"done", false}}})));
  EXPECT_EQ(doc["sizes"], (Json{{"computed", 4302}, {"directory", 4302}, {"used", 4302}}));
  EXPECT_EQ(doc["sizes_after"], (Json{{"computed", 4202}, {"directory", 4202}, {"used", 4202}}));
  expectDirectory({{"d.dat", before}});
}

// A restore's document: the backup's header and sizes, the used size of the
// file now in place, and one action, whether the two changed places or the
// backup was copied into a missing file's; a dry one's not done.
TEST_F(JsonReport, RestoreIsAnAction) {
  using Ordered = nlohmann::ordered_json;
  // In its order, as scripts that read it as a stream meet it.
  auto documentOf = [](const RunResult& r) { return Ordered::parse(r.out, nullptr, false); };
  const Ordered header = {{"version", 99},         {"header_size", 4102}, {"record_size", 100},
                          {"max_areas", 2048},     {"area_count", 2},     {"computed_size", 4302},
                          {"directory_size", 4302}};
  const Ordered sizes = {{"computed", 4302}, {"directory", 4302}, {"used", 4302}};
  auto expected = [&](bool dry, bool exchanged) {
    return Ordered{{"tool", "didurivu"},
                   {"version", DIDURIVU_VERSION},
                   {"schema", 4},
                   {"file", "d.dat"},
                   {"dry_run", dry},
                   {"header", header},
                   {"areas", Ordered::array()},
                   {"actions", Ordered::array({{{"action", "restore"},
                                                {"file", "d.dat"},
                                                {"backup", "d.BAK"},
                                                {"exchanged", exchanged},
                                                {"done", !dry}}})},
                   {"sizes", sizes},
                   {"outcome",
                    {{"status", 0},
                     {"problem", nullptr},
                     {"reason", nullptr},
                     {"message", "actual used file size ... 4302"}}}};
  };
  writeFile("d.dat", purgeAfter());
  writeFile("d.BAK", purgeBefore());
  EXPECT_EQ(documentOf(run({"--json", "-n", "--restore", "d.dat"})), expected(true, true));
  EXPECT_EQ(documentOf(run({"--json", "--restore", "d.dat"})), expected(false, true));
  expectDirectory({{"d.dat", purgeBefore()}, {"d.BAK", purgeAfter()}});
  ::unlink(path("d.dat").c_str());
  writeFile("d.BAK", purgeBefore());
  EXPECT_EQ(documentOf(run({"d.dat", "--restore", "--json"})), expected(false, false));
  expectDirectory({{"d.dat", purgeBefore()}, {"d.BAK", purgeBefore()}});
}

TEST_F(JsonReport, RepairAndTruncationAreActions) {
  const std::vector<Area> areas = {{"A"}, {"B"}, {"C"}};
  writeFile("d.dat", buildDupe({.areaCount = 3, .areas = areas, .cutTo = 4102 + 250}));
  RunResult r = run({"d.dat", "truncate", "--json"});
  EXPECT_EQ(r.status, 0);
  const Json doc = document(r);
  EXPECT_EQ(doc["recovery"],
            (Json{{"record", 2}, {"bytes_read", 4302}, {"area_count", 2}, {"rewritten", true}}));
  EXPECT_EQ(
      doc["actions"][0],
      (Json{
          {"action", "correct_count"}, {"file", "d.dat"}, {"from", 3}, {"to", 2}, {"done", true}}));
  EXPECT_EQ(doc["actions"][1], (Json{{"action", "truncate"},
                                     {"file", "d.dat"},
                                     {"from", 4352},
                                     {"to", 4302},
                                     {"done", true}}));
  EXPECT_EQ(doc["sizes_after"], (Json{{"computed", 4302}, {"directory", 4302}, {"used", 4302}}));
  EXPECT_EQ(doc["outcome"]["message"], "file (d.dat) truncated from 4352 to 4302");
  expectDirectory({{"d.dat", buildDupe({.areaCount = 2, .areas = areas, .cutTo = 4102 + 200})}});
}

// The actions say what happened, in the order of the swap: a rename that can't
// be made durable, undone as the old file is put back, and NAME.BAK never
// taken; a purge that stops before its rename replaced nothing; a backup that
// can't take NAME.BAK's place after the rename.
TEST_F(JsonReport, ActionsSayWhatHappened) {
  SKIP_WITHOUT_FAULT_SHIM();
  const std::string before = purgeBefore();
  const Json keep = {{"action", "keep_backup"}, {"file", "d.dat"}, {"backup", "d.BAK"}};
  const Json replace = {{"action", "replace"}, {"file", "d.dat"}, {"with", "d.NEW"}};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> faults;
    Json actions;
  };
  auto with = [](Json action, bool done) {
    action["done"] = done;
    return action;
  };
  const Case cases[] = {
      {"the rename not durable: put back",
       {{"DIDURIVU_FAIL", "fsync"}, {"DIDURIVU_FAIL_ON", dir_}, {"DIDURIVU_FAIL_NTH", "2"}},
       Json::array({with(replace, false),
                    {{"action", "put_back"},
                     {"file", "d.dat"},
                     {"backup", "d.dat.BAK.NEW"},
                     {"done", true}},
                    with(keep, false)})},
      {"the rename failed",
       {{"DIDURIVU_FAIL", "rename"}, {"DIDURIVU_FAIL_ON", "d.NEW"}},
       Json::array({with(keep, false)})},
      {"the backup not in its place",
       {{"DIDURIVU_FAIL", "rename"}, {"DIDURIVU_FAIL_ON", "d.BAK"}},
       Json::array({with(replace, true), with(keep, false)})},
      {"done", {}, Json::array({with(replace, true), with(keep, true)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : files()) ::unlink(path(name).c_str());
    writeFile("d.dat", before);
    RunResult r = run({"--json", "d.dat", "purge"}, {.faults = c.faults, .reasonOnSuccess = true});
    EXPECT_EQ(document(r)["actions"], c.actions);
  }
}

// The outcome's reason is the reason of the problem that ended the run, never
// that of one the run went on after: a read-only file whose count is off can't
// have its header corrected (Permission denied, on standard error), and then a
// list ends without a reason of its own, a truncate with one.
TEST_F(JsonReport, ReasonIsThatOfTheProblemThatEndedTheRun) {
  if (!canRunUnprivileged()) GTEST_SKIP() << "can't run as an unprivileged user here";
  struct Case {
    const char* word;
    Json outcome;
  };
  const Case cases[] = {
      {"list",
       {{"status", 0},
        {"problem", "truncation_not_enabled"},
        {"reason", nullptr},
        {"message", "truncation is not enabled. exit with no action."}}},
      {"truncate",
       {{"status", 1},
        {"problem", "cannot_reopen_for_truncate"},
        {"reason", "Permission denied"},
        {"message", "can't re-open filefor truncate."}}},
  };
  const std::string dupe =
      buildDupe({.areaCount = 3, .areas = {{"COMM"}, {"TECH"}, {"SYSOP"}}, .cutTo = 4102 + 250});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    writeFile("d.dat", dupe, 0444);
    RunResult r = run({"--json", "d.dat", c.word}, {.unprivileged = true, .reasonOnSuccess = true});
    EXPECT_EQ(r.err.rfind("didurivu: d.dat: Permission denied\n", 0), 0u) << r.err;
    EXPECT_EQ(document(r)["outcome"], c.outcome);
    EXPECT_EQ(r.status, c.outcome["status"]);
    expectDirectory({{"d.dat", dupe}});
  }
}

// Like the text, the document is checked before each step that changes a file.
TEST_F(JsonReport, UnwritableOutputChangesNothing) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const std::string before = purgeBefore();
  writeFile("d.dat", before);
  RunResult r = run({"--json", "d.dat", "purge"}, {.stdoutFile = "/dev/full"});
  EXPECT_REASONS(r, {{"standard output", "No space left on device"}});
  EXPECT_EQ(r.status, 1);
  expectDirectory({{"d.dat", before}});
}

// A run that fails mid-way still ends its document, with what it had read, and
// says what failed and why, not the clean-up that followed.
TEST_F(JsonReport, FailedRunClosesItsDocument) {
  SKIP_UNLESS_FAULTS_REACH(true);
  writeFile("d.dat", buildDupe({.recordSize = 40000, .areas = std::vector<Area>(20, Area{"A"})}));
  RunResult r = run({"--json", "d.dat", "purge"}, {.faults = {{"DIDURIVU_FAIL", "read"},
                                                              {"DIDURIVU_FAIL_ON", "d.dat"},
                                                              {"DIDURIVU_FAIL_NTH", "3"}}});
  EXPECT_EQ(r.status, 1);
  const Json doc = document(r);
  EXPECT_EQ(doc["areas"].size(), 6u);
  Json outcome = doc["outcome"];
  // The reason as standard error gives it (the C library's text for EIO).
  ASSERT_TRUE(outcome["reason"].is_string()) << outcome;
  EXPECT_NE(r.err.find("d.dat: " + outcome["reason"].get<std::string>()), std::string::npos);
  outcome.erase("reason");
  EXPECT_EQ(outcome, (Json{{"status", 1},
                           {"problem", "read_failed"},
                           {"message", "error reading file (d.dat). no action."}}));
}

}  // namespace
}  // namespace didurivu::testing
