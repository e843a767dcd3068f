/*
 * Runs the binary under test as a child process in a scratch directory and compares what it
 * printed and left behind with expected texts and bytes. A run goes through start, which builds
 * the command line, pipes and child environment and forks, and then finish, which drains the
 * output, reaps the child and checks its stderr. Between the two a test may wait for a pause,
 * resume the run or wait for its end, and finish must still follow to close the descriptors and
 * lower liveChildren_. The environment settings for binary and runner decide whether the build
 * counts as Windows or native, and the capability queries that tests skip on derive from that.
 */
#include "support/e2e.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <system_error>

#include "support/contents.h"

namespace fs = std::filesystem;

namespace didurivu::testing {

namespace {

// The environment variable wins over the path compiled in, so one test build can drive another
// binary.
std::string binaryPath() {
  const char* fromEnv = std::getenv("DIDURIVU_BINARY");
  return fromEnv != nullptr ? fromEnv : DIDURIVU_BINARY;
}

// The program (and its first arguments, separated by blanks) that runs the
// binary: wine for the Windows build, qemu for another architecture.
std::vector<std::string> runner() {
  // An unset or blank setting gives an empty list, which nativeBuild reads as running the binary
  // directly.
  std::vector<std::string> words;
  const char* setting = std::getenv("DIDURIVU_RUNNER");
  std::istringstream in(setting != nullptr ? setting : "");
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Runs in the child between fork and exec: ignored signals and the blocked mask both survive an
// exec, so they have to be reset here.
void setDefaultDisposition() {
  // Whatever the test runner ignores, the tool meets signals as a shell leaves them.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A Windows program writes CR LF for every newline and nothing else with a CR:
// checks that, then gives the text as the tests expect it.
std::string fromTextMode(const std::string& text) {
  std::string plain;
  // For example "a\r\nb" becomes "a\nb". A CR without a newline behind it is reported and kept in
  // the text, and a newline without a CR before it is reported too.
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    bool bareNewline = text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
    EXPECT_FALSE((text[i] == '\r' && !crlf) || bareNewline) << "no CR LF at offset " << i;
    if (text[i] != '\r' || !crlf) plain += text[i];
  }
  return plain;
}

// `err` without the warnings of the words after `delete` in `args` that name no
// area: one line at most for each word as given.
std::string withoutUnmatchedWords(const std::string& err, const std::vector<std::string>& args) {
  std::string dupe;
  // A multiset, because a word given twice may be warned about twice: {"d.dat", "delete", "x",
  // "x"} excuses two equal lines, and a third would stay in the result.
  std::multiset<std::string> warnings;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (options && word.size() > 1 && word[0] == '-') {
      // After "--" a word that starts with a dash is an ordinary word, so it can be the dupe
      // file's name. A lone "-" is never taken for an option.
      options = word != "--";
    } else if (dupe.empty()) {
      dupe = word;
    } else if (strcasecmp(word.c_str(), "delete") == 0) {
      // Everything behind `delete` counts as an area name, even a word with a dash, and the shared
      // index ends the outer loop as well.
      for (++i; i < args.size(); ++i) {
        warnings.insert("didurivu: " + dupe + ": no area is named (" + args[i] + ")");
      }
    }
  }
  std::string rest;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    auto warning = warnings.find(line);
    if (warning != warnings.end()) {
      // Erasing through the iterator removes one copy; erasing by value would drop all equal
      // warnings at once.
      warnings.erase(warning);
    } else {
      rest += line + "\n";
    }
  }
  return rest;
}

std::string line(const char* label, unsigned long value) {
  return label + std::to_string(value) + "\n";
}

}  // namespace

// Read on first use and kept for the whole process. An unreadable golden file gives an empty text,
// which then fails the comparison with real output.
const std::string& usageText() {
  static const std::string text = contentsOf(DIDURIVU_GOLDEN_DIR "/usage.txt");
  return text;
}

