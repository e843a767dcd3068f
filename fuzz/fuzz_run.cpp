// Runs one whole maintenance run per input, in process, on a real file. The first
// byte picks the option words (bit 0 list, 1 truncate, 2 purge, 3 delete with a
// name taken from the next bytes); the rest is the dupe file. Whatever the run
// does, the dupe file must still be there afterwards.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run/run_context.h"

namespace {

std::string workDir;

std::string inWorkDir(const char* name) { return workDir + "/" + name; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/didurivu-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) ::abort();
  workDir = pattern;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) ::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  ++data;
  --size;
  std::vector<std::string> words{"didurivu", inWorkDir("d.dat")};
  if (pick & 1) words.emplace_back("list");
  if (pick & 2) words.emplace_back("truncate");
  if (pick & 4) words.emplace_back("purge");
  if (pick & 8) {
    std::size_t length = size > 0 ? data[0] % 52 : 0;
    if (length >= size) length = size > 0 ? size - 1 : 0;
    words.emplace_back("delete");
    words.emplace_back(reinterpret_cast<const char*>(data + 1), length);
    words.emplace_back("comm");
    data += length + (size > 0 ? 1 : 0);
    size -= length + (size > 0 ? 1 : 0);
  }

  const std::string dupe = inWorkDir("d.dat");
  std::FILE* file = std::fopen(dupe.c_str(), "wb");
  if (file == nullptr) ::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) ::abort();
  if (std::fclose(file) != 0) ::abort();

  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  didurivu::runMaintenance(static_cast<int>(words.size()), argv.data());

  struct stat info;
  if (::stat(dupe.c_str(), &info) != 0) ::abort();  // the dupe file was lost
  ::unlink(dupe.c_str());
  ::unlink(inWorkDir("d.BAK").c_str());
  ::unlink(inWorkDir("d.NEW").c_str());
  return 0;
}
