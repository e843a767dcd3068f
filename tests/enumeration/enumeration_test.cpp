// Every file system call of a run, made to fail, turned into a crash, and
// turned into a power cut. A scenario runs once undisturbed with every call on
// its directory recorded; then, for every k:
//   - the k-th call fails (EIO; ENOSPC and EFBIG too for a write): the run ends
//     with status 0 and exactly the undisturbed result, or with status 1, a
//     message and a reason, the dupe file as it was (its count corrected at
//     most) and no .NEW; or, where the report says that the purged copy is in
//     place, with it there and the old one kept;
//   - the process is killed just before the k-th call;
//   - the power fails just before the k-th call (see power_cut.h).
// After a crash or a power cut the dupe file's name holds a whole database, the
// old one (count corrected at most) or the undisturbed result; the old one is
// still there, under the dupe file's name, as the backup or as the backup on
// its way (d.dat.BAK.NEW); and a plain rerun of the same command ends with
// status 0, the undisturbed result and nothing of a swap left over.
//
// A restore swaps two databases, the dupe file and d.BAK: a failed one leaves
// both as they were, or where its report says so the backup in place and the
// old file kept; after a crash or a power cut both are under one of its names
// (d.dat, d.BAK, d.dat.BAK.NEW, d.dat.RESTORE.NEW), and a rerun finishes the
// restore, or, where it was done whole, undoes it as a second restore does.
//
// "Every call" is every call the shim wraps, so each scenario's kinds of calls
// are pinned (a change to the durability protocol shows in review), and strace
// shows that no call on the directory goes past the shim.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "enumeration/power_cut.h"
#include "enumeration/system_calls.h"
#include "support/e2e.h"

namespace fs = std::filesystem;

namespace didurivu::testing {
namespace {

struct Scenario {
  const char* name;
  DupeLayout layout;
  std::vector<std::string> words;
  bool oldBackup = false;                       // a d.BAK from an earlier purge
  std::optional<std::uint16_t> correctedCount;  // the count the run's repair writes
  bool noHardLinks = false;                     // a file system that refuses link (EPERM)
  bool foreignOwner = false;         // the dupe file belongs to another user (when run as root)
  std::string calls;                 // the kinds of the undisturbed run's calls, in order
  std::optional<DupeLayout> backup;  // a restore's d.BAK, which it puts back
  bool missingDupe = false;          // no d.dat: a restore copies the backup there
  bool noExchange = false;           // a file system that refuses RENAME_EXCHANGE (EINVAL)
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

constexpr const char* kDupe = "d.dat";
constexpr const char* kOutput = "d.NEW";
constexpr const char* kBackup = "d.BAK";
constexpr const char* kBackupOnItsWay = "d.dat.BAK.NEW";
constexpr const char* kBackupCopyOnItsWay = "d.dat.BAK.PART";
constexpr const char* kRestoreCopy = "d.dat.RESTORE.NEW";
constexpr const char* kRestoreCopyOnItsWay = "d.dat.RESTORE.PART";

std::string kindsOf(const std::vector<TraceCall>& calls) {
  std::string kinds;
  for (const TraceCall& call : calls) kinds += (kinds.empty() ? "" : " ") + call.call;
  return kinds;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::string describe(const DirState& state) {
  std::string text;
  for (const auto& [name, bytes] : state)
    text += " " + name + " (" + std::to_string(bytes.size()) + ")";
  return text.empty() ? " (empty)" : text;
}

class Enumeration : public E2eTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  void SetUp() override {
    if (!faultShimAvailable()) {
      GTEST_SKIP() << "the fault injection library can't be preloaded here";
    }
    // Hundreds of runs, each syncing its copy: in memory a sync costs nothing, and
    // what a power cut leaves is the model's to say, not the disk's.
    if (::access("/dev/shm", W_OK) == 0) scratchRoot_ = "/dev/shm";
    E2eTest::SetUp();
    const Scenario& s = GetParam();
    args_ = {kDupe};
    args_.insert(args_.end(), s.words.begin(), s.words.end());
    if (s.noHardLinks) environment_ = {{"DIDURIVU_FAIL", "link"}, {"DIDURIVU_FAIL_ERRNO", "1"}};
    if (s.noExchange) environment_.emplace_back("DIDURIVU_NO_EXCHANGE", "1");
  }

  DirState state() const {
    DirState files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.is_regular_file())
        files[entry.path().filename()] = readFile(entry.path().filename());
    }
    return files;
  }