// The two sizes are printed as given and not derived from the other values, so a case can show a
// computed size that disagrees with the directory's.
std::string headerReport(unsigned version, unsigned recordSize, unsigned areaCount,
                         unsigned long computed, unsigned long directory) {
  return line("version ................. ", version) + "configured header size .. 4102\n" +
         line("area record size ........ ", recordSize) + "configured max areas .... 2048\n" +
         line("area count .............. ", areaCount) + "\n" +
         line("computed file size ...... ", computed) +
         line("directory file size ..... ", directory) + "\n";
}

std::string finalReport(bool list, unsigned long computed, unsigned long directory,
                        unsigned long used) {
  std::string text = "\n";
  if (list) {
    text += line("computed file size ...... ", computed);
    text += line("directory file size ..... ", directory);
  }
  return text + line("actual used file size ... ", used);
}

std::string headerReport(const HeaderShown& h) {
  return headerReport(h.version, h.recordSize, h.areaCount, h.computed, h.directory);
}

// Area A has recs and next at 0, while B keeps the defaults of 1; this is the difference that
// makes the purge drop A.
const std::string& purgeBefore() {
  static const std::string bytes = buildDupe({.areas = {{"A", 0, 0}, {"B"}}});
  return bytes;
}

const std::string& purgeAfter() {
  // B now stands first, but from = 1 gives it the tag and pattern bytes it had as the second area,
  // so a purge that altered the record while moving it shows.
  static const std::string bytes = buildDupe({.areas = {{.name = "B", .from = 1}}});
  return bytes;
}

const std::string& purgeStart() {
  // 4302 is the header's 4102 bytes plus two records of 100.
  static const std::string text = std::string(kBanner) + headerReport(99, 100, 2, 4302, 4302);
  return text;
}

const std::string& purgeTally() {
  static const std::string text = purgeStart() + "..\n\n1 records purged. 1 records kept.\n";
  return text;
}

const std::string& purgeReport() {
  // One record is left, so the used size is 4102 + 100 = 4202. With list false, finalReport leaves
  // the computed and directory sizes out and their values don't matter.
  static const std::string text = purgeTally() + renamingLines("d.dat", "d.bak", "d.new") +
                                  finalReport(false, 4202, 4202, 4202);
  return text;
}

std::string recoveryLines(int record, unsigned long bytesRead) {
  return "\nbad news! read of record " + std::to_string(record) + " failed after reading " +
         std::to_string(bytesRead) +
         " bytes\n"
         "Let's just assume the header count was off and correct it.\n";
}

std::string renamingLines(const std::string& dupe, const std::string& backup,
                          const std::string& output) {
  return "renaming " + dupe + " to " + backup + "\nrenaming " + output + " to " + dupe + "\n";
}

std::string removalLine(const std::string& output) {
  return "removing purge output file " + output + "\n";
}

// Meant for RunOptions::faults. A non-empty list there also makes start preload the shim and pass
// it the pipe descriptors that waitUntilPaused and resume work on.
std::vector<std::pair<std::string, std::string>> pauseBefore(const std::string& call,
                                                             const std::string& file, int nth) {
  return {{"DIDURIVU_PAUSE", call},
          {"DIDURIVU_PAUSE_ON", file},
          {"DIDURIVU_PAUSE_NTH", std::to_string(nth)}};
}

void E2eTest::SetUp() {
  // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
  // afterwards.
  std::string pattern = scratchRoot_ + "/didurivu-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // mkdtemp creates the directory with mode 0700; it is opened to 0755 so that a run under another
  // user can enter it.
  dir_ = pattern;
  ::chmod(dir_.c_str(), 0755);
}

void E2eTest::TearDown() {
  // The overloads with an error code don't throw on file system errors, so a directory that is
  // gone or unreadable doesn't stop the clean-up.
  std::error_code ignored;
  // A test may leave a directory without write permission behind.
  for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
    if (entry.is_directory(ignored)) ::chmod(entry.path().c_str(), 0755);
  }
  fs::remove_all(dir_, ignored);
  if (!binDir_.empty()) fs::remove_all(binDir_, ignored);
}

