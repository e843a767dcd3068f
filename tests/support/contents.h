// A whole file's bytes, for the tests' fixtures, golden files and traces.
#ifndef DIDURIVU_TESTS_SUPPORT_CONTENTS_H_
#define DIDURIVU_TESTS_SUPPORT_CONTENTS_H_

#include <fstream>
#include <sstream>
#include <string>

namespace didurivu::testing {

/// The bytes of the file at `path`; empty if it can't be read.
inline std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace didurivu::testing

#endif  // DIDURIVU_TESTS_SUPPORT_CONTENTS_H_