  void restore(const DirState& files) {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : files) writeFile(name, bytes);
    // So that the purge's copy must be given the owner, a call of its own; a
    // restore's copies theirs.
    if (!GetParam().foreignOwner || !canRunAsAnyone()) return;
    for (const char* name : {kDupe, kBackup}) {
      if (files.count(name) != 0 && (name == kDupe || restoring())) {
        ASSERT_EQ(::chown(path(name).c_str(), kNobody, kNobody), 0);
      }
    }
  }

  RunResult runWith(std::vector<std::pair<std::string, std::string>> faults,
                    std::vector<std::string> wrapper = {}) {
    faults.insert(faults.end(), environment_.begin(), environment_.end());
    return run(args_, {.faults = faults, .reasonOnSuccess = true, .wrapper = wrapper});
  }

  // The file to record the undisturbed run's calls in, beside the test directory.
  std::string traceFile() const {
    return fs::path(dir_).parent_path() / (fs::path(dir_).filename().string() + ".trace");
  }

  DirState initialState() const {
    const Scenario& s = GetParam();
    DirState initial;
    if (!s.missingDupe) initial[kDupe] = buildDupe(s.layout);
    if (s.oldBackup) initial[kBackup] = "an old backup";
    if (s.backup) initial[kBackup] = buildDupe(*s.backup);
    return initial;
  }

  bool isOriginal(const std::string& bytes) const {
    return bytes == original_ || (corrected_ && bytes == *corrected_);
  }

  // What a failed call must leave; the violations.
  std::vector<std::string> checkFailed(const RunResult& r, const TraceCall& call,
                                       const std::string& when, const RunResult& undisturbed) {
    std::vector<std::string> violations;
    const DirState after = state();
    if (r.status == 0) {
      if (after != expected_) {
        violations.push_back(when + ": status 0, yet not the undisturbed result;" +
                             describe(after));
      }
      return violations;
    }
    if (r.status != 1) return {when + ": status " + std::to_string(r.status)};
    const bool changed =
        restoring() ? !restoreFailedAsSaid(r, after) : !purgeFailedAsSaid(r, call, after);
    if (changed)
      violations.push_back(when + ": status 1, yet the dupe file changed;" + describe(after));
    for (const char* leftover : {kOutput, kRestoreCopy, kRestoreCopyOnItsWay}) {
      if (after.count(leftover) != 0) {
        violations.push_back(when + ": status 1 and " + leftover + " left");
      }
    }
    if (r.err.empty() || r.out == undisturbed.out) {
      violations.push_back(when + ": status 1 without a reason");
    }
    return violations;
  }

  // A purge, repair or truncation that failed: the dupe file as it was, or
  // what the report says it is.
  bool purgeFailedAsSaid(const RunResult& r, const TraceCall& call, const DirState& after) const {
    if (after.count(kDupe) == 0) return false;
    const std::string& dupe = after.at(kDupe);
    // A length change is made before its sync, and can't be taken back when the
    // sync fails: the run says it failed, the file is cut.
    const bool cutNotSynced = !purging() && call.call == "fsync" && dupe == result_;
    // Past the swap's rename the purged copy stays, as the report says; the
    // old database must be kept.
    const bool copyInPlace = purging() &&
                             (r.out.find("the purged copy is in place") != std::string::npos ||
                              r.out.find("as it was replaced.") != std::string::npos) &&
                             dupe == result_ && oldDatabaseKept(after);
    return isOriginal(dupe) || cutNotSynced || copyInPlace;
  }

  // A restore that failed: both files as they were, or the backup in place
  // where the report says so, both databases kept.
  bool restoreFailedAsSaid(const RunResult& r, const DirState& after) const {
    auto at = [&](const char* name) {
      auto found = after.find(name);
      return found == after.end() ? std::optional<std::string>() : found->second;
    };
    if (after == initial_) return true;
    const bool said = r.out.find("the restored backup is in place") != std::string::npos ||
                      r.out.find("as it was replaced.") != std::string::npos ||
                      r.out.find("is in place.\n") != std::string::npos;
    return said && at(kDupe) == backup_ && bothDatabasesKept(after);
  }