void E2eTest::writeFile(const std::string& name, const std::string& bytes, unsigned mode) {
  // An existing file may be read-only from an earlier call, so it is made writable before it is
  // opened. The requested mode comes last, after the writing, and is set by chmod so that the
  // umask doesn't trim it.
  std::string full = path(name);
  ::chmod(full.c_str(), 0644);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check makes a failed flush of the last buffered bytes count as a failure
  // too.
  out.close();
  ASSERT_TRUE(out) << "can't write " << full;
  ::chmod(full.c_str(), mode);
}

std::string E2eTest::readFile(const std::string& name) const { return contentsOf(path(name)); }

std::set<std::string> E2eTest::files() const {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
  return names;
}

void E2eTest::expectDirectory(const std::map<std::string, std::string>& expected) const {
  std::set<std::string> names;
  for (const auto& [name, bytes] : expected) {
    names.insert(name);
    EXPECT_BYTES(readFile(name), bytes) << name;
  }
  // A missing file reads as empty and would match an expected empty one, so the names are compared
  // as well; this also catches files that nobody expected.
  EXPECT_EQ(files(), names);
}

::testing::AssertionResult E2eTest::refused(const RunResult& result, const std::string& out,
                                            const std::map<std::string, std::string>& left) const {
  // Mismatches are collected rather than returned at the first one, so a failure shows output,
  // status and files together. An empty text at the end means success.
  std::ostringstream why;
  if (result.out != out) {
    why << "standard output is\n" << result.out << "instead of\n" << out;
    why << "standard error is\n" << result.err << "\n";
  }
  if (result.status != 1) why << "status " << result.status << " instead of 1\n";
  std::set<std::string> names;
  for (const auto& [name, bytes] : left) {
    names.insert(name);
    const ::testing::AssertionResult same = sameBytes(readFile(name), bytes);
    if (!same) why << name << ": " << same.message() << "\n";
  }
  if (files() != names) {
    why << "the directory holds " << ::testing::PrintToString(files()) << " instead of "
        << ::testing::PrintToString(names) << "\n";
  }
  if (why.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why.str();
}

// Whether a run gets a JSON twin is settled before it starts, because the copy has to hold the
// files as they were before this run changed them. The comparison comes after finish, once the
// text run's result is known.
RunResult E2eTest::run(const std::vector<std::string>& args, const RunOptions& options) {
#ifdef DIDURIVU_JSON_TWIN
  // Runs whose words or faults name the test directory itself would reach past
  // the copy; --help and --version make no document.
  // DIDURIVU_JSON_TWIN=off leaves it out, where each run costs much (an emulator).
  const char* setting = std::getenv("DIDURIVU_JSON_TWIN");
  // With another run still in progress, the files may be locked or about to change, so no copy is
  // made.
  bool twin = options.jsonTwin && liveChildren_ == 0 &&
              (setting == nullptr || std::string(setting) != "off");
  const std::string directory = fs::path(dir_).filename();  // in a POSIX or a Windows path
  for (const std::string& word : args) {
    // Options are matched without regard to case, but the directory's name is searched for in the
    // word as given.
    std::string folded = word;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word.find(directory) != std::string::npos || folded == "--json" || folded == "--help" ||
        folded == "-h" || folded == "--version") {
      twin = false;
    }
  }
  for (const auto& fault : options.faults) {
    if (fault.second.find(dir_) != std::string::npos) twin = false;
  }
  // A copy of the 4 GiB case would read it all.
  std::uintmax_t bytes = 0;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
    if (entry.is_regular_file(ignored)) bytes += entry.file_size(ignored);
  }
  // The limit is 64 MiB for the whole directory. Sizes are logical lengths, so a sparse file
  // counts in full even if it takes little disk space.
  if (bytes > (std::uintmax_t{64} << 20)) twin = false;
  const std::string copy = dir_ + ".json";
  if (twin) {
    // A copy left from before would make cp put the directory inside it instead of creating it. cp
    // -a keeps modes, times and links; if it fails, the run goes on without a twin.
    fs::remove_all(copy);
    twin = ::system(("cp -a '" + dir_ + "' '" + copy + "'").c_str()) == 0;
  }
