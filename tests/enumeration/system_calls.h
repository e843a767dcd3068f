// What the kernel saw a run do in a directory, read from strace's record of it,
// under the kinds of call the fault shim records (an openat is an open, a
// newfstatat of a descriptor an fstat, an fcntl that takes or asks for a lease
// a setlease or getlease, a reopen through /proc/self/fd an open of the file it
// reaches), so that the two can be compared: a call that went past the shim
// shows as a difference.
#ifndef DIDURIVU_TESTS_ENUMERATION_SYSTEM_CALLS_H_
#define DIDURIVU_TESTS_ENUMERATION_SYSTEM_CALLS_H_

#include <string>
#include <vector>

namespace didurivu::testing {

/// Whether strace runs here (it may be missing, or tracing may not be allowed).
bool straceWorks();

/// The kinds of the calls on `directory` and the files in it, in order, from
/// the output of `strace -f -y -qq -s 0 -o <file>`, for a process that ran in
/// `directory`. A system call the shim has no kind for shows as "?" + its name.
std::vector<std::string> callKindsFromStrace(const std::string& straceFile,
                                             const std::string& directory);

}  // namespace didurivu::testing

#endif  // DIDURIVU_TESTS_ENUMERATION_SYSTEM_CALLS_H_