  // Both databases a restore swaps, each under one of the names it uses.
  bool bothDatabasesKept(const DirState& files) const {
    auto kept = [&](const std::string& bytes) {
      for (const char* name : {kDupe, kBackup, kBackupOnItsWay, kRestoreCopy}) {
        auto found = files.find(name);
        if (found != files.end() && found->second == bytes) return true;
      }
      return false;
    };
    return kept(backup_) && (GetParam().missingDupe || kept(original_));
  }

  // What must hold of a directory after a crash or a power cut; the violations.
  std::vector<std::string> check(const DirState& files, const std::string& when) {
    std::vector<std::string> violations;
    auto fail = [&](const std::string& what) {
      violations.push_back(when + ": " + what + ";" + describe(files));
    };
    auto dupe = files.find(kDupe);
    if (dupe == files.end()) {
      if (!GetParam().missingDupe) fail("no file under the dupe file's name");
    } else if (!isOriginal(dupe->second) && dupe->second != result_) {
      fail("the dupe file's name holds neither database");
    }
    // A repair or a truncation changes the file in place: that is the run's own
    // change, with nothing dropped. A purge must keep the old one somewhere, a
    // restore both.
    const bool kept = restoring()
                          ? bothDatabasesKept(files)
                          : (dupe != files.end() && !purging() && dupe->second == result_) ||
                                oldDatabaseKept(files);
    if (!kept) fail("the old database is gone");

    restore(files);
    RunResult rerun = runWith({});
    const DirState after = state();
    if (rerun.status != 0) fail("a rerun ended with status " + std::to_string(rerun.status));
    const bool madeIt = restoring() ? after == rerunResult(files)
                                    : after.count(kDupe) != 0 && after.at(kDupe) == result_;
    if (!madeIt) fail("a rerun made something else");
    for (const char* leftover :
         {kOutput, kBackupOnItsWay, kBackupCopyOnItsWay, kRestoreCopy, kRestoreCopyOnItsWay}) {
      if (after.count(leftover) != 0) fail(std::string("a rerun left ") + leftover);
    }
    return violations;
  }

  // What a restore's rerun must make of `files`: the undisturbed result, but
  // where the restore was done whole already, which a second restore undoes.
  DirState rerunResult(const DirState& files) const {
    auto at = [&](const DirState& state, const char* name) {
      auto found = state.find(name);
      return found == state.end() ? std::string() : found->second;
    };
    if (at(files, kDupe) == at(expected_, kDupe) && at(files, kBackup) == at(expected_, kBackup)) {
      return {{kDupe, at(files, kBackup)}, {kBackup, at(files, kDupe)}};
    }
    return expected_;
  }

  // The old database under the dupe file's name, as the backup, or as the
  // backup on its way.
  bool oldDatabaseKept(const DirState& files) const {
    for (const char* name : {kDupe, kBackup, kBackupOnItsWay}) {
      auto found = files.find(name);
      if (found != files.end() && isOriginal(found->second)) return true;
    }
    return false;
  }

  bool purging() const {
    for (const std::string& word : GetParam().words) {
      if (word == "purge" || word == "delete") return true;
    }
    return false;
  }
  bool restoring() const { return GetParam().backup.has_value(); }

  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> environment_;
  DirState initial_;
  std::string original_;                  // the dupe file as it was
  std::optional<std::string> corrected_;  // and with its count corrected
  std::string backup_;                    // a restore's backup as it was
  DirState expected_;                     // what the undisturbed run left
  std::string result_;                    // under the dupe file's name
};