#endif
  Child child = start(args, options);
  RunResult result = finish(child, args, options);
#ifdef DIDURIVU_JSON_TWIN
  if (twin) checkJsonTwin(args, options, copy, result);
  fs::remove_all(copy);
#endif
  return result;
}

namespace {

// With DIDURIVU_SEED_DIR set, every run's words and dupe file go there as an
// input of the fuzz target (fuzz/fuzz_run.cpp): a byte for the words, the
// first delete name, then the file. Files too large for the fuzzer's inputs
// are left out.
void writeFuzzSeed(const std::string& directory, const std::vector<std::string>& args) {
  const char* seeds = std::getenv("DIDURIVU_SEED_DIR");
  if (seeds == nullptr) return;
  // One bit per word: list 1, truncate 2, purge 4, delete 8, dry run 16, JSON 32. For example
  // {"d.dat", "purge", "-n"} gives 4 + 16 = 20.
  unsigned char pick = 0;
  std::string dupe, name;
  bool named = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i];
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "-n" || word == "--dry-run") {
      pick |= 16;
    } else if (word == "--json") {
      pick |= 32;
    } else if (!named) {
      // The file name is the first word that isn't one of these options, taken from args because
      // the lower-cased word might name no file.
      dupe = args[i];
      named = true;
    } else if (word == "list") {
      pick |= 1;
    } else if (word == "truncate") {
      pick |= 2;
    } else if (word == "purge") {
      pick |= 4;
    } else if (word == "delete") {
      pick |= 8;
      // The cut at 51 bytes lets the length fit the single byte written before the name. A delete
      // without a name gives length 0.
      if (i + 1 < args.size()) name = args[i + 1].substr(0, 51);
      break;
    }
  }
  if (!named || !fs::is_regular_file(directory + "/" + dupe)) return;
  std::string seed(1, static_cast<char>(pick));
  // Deleting "AB" without other words gives the bytes 8, 2, 'A', 'B' and then the file.
  if ((pick & 8) != 0) seed += static_cast<char>(name.size()) + name;
  seed += contentsOf(directory + "/" + dupe);
  if (seed.size() > 16384) return;
  // Naming the seed by its hash makes repeated runs with the same input overwrite one file instead
  // of piling up copies.
  const std::size_t hash = std::hash<std::string>{}(seed);
  std::ofstream(std::string(seeds) + "/e2e-" + std::to_string(hash), std::ios::binary) << seed;
}

// A new directory of mode 0755 in /tmp holding a copy of each of `files` that
// exists, of mode 0755.
std::string reachableCopies(const std::vector<std::string>& files) {
  char pattern[] = "/tmp/didurivu-bin-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    throw fs::filesystem_error("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
  }
  ::chmod(pattern, 0755);
  for (const std::string& file : files) {
    // An empty or absent path is skipped, so a build without the shim still gets its binary
    // copied.
    if (file.empty() || !fs::exists(file)) continue;
    // Copies keep their base names, by which start finds them again; two files with the same base
    // name would collide.
    const std::string copy = std::string(pattern) + "/" + fs::path(file).filename().string();
    fs::copy_file(file, copy);
    fs::permissions(copy, fs::perms(0755));
  }
  return pattern;
}

}  // namespace

