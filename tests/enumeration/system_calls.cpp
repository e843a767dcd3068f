/*
 * Reduces strace's text output to the ordered kinds of call that touched one directory. Each line
 * is cut into a name, arguments and result; the name gives the kind, sometimes refined by flags,
 * and the layout of the arguments decides where its paths are found. Relative names are completed
 * from the descriptor's annotation or the given directory, and a call is kept if at least one of
 * its paths lies in that directory. The annotations come from strace's -y option, without which
 * calls on bare descriptors could not be placed.
 */
#include "enumeration/system_calls.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

namespace didurivu::testing {

namespace {

// The arguments of a call as strace prints them, split at the commas between
// them (not those inside braces, brackets or strings).
std::vector<std::string> argumentsOf(const std::string& text) {
  // For example, `3</d/a>, "x,y", 5` gives three arguments, because the comma inside the quotes
  // does not split. Empty text gives none.
  std::vector<std::string> arguments;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      current += c;
      // The escaped character is taken together with its backslash, so an escaped quote does not
      // end the string.
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '{' || c == '[' || c == '(' || c == '<') ++depth;
    if (c == '}' || c == ']' || c == ')' || c == '>') --depth;
    if (c == ',' && depth == 0) {
      arguments.push_back(current);
      current.clear();
      // Drops the space after the comma, so that later checks can look for a quote as the first
      // character.
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

// The path in a descriptor's annotation, "3</dir/file>" or "AT_FDCWD</dir>".
std::string annotated(const std::string& argument) {
  std::size_t open = argument.find('<');
  std::size_t close = argument.find('>', open);
  // A search from npos finds nothing, so a missing '<' also ends here. An empty result means the
  // argument carries no annotation.
  if (open == std::string::npos || close == std::string::npos) return "";
  return argument.substr(open + 1, close - open - 1);
}

std::string unquoted(const std::string& argument) {
  // Arguments that are not strings, such as NULL or an address, give an empty name.
  if (argument.size() < 2 || argument.front() != '"') return "";
  std::string text;
  for (std::size_t i = 1; i + 1 < argument.size(); ++i) {
    if (argument[i] == '\\' && i + 2 < argument.size()) ++i;
    text += argument[i];
  }
  return text;
}

// `path` taken from the directory in `base` (a descriptor or AT_FDCWD).
std::string resolved(const std::string& base, const std::string& path, const std::string& cwd) {
  // An absolute path ignores the base, as it does in the kernel. Otherwise base `5</d/s>` with "f"
  // gives "/d/s/f", and an empty path means what the descriptor itself refers to.
  if (!path.empty() && path[0] == '/') return path;
  std::string directory = annotated(base);
  if (directory.empty()) directory = cwd;
  return path.empty() ? directory : directory + "/" + path;
}

// Variants of one operation share a kind, so the result does not depend on which one the C library
// chose. A name missing from the table is reported with a question mark unless a later branch sets
// its kind.
const std::map<std::string, std::string>& kinds() {
  static const std::map<std::string, std::string> table = {
      {"open", "open"},          {"openat", "open"},         {"creat", "open"},
      {"read", "read"},          {"pread64", "pread"},       {"write", "write"},
      {"pwrite64", "pwrite"},    {"fsync", "fsync"},         {"fdatasync", "fdatasync"},
      {"close", "close"},        {"ftruncate", "ftruncate"}, {"fchmod", "fchmod"},
      {"fchown", "fchown"},      {"link", "link"},           {"linkat", "link"},
      {"rename", "rename"},      {"renameat", "rename"},     {"renameat2", "rename"},
      {"unlink", "unlink"},      {"unlinkat", "unlink"},     {"flock", "flock"},
      {"stat", "stat"},          {"lstat", "lstat"},         {"fstat", "fstat"},
      {"readlink", "readlink"},  {"readlinkat", "readlink"}, {"chmod", "chmod"},
      {"fchmodat", "chmod"},     {"chown", "chown"},         {"lchown", "chown"},
      {"fchownat", "chown"},     {"fcntl", "fcntl"},         {"flistxattr", "listxattr"},
      {"fgetxattr", "getxattr"}, {"fsetxattr", "setxattr"},  {"fremovexattr", "removexattr"},
      {"statfs", "statfs"},      {"fstatfs", "fstatfs"},
  };
  return table;
}

// The calls whose first (and for some second) argument is a file name, as
// opposed to data that strace also shows in quotes (getrandom's).
const std::set<std::string>& pathCalls() {
  // Calls that take a directory descriptor first, such as openat, are left out: their name is the
  // second argument and is resolved against that descriptor.
  static const std::set<std::string> names = {
      "open",      "creat",      "stat",        "lstat",        "unlink",   "link",
      "rename",    "readlink",   "chmod",       "chown",        "lchown",   "access",
      "truncate",  "mkdir",      "rmdir",       "symlink",      "utime",    "utimes",
      "mknod",     "statfs",     "setxattr",    "lsetxattr",    "getxattr", "lgetxattr",
      "listxattr", "llistxattr", "removexattr", "lremovexattr", "chdir"};
  return names;
}

// The character after the prefix is checked so that "/tmp/ab" does not count as inside "/tmp/a".
// `directory` must therefore come without a trailing slash.
bool inDirectory(const std::string& path, const std::string& directory) {
  return path.compare(0, directory.size(), directory) == 0 &&
         (path.size() == directory.size() || path[directory.size()] == '/');
}

}  // namespace

// Traces a trivial command, so a missing program and a refusal to trace both show up as a nonzero
// status.
bool straceWorks() { return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0; }

std::vector<std::string> callKindsFromStrace(const std::string& straceFile,
                                             const std::string& directory) {
  std::vector<std::string> calls;
  std::ifstream lines(straceFile);
  for (std::string line; std::getline(lines, line);) {
    // "[PID ]name(arguments)   = result"; the pid only while several processes run.
    std::size_t nameStart = line.find_first_not_of("0123456789 ");
    std::size_t open = line.find('(', nameStart);
    // The last " = " is taken, since a file name among the arguments could contain one as well.
    std::size_t close = line.rfind(" = ");
    if (nameStart == std::string::npos || open == std::string::npos || close == std::string::npos ||
        close < open) {
      continue;  // signals, exits
    }
    // Steps back over the padding to the parenthesis that closes the arguments. Searching
    // backwards from the result avoids the one in an error text such as "(No such file or
    // directory)".
    close = line.find_last_of(')', close);
    const std::string name = line.substr(nameStart, open - nameStart);
    // The shim's own bookkeeping: where a write lands.
    if (name == "lseek") continue;
    const std::vector<std::string> args = argumentsOf(line.substr(open + 1, close - open - 1));
    if (args.empty()) continue;
    std::vector<std::string> paths;
    std::string kind = kinds().count(name) != 0 ? kinds().at(name) : "?" + name;
    const bool at = name.size() > 2 && (name.compare(name.size() - 2, 2, "at") == 0 ||
                                        name == "renameat2" || name == "statx");
    if (name == "newfstatat" || name == "fstatat64" || name == "statx") {
      const std::string path = unquoted(args[1]);
      // The flags are statx's third argument but the last one of the other two calls.
      const std::string flags = name == "statx" ? args[2] : args.back();
      // An empty name with this flag asks about the descriptor itself: `newfstatat(3</d/a>, "",
      // {...}, AT_EMPTY_PATH)` becomes an fstat of "/d/a".
      if (path.empty() && flags.find("AT_EMPTY_PATH") != std::string::npos) {
        kind = "fstat";
      } else {
        kind = flags.find("AT_SYMLINK_NOFOLLOW") != std::string::npos ? "lstat" : "stat";
      }
      paths.push_back(resolved(args[0], path, directory));
    } else if (name == "linkat" || name == "renameat" || name == "renameat2") {
      // Both names are collected, so a move into or out of the directory counts as well as one
      // within it.
      paths.push_back(resolved(args[0], unquoted(args[1]), directory));
      paths.push_back(resolved(args[2], unquoted(args[3]), directory));
      // An exchange is the same system call as a rename and differs only in its flags.
      if (name == "renameat2" && args.size() > 4 &&
          args[4].find("RENAME_EXCHANGE") != std::string::npos) {
        kind = "exchange";
      }
    } else if (at && unquoted(args[1]).rfind("/proc/self/fd/", 0) == 0) {
      // A reopen through /proc: the file it reached, as the result names it.
      paths.push_back(annotated(line.substr(line.rfind(" = "))));
    } else if (at) {
      paths.push_back(resolved(args[0], unquoted(args[1]), directory));
    } else if (pathCalls().count(name) != 0) {
      // A second name only for these; readlink's second argument is its buffer.
      const bool two = name == "link" || name == "rename" || name == "symlink";
      for (std::size_t i = 0; i < args.size() && i < (two ? 2 : 1); ++i) {
        // An argument without an opening quote is no printed name and is passed over.
        if (args[i].front() == '"') paths.push_back(resolved("", unquoted(args[i]), directory));
      }
    } else {
      // Only the lease commands get kinds of their own; other uses of fcntl keep the general one.
      if (name == "fcntl" && args.size() > 1 &&
          (args[1] == "F_SETLEASE" || args[1] == "F_GETLEASE")) {
        kind = args[1] == "F_SETLEASE" ? "setlease" : "getlease";
      }
      // What remains is placed by its first argument as a descriptor. One without an annotation
      // yields an empty path and so drops out below.
      paths.push_back(annotated(args[0]));
    }
    // Stops at the first match, so a rename with both names in the directory is listed once.
    for (const std::string& path : paths) {
      if (inDirectory(path, directory)) {
        calls.push_back(kind);
        break;
      }
    }
  }
  return calls;
}

}  // namespace didurivu::testing