TEST_P(Enumeration, NoCallCostsTheDatabase) {
  const Scenario& s = GetParam();
  initial_ = initialState();
  restore(initial_);
  if (initial_.count(kDupe) != 0) original_ = initial_.at(kDupe);
  if (s.backup) backup_ = initial_.at(kBackup);
  if (s.correctedCount) {
    corrected_ = original_;
    (*corrected_)[4] = static_cast<char>(*s.correctedCount & 0xFF);
    (*corrected_)[5] = static_cast<char>(*s.correctedCount >> 8);
  }

  const std::string trace = traceFile();
  RunResult undisturbed = runWith({{"DIDURIVU_TRACE", trace}, {"DIDURIVU_TRACE_DIR", dir_}});
  ASSERT_EQ(undisturbed.status, 0) << undisturbed.out;
  expected_ = state();
  result_ = expected_.at(kDupe);
  const std::vector<TraceCall> calls = readTrace(trace);
  fs::remove(trace);
  fs::remove(trace + ".data");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(kindsOf(calls), s.calls) << "the run's calls changed";

  std::vector<std::string> violations;
  auto note = [&violations](std::vector<std::string> found) {
    violations.insert(violations.end(), found.begin(), found.end());
  };

  std::size_t failures = 0;
  for (const TraceCall& call : calls) {
    std::vector<int> errors = {EIO};
    if (call.call == "write" || call.call == "pwrite") errors = {EIO, ENOSPC, EFBIG};
    for (int error : errors) {
      restore(initial_);
      RunResult r = runWith({{"DIDURIVU_TRACE_DIR", dir_},
                             {"DIDURIVU_FAIL_AT", std::to_string(call.number)},
                             {"DIDURIVU_FAIL_AT_ERRNO", std::to_string(error)}});
      ++failures;
      const std::string when = "call " + std::to_string(call.number) + " (" + call.call + " " +
                               call.name + ") failing with " + std::strerror(error);
      note(checkFailed(r, call, when, undisturbed));
    }
  }

  std::set<DirState> states;
  std::size_t crashes = 0;
  for (const TraceCall& call : calls) {
    ++crashes;
    restore(initial_);
    RunResult r =
        runWith({{"DIDURIVU_TRACE_DIR", dir_}, {"DIDURIVU_CRASH_AT", std::to_string(call.number)}});
    const std::string when = "crash before call " + std::to_string(call.number) + " (" + call.call +
                             " " + call.name + ")";
    if (r.status != 128 + SIGKILL) note({when + ": the run was not killed there"});
    const DirState after = state();
    if (states.insert(after).second) note(check(after, when));
  }
  const std::size_t crashStates = states.size();

  std::set<DirState> cuts;
  std::size_t cutStates = 0;
  PowerCuts model(initial_);
  for (std::size_t cut = 1; cut <= calls.size() + 1; ++cut) {
    for (const DirState& after : model.states()) {
      ++cutStates;
      // The run ended with status 0: what it reported done must be on disk.
      const bool backupKept =
          restoring() ? after.count(kBackup) != 0 && after.at(kBackup) == expected_.at(kBackup)
                      : after.count(kBackup) != 0 && isOriginal(after.at(kBackup));
      if (cut == calls.size() + 1 && (after.count(kDupe) == 0 || after.at(kDupe) != result_ ||
                                      ((purging() || restoring()) && !backupKept))) {
        note({"power cut after the run: not what it reported;" + describe(after)});
      }
      if (!cuts.insert(after).second) continue;
      note(check(after, "power cut before call " + std::to_string(cut)));
    }
    if (cut <= calls.size()) model.apply(calls[cut - 1]);
  }

  std::printf(
      "%-24s %3zu calls | %3zu failed | %3zu crashes, %2zu distinct states | "
      "%4zu power-cut states, %2zu distinct | %zu violations\n",
      s.name, calls.size(), failures, crashes, crashStates, cutStates, cuts.size(),
      violations.size());
  for (const std::string& violation : violations) ADD_FAILURE() << violation;
}

TEST_P(Enumeration, ShimSeesEveryCall) {
  if (!straceWorks()) GTEST_SKIP() << "strace can't trace processes here";
  restore(initialState());
  const std::string trace = traceFile();
  const std::string straced = trace + ".strace";
  RunResult r = runWith({{"DIDURIVU_TRACE", trace}, {"DIDURIVU_TRACE_DIR", dir_}},
                        {"strace", "-f", "-y", "-qq", "-s", "0", "-o", straced});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> seen;
  for (const TraceCall& call : readTrace(trace)) {
    if (!call.injected) seen.push_back(call.call);
  }
  EXPECT_EQ(joined(callKindsFromStrace(straced, dir_)), joined(seen))
      << "the kernel's calls (first) and the shim's differ";
  for (const std::string& file : {trace, trace + ".data", straced}) fs::remove(file);
}