// Everything that allocates or can be reported as a test failure, such as the argument list, pipes
// and terminals, is mostly done before the fork. The Child returned owns the parent's ends of the
// pipes or terminals, which finish closes.
Child E2eTest::start(const std::vector<std::string>& args, const RunOptions& options) {
  writeFuzzSeed(dir_, args);
  ++liveChildren_;
  std::string binary = binaryPath();
  std::string shim = DIDURIVU_FAULT_SHIM;
  // An explicit user takes precedence over `unprivileged`, which changes nothing when the tests
  // aren't root, since the run is then unprivileged already.
  const bool switchUser = options.as.has_value() || (options.unprivileged && ::geteuid() == 0);
  const RunAs as = options.as.value_or(RunAs{kNobody, kNobody, {}});
  if (switchUser) {
    // The checkout may be closed to other users (root's home is 0700): the run
    // loads private copies from a directory anyone can reach.
    if (binDir_.empty()) binDir_ = reachableCopies({binary, shim});
    binary = binDir_ + "/" + fs::path(binary).filename().string();
    shim = binDir_ + "/" + fs::path(shim).filename().string();
  }
  // The order is wrapper, env with LD_PRELOAD, runner, binary, arguments. With a wrapper of
  // strace, faults set and no runner, that is: strace env LD_PRELOAD=shim binary d.dat purge.
  std::vector<std::string> argvStrings = options.wrapper;
  // The shim goes into didurivu alone, not into the wrapper.
  const bool preloadThroughEnv = !options.faults.empty() && !options.wrapper.empty();
  if (preloadThroughEnv) argvStrings.insert(argvStrings.end(), {"env", "LD_PRELOAD=" + shim});
  for (const std::string& word : runner()) argvStrings.push_back(word);
  argvStrings.push_back(binary);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argvStrings, which must not grow or change from here until the exec.
  // execvp finds the end of the list by the null pointer.
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string cwd = dir_;

  Child child;
  int outPipe[2], errPipe[2], pausePipe[2], resumePipe[2];
  // Two pipes carry the output; pausePipe takes the shim's byte to the test, and resumePipe takes
  // the answer back.
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0 || ::pipe(pausePipe) != 0 ||
      ::pipe(resumePipe) != 0) {
    ADD_FAILURE() << "no pipes";
    return child;
  }
  // What a terminal shows depends on the locale's character set.
  if ((options.terminal || options.errorsToTerminal) && options.locale.empty()) {
    ADD_FAILURE() << "a run on a terminal gives its locale";
  }
  int terminal = -1, errTerminal = -1;
  std::string terminalName, errTerminalName;
  auto openTerminal = [](int* master, std::string* name) {
    *master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The other side of a pseudo-terminal can be opened only after grantpt and unlockpt. ptsname
    // returns static storage, so its name is copied before a second terminal is opened.
    if (*master < 0 || ::grantpt(*master) != 0 || ::unlockpt(*master) != 0) return false;
    *name = ::ptsname(*master);
    return true;
  };
  if ((options.terminal && !openTerminal(&terminal, &terminalName)) ||
      (options.errorsToTerminal && !openTerminal(&errTerminal, &errTerminalName))) {
    ADD_FAILURE() << "no pseudo-terminal";
    return child;
  }
  // The shim gets these two ends by number. They are left out of the child's close list below and
  // have no close-on-exec flag, so they are still open after the exec.
  const std::string pauseFd = std::to_string(pausePipe[1]);
  const std::string resumeFd = std::to_string(resumePipe[0]);
  pid_t pid = ::fork();
  if (pid == 0) {
    setDefaultDisposition();
    auto rawTerminal = [](const std::string& name) {
      // O_NOCTTY keeps this from becoming the controlling terminal. O_CLOEXEC drops this extra
      // descriptor at the exec, while the copies dup2 makes on 1 and 2 stay open.
      const int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      struct termios mode;
      ::tcgetattr(fd, &mode);
      ::cfmakeraw(&mode);
      ::tcsetattr(fd, TCSANOW, &mode);
      return fd;
    };
    int out = outPipe[1];
    // The file must exist already, and a relative path is resolved before the chdir, against the
    // test process's own directory. A terminal, if asked for, overrides it.
    if (!options.stdoutFile.empty()) out = ::open(options.stdoutFile.c_str(), O_WRONLY);
    if (options.terminal) out = rawTerminal(terminalName);
    const int err = options.errorsToTerminal ? rawTerminal(errTerminalName) : errPipe[1];
    for (int master : {terminal, errTerminal}) {
      if (master >= 0) ::close(master);
    }
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The write ends live on as descriptors 1 and 2, so the originals can go. The parent's ends
    // must go as well, or the child would itself keep a reader of its own output open.
    for (int fd : {outPipe[0], errPipe[0], outPipe[1], errPipe[1], pausePipe[0], resumePipe[1]}) {
      ::close(fd);
    }
    // This has to follow dup2, which would open 1 and 2 again.
    for (int fd : options.closed) ::close(fd);
    // Set-up failures leave by _exit, which skips the exit handlers and buffered output inherited
    // from the test process. The statuses tell them apart: 126 for the directory, 125 for the user
    // switch and 127 for the exec.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // A run that dies of SIGQUIT leaves no core file among the files compared.
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (options.fileSizeLimit) {
      struct rlimit limit = {*options.fileSizeLimit, *options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // A sanitizer report must not pass for one of the tool's own statuses.
    // LeakSanitizer can't work under ptrace, and strace is ptrace.
    const bool traced = !options.wrapper.empty() && options.wrapper[0] == "strace";
    ::setenv("ASAN_OPTIONS",
             traced ? "exitcode=86:verify_asan_link_order=0:detect_leaks=0"
                    : "exitcode=86:verify_asan_link_order=0",
             1);
    ::setenv("UBSAN_OPTIONS", "halt_on_error=1:exitcode=87", 1);
    if (!options.locale.empty()) ::setenv("LC_ALL", options.locale.c_str(), 1);
    if (!options.faults.empty()) {
      // Without a wrapper the variable is set here and takes effect at the exec. The pause
      // descriptors and fault settings go into the environment in both cases.
      if (!preloadThroughEnv) ::setenv("LD_PRELOAD", shim.c_str(), 1);
      ::setenv("DIDURIVU_PAUSE_FD", pauseFd.c_str(), 1);
      ::setenv("DIDURIVU_RESUME_FD", resumeFd.c_str(), 1);
      for (const auto& [key, value] : options.faults) ::setenv(key.c_str(), value.c_str(), 1);
    }
    // Groups come first, then gid, then uid: once the uid is given up, the process may no longer
    // change its groups.
    if (switchUser && (::setgroups(as.groups.size(), as.groups.data()) != 0 ||
                       ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0)) {
      ::_exit(125);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // The parent must drop its copies of the child's ends. While it held the write end of pausePipe,
  // a run that ended without pausing would give waitUntilPaused no end of file.
  for (int fd : {outPipe[1], errPipe[1], pausePipe[1], resumePipe[0]}) ::close(fd);
  child.pid = pid;
  child.out = outPipe[0];
  if (terminal >= 0) {
    ::close(outPipe[0]);
    child.out = terminal;
  }
  child.err = errPipe[0];
  if (errTerminal >= 0) {
    ::close(errPipe[0]);
    child.err = errTerminal;
  }
  child.paused = pausePipe[0];
  child.resume = resumePipe[1];
  return child;
}

bool E2eTest::waitUntilPaused(Child& child) {
  struct pollfd fd = {child.paused, POLLIN, 0};
  char byte;
  // Waits at most 10 seconds. If the run ends without a pause, the pipe reports its end, read
  // returns 0 and the result is false without the full wait.
  return ::poll(&fd, 1, 10000) == 1 && ::read(child.paused, &byte, 1) == 1;
}

bool E2eTest::endsWithin(const Child& child, int seconds) {
  // Looks every 50 ms, so 5 seconds are 100 looks.
  for (int tick = 0; tick < seconds * 20; ++tick) {
    siginfo_t info = {};
    // WNOWAIT leaves the ended child unreaped, so that finish can still collect its status. With
    // WNOHANG, waitid also returns 0 when nothing has ended, hence the check of si_pid, which was
    // zeroed beforehand.
    if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid) {
      return true;
    }
    ::usleep(50000);
  }
  ::kill(child.pid, SIGKILL);
  // The killed run still has to go through finish, which reports it as 137, that is 128 +
  // SIGKILL's 9.
  return false;
}

void E2eTest::resume(Child& child) {
  char byte = 'r';
  EXPECT_EQ(::write(child.resume, &byte, 1), 1);
}

// Must be called once for a started run: it reaps the process, closes the descriptors and makes
// room for JSON twins again. `args` serve the messages and tell which delete warnings are
// expected.
RunResult E2eTest::finish(Child& child, const std::vector<std::string>& args,
                          const RunOptions& options) {
  RunResult result;
  // Both pipes are drained together so that neither can fill and stall the child.
  // The end is the child's exit, not the end of the pipes: helpers that a runner
  // such as wine starts may keep them open long after.
  struct pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int status = 0;
  bool exited = false;
  for (;;) {
    // Stays true only in a round that reads no data. The loop ends on such a round after the exit,
    // so output written just before the exit isn't lost.
    bool drained = true;
    // While the child runs, the 20 ms limit also sets how often its exit is looked for; afterwards
    // poll only picks up what is already there.
    if (::poll(fds, 2, exited ? 0 : 20) > 0) {
      for (int i = 0; i < 2; ++i) {
        // A closed stream has descriptor -1, which poll skips. Testing for any event, not just
        // POLLIN, lets a hang-up reach the read below.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char chunk[65536];
        ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
        // End of file and a read error both end the stream; on Linux, reading a terminal whose
        // other side is closed gives an error rather than 0.
        if (n > 0) {
          sinks[i]->append(chunk, static_cast<size_t>(n));
          drained = false;
        } else {
          ::close(fds[i].fd);
          fds[i].fd = -1;
        }
      }
    }
    // This test stands before the look for the exit, so at least one more round of reading follows
    // once the exit is seen.
    if (exited && drained) break;
    if (!exited) exited = ::waitpid(child.pid, &status, WNOHANG) == child.pid;
    // With both streams closed there is nothing left to drain, so it blocks until the child ends
    // instead of polling.
    if (fds[0].fd < 0 && fds[1].fd < 0 && !exited) {
      exited = ::waitpid(child.pid, &status, 0) == child.pid;
    }
  }
  // Streams that ended are -1 already. One that a helper process still holds open is closed here
  // without waiting for its end.
  for (int fd : {fds[0].fd, fds[1].fd, child.paused, child.resume}) {
    if (fd >= 0) ::close(fd);
  }
  child = Child{};
  --liveChildren_;
  // A run ended by SIGTERM, signal 15, gives 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Converted before the checks below, so that they compare lines without a trailing CR on either
  // build.
  if (windowsBuild()) {
    result.out = fromTextMode(result.out);
    result.err = fromTextMode(result.err);
  }
  // The tool's own lines on stderr are reasons, one line each; anything else is
  // a crash or a sanitizer report. A run that succeeds has nothing to say there
  // but its warnings: a delete word that named no area, and a header it could
  // not correct (reasonOnSuccess).
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 looks at the start of the line alone, so this tests for the prefix.
    EXPECT_EQ(line.rfind("didurivu: ", 0), 0u)
        << "on stderr from didurivu " << ::testing::PrintToString(args) << ": " << line;
  }
  if (result.status == 0 && !options.reasonOnSuccess) {
    EXPECT_EQ(withoutUnmatchedWords(result.err, args), "")
        << "from didurivu " << ::testing::PrintToString(args);
  }
  return result;
}

::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // For "abc" against "abd" the message says 99 instead of 100 at offset 2; a file that is a
  // prefix of the other shows "end of file". The cast keeps bytes above 127 from printing as
  // negative numbers.
  auto byteAt = [at](const std::string& s) {
    return at < s.size() ? std::to_string(static_cast<unsigned char>(s[at])) : "end of file";
  };
  return ::testing::AssertionFailure()
         << "files differ at offset " << at << ": " << byteAt(actual) << " instead of "
         << byteAt(expected) << " (" << actual.size() << " bytes instead of " << expected.size()
         << ")";
}

