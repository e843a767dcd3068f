// What the tests of a run among its neighbours share: the canonical purge's
// texts, and the hand of another program or user on the files.
#ifndef DIDURIVU_TESTS_SUPPORT_NEIGHBOURHOOD_H_
#define DIDURIVU_TESTS_SUPPORT_NEIGHBOURHOOD_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/e2e.h"

namespace didurivu::testing {

// Record A is dropped, B kept.
inline const std::string& kBefore = purgeBefore();
inline const std::string& kAfter = purgeAfter();
inline const std::string& kStart = purgeStart();
inline const std::string& kPurged = purgeTally();
inline const std::string& kPurgeReport = purgeReport();
inline const std::string kSwapLines = renamingLines("d.dat", "d.bak", "d.new");
inline const std::string kRemoving = removalLine("d.new");
inline const std::string kRenameFailed =
    "\nerror putting purge output file (d.NEW) in the dupe file's place. dupe file left as it "
    "was.\n";

class NeighbourhoodTest : public E2eTest {
 protected:
  void remove(const std::string& name) { ::unlink(path(name).c_str()); }
  bool isRegularFile(const std::string& name) {
    struct stat info;
    return ::lstat(path(name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }
  // What a mail processor does: one record rewritten in place, a new modification time.
  void writeAsTheMailProcessor(const std::string& name) {
    int fd = ::open(path(name).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "Z", 1, 4102 + 1), 1);
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 60, 0}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  // The attribute `name` of `file`, or nothing.
  std::optional<std::string> attribute(const std::string& file, const char* name) {
    char value[4096];
    ssize_t n = ::getxattr(path(file).c_str(), name, value, sizeof value);
    if (n < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(n));
  }
  // Runs a command in the test directory; whether it succeeded.
  bool shell(const std::string& command) {
    return ::system(("cd '" + dir_ + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
};

}  // namespace didurivu::testing

#endif  // DIDURIVU_TESTS_SUPPORT_NEIGHBOURHOOD_H_