// The pieces the scenarios' calls are pinned from, each a step of the run.
namespace calls {

std::string of(std::initializer_list<std::string> pieces) {
  std::string kinds;
  for (const std::string& piece : pieces) kinds += (kinds.empty() ? "" : " ") + piece;
  return kinds;
}

std::string times(int n, const std::string& piece) {
  std::string kinds;
  for (int i = 0; i < n; ++i) kinds += (kinds.empty() ? "" : " ") + piece;
  return kinds;
}

// The directory chased (each step judged) and held; then the file looked up
// and the step into it judged, its entry held and looked at and the file
// opened through that handle, locked, named still, identified, its file system
// asked about its times.
const std::string kChase = "open fstat open fstat close open close fstat getxattr";
const std::string kOpenFile =
    "lstat fstat open fstat open close fcntl fcntl fstat lstat fstat fstatfs";
const std::string kOpen = of({kChase, kOpenFile});
// The same walk to a name that holds nothing.
const std::string kChaseToNothing = "open fstat open open close fstat getxattr";
// No other program has the file open for writing: the lease probe, a read
// lease asked for through a descriptor of its own, unbroken while held.
const std::string kNoWriter = "open setlease getlease close";
// The check right before a change: the file held and the file named as
// expected, no other program's lock, and last no writer.
const std::string kReady = of({"fstat lstat fcntl fcntl", kNoWriter});
// The same under the swap's read lease, which is asked whether it stands.
const std::string kReadyUnderLease = "fstat lstat fcntl fcntl getlease";
// How long a name the file system allows, for a name of the run's own: asked
// once, when the first is composed.
const std::string kNameLimit = "fstatfs";
// Outside a purge, before a change in place: NAME.BAK is no second name of the file.
const std::string kBackupNoSecondName = "lstat";
// No dead restore's copy stands beside the dupe file: only a restore may
// replace it then.
const std::string kNoDeadRestore = "lstat";
// Nothing that a dead run's swap left stands beside the dupe file: no cut-off
// copy, no backup on its way.
const std::string kNoDeadSwapOfItsOwn = "lstat lstat";
const std::string kNoDeadSwap = of({kNoDeadRestore, kNoDeadSwapOfItsOwn});
// Before the file changes in place: nothing of a dead swap, the check, the
// file opened again for update and compared; the lock moved to that handle,
// the read-only one closed, a write lease taken and the file compared again.
const std::string kBeforeChangeInPlace =
    of({kNoDeadSwap, kReady, "open fstat open close fstat", "fcntl close setlease fstat"});
// After it: the lease let go, the file reopened read-only as the very file, the
// lock moved there, the update handle closed, the state after it remembered.
const std::string kAfterChangeInPlace = "setlease open fcntl close fstat";
// The header's count written and synced.
const std::string kCountRewritten = of({"pwrite fsync", kAfterChangeInPlace});
// A file of the run's own created beside the dupe file and locked.
const std::string kCreate = "open fstat fcntl fcntl lstat";
// A copy given the dupe file's owner (changed where it differs), access list,
// attributes and mode, synced and closed.
std::string access(bool chown) {
  return of({chown ? "fstat fstat fchown" : "fstat fstat", "listxattr listxattr fstat fchmod",
             "fsync fcntl close"});
}
// The purge output set up: the names it needs fit, no restore to finish, the
// output created, the run's own change accepted, its placeholder header written.
const std::string kOutputSetUp =
    of({kNoWriter, kNameLimit, kNoDeadRestore, kCreate, "fstat write"});
// The kept records flushed and the new header written.
const std::string kOutputWritten = "write pwrite";
// The swap begins: nothing of a dead swap, the check, the read lease taken and
// the check under it.
const std::string kSwapStart = of({kNoDeadSwap, kReady, "setlease", kReadyUnderLease});
// Once the backup is made: the copy takes the dupe file's name (the name
// checked, renamed, the old name gone, the copy closed), made durable; the
// lease's last word, and the lease let go.
const std::string kOutputInPlace =
    of({kReadyUnderLease, "lstat rename lstat close", "fsync getlease setlease"});
// Then the backup takes NAME.BAK's place; the backup and the new file looked up.
const std::string kBackupInPlace = "lstat rename lstat fsync lstat lstat";
// NAME.BAK looked at (could the backup ever take its place?), and whether a dead
// run's link to the file stands at the backup's name.
const std::string kBeforeBackup = "lstat lstat";
// The swap where the backup is a second link.
const std::string kSwapByLink =
    of({kSwapStart, kBeforeBackup, "link fsync fstat", kOutputInPlace, kBackupInPlace});
// The swap where the file system has no hard links: the backup is a copy,
// written under a name of its own and renamed once whole.
const std::string kSwapByCopy =
    of({kSwapStart, kBeforeBackup, "link", kCreate, "pread pread write pread", access(false),
        "lstat rename lstat fsync", kOutputInPlace, "lstat rename lstat close fsync lstat lstat"});
const std::string kEnd = "close close";

// A restore: its names composed (the name limit asked) before the file is
// looked up; no dead restore's copy, nor one cut off between its renames; no
// cut-off copy of its own, nothing of a dead swap; then NAME.BAK opened as the
// dupe file is, its header read, and neither file open for writing.
const std::string kRestoreOpen = of({kChase, kNameLimit, kOpenFile});
const std::string kNoDeadRestoreOfAnyKind = "lstat lstat";
const std::string kRestoreSettled = of({"lstat", kNoDeadSwapOfItsOwn});
const std::string kBackupOpen = of({kOpenFile, "read", kNoWriter, kNoWriter});
// Both files checked before the report says what comes, their leases taken and
// both checked under them.
const std::string kRestoreStart =
    of({times(2, kReady), "setlease setlease", times(2, kReadyUnderLease)});
// The exchange: both names looked at, made durable, the lease's last word, both
// leases let go; the size of the file now in place.
const std::string kExchanged = "exchange lstat lstat fsync getlease setlease setlease lstat";
// Refused, the leases let go; the backup copied under a name of its own and
// moved to NAME.DAT.RESTORE.NEW once given its access and synced.
std::string copiedBackup(bool chown) {
  return of({"open fstat fcntl fcntl lstat", "pread pread write pread", access(chown),
             "lstat rename lstat"});
}
const std::string kExchangeRefused = "exchange setlease setlease";
// Then the purge's swap, that copy its new file, both files checked at each
// step: the current file kept at NAME.DAT.BAK.NEW (a link, both files' own
// changes accepted), the copy in its place, made durable, the lease's last word
// and both let go, the current file in NAME.BAK's place; the size.
const std::string kRestoreSwapByLink =
    of({kRestoreStart, kBeforeBackup, "link fsync fstat fstat", times(2, kReadyUnderLease),
        "lstat rename lstat close", "fsync getlease setlease setlease", "lstat rename lstat fsync",
        "lstat"});
const std::string kRestoreSwapByCopy =
    of({kRestoreStart, kBeforeBackup, "link", kCreate, "pread pread write pread", access(true),
        "lstat rename lstat fsync", times(2, kReadyUnderLease), "lstat rename lstat close",
        "fsync getlease setlease setlease", "lstat rename lstat close fsync", "lstat"});
const std::string kRestoreEnd = "close close close";

}  // namespace calls