::testing::AssertionResult givesReasons(const RunResult& result,
                                        const std::vector<Reason>& reasons) {
  // The Windows program's texts are its system's own: there only the files count.
  const bool textsCount = !windowsBuild();
  // The whole of stderr must match, in the order given, so an extra or missing line fails as well.
  std::string expected;
  for (const Reason& reason : reasons) {
    expected += "didurivu: " + reason.file + (textsCount ? ": " + reason.text : "") + "\n";
  }
  std::string actual;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    // Cuts at the last ": ", so "didurivu: d.dat: Access denied." becomes "didurivu: d.dat". This
    // holds as long as the system's text has no ": " of its own.
    actual += (textsCount ? line : line.substr(0, line.rfind(": "))) + "\n";
  }
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "stderr is\n" << result.err << "instead of\n" << expected;
}

bool windowsBuild() {
  const std::string binary = binaryPath();
  return binary.size() > 4 && binary.compare(binary.size() - 4, 4, ".exe") == 0;
}

bool posixBuild() { return !windowsBuild(); }

bool nativeBuild() { return runner().empty(); }

bool fileSizeLimitsApply() { return posixBuild(); }

bool canRunUnprivileged() {
  if (windowsBuild()) return false;
  if (::geteuid() != 0) return true;
  // Root may still be unable to take this uid, for example in a restricted container. The attempt
  // is made in a forked child because the test process couldn't return to root after it.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool canRunAsAnyone() { return posixBuild() && ::geteuid() == 0; }

bool runsCanPause() { return faultShimAvailable() || faultShimReachesWine(); }

// `underWine` is the case's own statement that its calls are ones the shim can see inside Wine; it
// has no effect on a native run.
bool faultsReach(bool underWine) {
  return faultShimAvailable() || (underWine && faultShimReachesWine());
}

const char* outputWrite() { return windowsBuild() ? "write" : "pwrite"; }

namespace {

std::string holderPath() {
  const std::string binary = binaryPath();
  // Without a slash in the path, find_last_of gives npos, which wraps to 0 when 1 is added, and
  // the bare file name is left.
  return binary.substr(0, binary.find_last_of('/') + 1) + "hold_file.exe";
}

}  // namespace

bool windowsHolderAvailable() {
  return windowsBuild() && ::access(holderPath().c_str(), R_OK) == 0;
}

// Returns once the helper has reported that it holds the file, or has ended or stayed silent.
// Failures aren't thrown or recorded as test failures: the caller has to ask holding().
WindowsHolder::WindowsHolder(const std::string& directory, const std::string& file,
                             const char* how) {
  int input[2], output[2];
  if (::pipe(input) != 0 || ::pipe(output) != 0) return;
  std::vector<std::string> words = runner();
  words.insert(words.end(), {holderPath(), file, how});
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    // The child must not keep input[1]: with its own copy of the write end open, it would never
    // see the end of its input when the destructor closes the parent's.
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  // Kept open for the object's lifetime, since closing it is how the destructor tells the helper
  // to stop.
  input_ = input[1];
  std::string said;
  char chunk[64];
  struct pollfd fd = {output[0], POLLIN, 0};
  // The answer may arrive in pieces, so the search runs over all text so far. Silence for 10
  // seconds or the end of the output stops the wait.
  while (said.find("held") == std::string::npos && ::poll(&fd, 1, 10000) == 1) {
    ssize_t n = ::read(output[0], chunk, sizeof chunk);
    if (n <= 0) break;
    said.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(output[0]);
  holding_ = said.find("held") != std::string::npos;
}

WindowsHolder::~WindowsHolder() {
  // Closing must come before the wait: the helper is waiting for the end of its input, and waiting
  // first would leave both stuck.
  if (input_ >= 0) ::close(input_);
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool faultShimReachesWine() {
  const std::vector<std::string> words = runner();
  // The runner must be the single word "wine"; a full path or further arguments make this false.
  return windowsBuild() && words.size() == 1 && words[0] == "wine" &&
         ::access(DIDURIVU_FAULT_SHIM, R_OK) == 0;
}

bool faultShimAvailable() {
#ifdef __linux__
  // The shim is built for this machine, so it goes only into a native binary.
  return nativeBuild() && ::access(DIDURIVU_FAULT_SHIM, R_OK) == 0;
#else
  return false;
#endif
}

}  // namespace didurivu::testing