const std::vector<Area> kMixed = {{"KEEP", 5, 3}, {"COMM", 5, 0, 1}, {"EMPTY", 0, 3},
                                  {"", 5, 3},     {"TECH", 7, 1},    {"UNTAGGED", 5, 3, 0, 0}};

// A restore's backup: the file as an earlier purge left it.
const DupeLayout kBackupLayout = {.areas = {{"KEEP", 5, 3}, {"TECH", 7, 1}}};

// Two megabytes of the largest records, a third of them dropped: the copy goes
// out in more than one chunk.
std::vector<Area> manyLargeAreas() {
  std::vector<Area> areas(32, Area{"AREA"});
  for (std::size_t i = 0; i < areas.size(); i += 3) areas[i].recs = 0;
  return areas;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Enumeration,
    ::testing::Values(
        Scenario{
            .name = "ListOverCounted",
            .layout = {.areaCount = 3, .areas = {{"A"}, {"B"}, {"C"}}, .cutTo = 4352},
            .words = {"list"},
            .correctedCount = 2,
            .calls = calls::of({calls::kOpen, calls::times(4, "read"), calls::kBackupNoSecondName,
                                calls::kNameLimit, calls::kBeforeChangeInPlace,
                                calls::kCountRewritten, calls::kEnd})},
        Scenario{
            .name = "TruncateSurplus",
            .layout = {.areas = {{"A"}, {"B"}, {"C"}}, .surplus = 37},
            .words = {"truncate"},
            .calls = calls::of({calls::kOpen, calls::times(3, "read"), calls::kBackupNoSecondName,
                                calls::kNameLimit, calls::kBeforeChangeInPlace,
                                "ftruncate fsync setlease", calls::kEnd})},
        Scenario{.name = "PurgeWithOldBackup",
                 .layout = {.areas = kMixed},
                 .words = {"purge"},
                 .oldBackup = true,
                 .foreignOwner = true,
                 .calls = calls::of({calls::kOpen, "read", calls::kOutputSetUp,
                                     calls::times(2, "read"), calls::kOutputWritten,
                                     calls::access(true), calls::kSwapByLink, calls::kEnd})},
        Scenario{.name = "PurgeKeepingAll",
                 .layout = {.areas = {{"A"}, {"B"}}},
                 .words = {"purge"},
                 .calls = calls::of({calls::kOpen, "read", calls::kOutputSetUp,
                                     calls::times(2, "read"), calls::kOutputWritten,
                                     calls::access(false), calls::kSwapByLink, calls::kEnd})},
        Scenario{.name = "DeleteOneArea",
                 .layout = {.areas = kMixed},
                 .words = {"delete", "tech"},
                 .oldBackup = true,
                 .calls = calls::of({calls::kOpen, "read", calls::kOutputSetUp,
                                     calls::times(2, "read"), calls::kOutputWritten,
                                     calls::access(false), calls::kSwapByLink, calls::kEnd})},
        Scenario{.name = "PurgeOverCountedPartial",
                 .layout = {.areaCount = 4,
                            .areas = {{"EMPTY", 0, 0}, {"KEEP"}, {"HALF"}},
                            .cutTo = 4102 + 250},
                 .words = {"purge"},
                 .correctedCount = 2,
                 .calls = calls::of({calls::kOpen, "read", calls::kOutputSetUp,
                                     calls::times(3, "read"), calls::kBeforeChangeInPlace,
                                     calls::kCountRewritten, calls::kOutputWritten,
                                     calls::access(false), calls::kSwapByLink, calls::kEnd})},
        Scenario{
            .name = "PurgeOfAFewMegabytes",
            .layout = {.recordSize = 65535, .areas = manyLargeAreas()},
            .words = {"purge"},
            .oldBackup = true,
            .calls = calls::of({calls::kOpen, "read", calls::kOutputSetUp, calls::times(6, "read"),
                                "write", calls::times(3, "read"), calls::kOutputWritten,
                                calls::access(false), calls::kSwapByLink, calls::kEnd})},
        Scenario{.name = "PurgeWithoutHardLinks",
                 .layout = {.areas = kMixed},
                 .words = {"purge"},
                 .oldBackup = true,
                 .noHardLinks = true,
                 .calls = calls::of({calls::kOpen, "read", calls::kOutputSetUp,
                                     calls::times(2, "read"), calls::kOutputWritten,
                                     calls::access(false), calls::kSwapByCopy, calls::kEnd})},
        Scenario{.name = "RestoreByExchange",
                 .layout = {.areas = kMixed},
                 .words = {"--restore"},
                 .calls = calls::of({calls::kRestoreOpen, calls::kNoDeadRestoreOfAnyKind,
                                     calls::kRestoreSettled, calls::kBackupOpen,
                                     calls::kRestoreStart, calls::kExchanged, calls::kRestoreEnd}),
                 .backup = kBackupLayout},
        Scenario{.name = "RestoreWithoutExchange",
                 .layout = {.areas = kMixed},
                 .words = {"--restore"},
                 .calls = calls::of(
                     {calls::kRestoreOpen, calls::kNoDeadRestoreOfAnyKind, calls::kRestoreSettled,
                      calls::kBackupOpen, calls::kRestoreStart, calls::kExchangeRefused,
                      calls::copiedBackup(false), calls::kRestoreSwapByLink, calls::kRestoreEnd}),
                 .backup = kBackupLayout,
                 .noExchange = true},
        Scenario{.name = "RestoreWithoutHardLinks",
                 .layout = {.areas = kMixed},
                 .words = {"--restore"},
                 .noHardLinks = true,
                 .foreignOwner = true,
                 .calls = calls::of(
                     {calls::kRestoreOpen, calls::kNoDeadRestoreOfAnyKind, calls::kRestoreSettled,
                      calls::kBackupOpen, calls::kRestoreStart, calls::kExchangeRefused,
                      calls::copiedBackup(true), calls::kRestoreSwapByCopy, calls::kRestoreEnd}),
                 .backup = kBackupLayout,
                 .noExchange = true},
        // Nothing to exchange: the backup's copy takes the name, once the name
        // is found still empty, and is made durable.
        Scenario{.name = "RestoreOfAMissingFile",
                 .words = {"--restore"},
                 .calls = calls::of(
                     {calls::kChaseToNothing, calls::kNameLimit, "lstat", calls::kNoDeadRestore,
                      calls::kRestoreSettled, calls::kOpenFile, "read", calls::kNoWriter, "lstat",
                      calls::kReady, calls::copiedBackup(false), "lstat", calls::kReady,
                      "lstat rename lstat close fsync", "lstat", calls::kEnd}),
                 .backup = kBackupLayout,
                 .missingDupe = true}),
    [](const auto& param) { return std::string(param.param.name); });

// The model itself: an unsynced write behind a rename is the classic empty file;
// a sync of the file's data rules that state out, a sync of the directory rules
// out the old name.
TEST(PowerCutModel, LosesWhatWasNotMadeDurable) {
  auto call = [](long number, const char* name, const char* what, long result = 0) {
    TraceCall c;
    c.number = number;
    c.call = what;
    c.result = result;
    c.name = name;
    return c;
  };
  TraceCall create = call(1, "x.tmp", "open", 3);
  create.flags = O_WRONLY | O_CREAT | O_EXCL;
  TraceCall write = call(2, "x.tmp", "write", 3);
  write.fd = 3;
  write.data = "new";
  TraceCall rename = call(3, "x.tmp", "rename");
  rename.other = "x";
  TraceCall sync = call(4, "x.tmp", "fsync");
  sync.fd = 3;
  TraceCall openDirectory = call(5, ".", "open", 4);
  TraceCall syncDirectory = call(6, ".", "fsync");
  syncDirectory.fd = 4;

  PowerCuts unsynced(DirState{{"x", "old"}});
  for (const TraceCall& c : {create, write, rename}) unsynced.apply(c);
  const std::set<DirState> states = unsynced.states();
  EXPECT_EQ(states.count({{"x", ""}}), 1u) << "the data lost, the rename kept";
  EXPECT_EQ(states.count({{"x", "old"}}), 1u);
  EXPECT_EQ(states.count({{"x", "new"}}), 1u);
  EXPECT_EQ(states.count({{"x", "old"}, {"x.tmp", "new"}}), 1u);

  PowerCuts synced(DirState{{"x", "old"}});
  for (const TraceCall& c : {create, write, sync, rename}) synced.apply(c);
  EXPECT_EQ(synced.states().count({{"x", ""}}), 0u);
  EXPECT_EQ(synced.states().count({{"x", "old"}}), 1u);
  synced.apply(openDirectory);
  synced.apply(syncDirectory);
  EXPECT_EQ(synced.states(), (std::set<DirState>{{{"x", "new"}}}));

  // An exchange is one entry change: both names swapped, or neither.
  TraceCall exchange = call(7, "x", "exchange");
  exchange.other = "y";
  PowerCuts exchanged(DirState{{"x", "one"}, {"y", "other"}});
  exchanged.apply(exchange);
  EXPECT_EQ(exchanged.states(),
            (std::set<DirState>{{{"x", "one"}, {"y", "other"}}, {{"x", "other"}, {"y", "one"}}}));
  exchanged.apply(openDirectory);
  exchanged.apply(syncDirectory);
  EXPECT_EQ(exchanged.states(), (std::set<DirState>{{{"x", "other"}, {"y", "one"}}}));
}

}  // namespace
}  // namespace didurivu::testing
