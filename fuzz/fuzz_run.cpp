// Runs one whole maintenance run per input, in process, on a real file, and
// checks what the run promises from the bytes alone. The first byte picks the
// words (bit 0 list, 1 truncate, 2 purge, 3 delete with a name taken from the
// next bytes, 4 a dry run, 5 the JSON report); the rest is the dupe file. Every broken promise is
// an abort with a one-line reason; the sanitizers make every memory or
// undefined-behaviour fault one too.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/didurivu.h"
#include "db/dupe_format.h"
#include "report/exit_status.h"

namespace {

using didurivu::AREA_COUNT_OFFSET;
using didurivu::HEADER_SIZE;

std::string workDir;

std::string inWorkDir(const char* name) { return workDir + "/" + name; }

std::optional<std::string> contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

std::uint16_t word(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// `a` and `b` are the same bytes, the header's area count apart.
bool sameApartFromCount(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((i == AREA_COUNT_OFFSET || i == AREA_COUNT_OFFSET + 1)) continue;
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A whole database: a header and exactly the records it counts.
bool whole(const std::string& file) {
  if (file.size() < HEADER_SIZE) return false;
  return file.size() == didurivu::fileSizeFor(word(file, didurivu::RECORD_SIZE_OFFSET),
                                              word(file, AREA_COUNT_OFFSET));
}

// As a purge leaves the area table: no tag beyond the records counted.
bool tableCompacted(const std::string& file) {
  for (std::size_t i = word(file, AREA_COUNT_OFFSET); i < didurivu::MAX_AREAS; ++i) {
    if (word(file, didurivu::AREA_TABLE_OFFSET + 2 * i) != 0) return false;
  }
  return true;
}

// The records of `purged` are, in order, some of the whole records `original` holds.
bool recordsKeptInOrder(const std::string& original, const std::string& purged) {
  const std::size_t size = word(original, didurivu::RECORD_SIZE_OFFSET);
  if (word(purged, didurivu::RECORD_SIZE_OFFSET) != size || word(purged, 0) != word(original, 0)) {
    return false;
  }
  const std::size_t kept = word(purged, AREA_COUNT_OFFSET);
  if (kept == 0) return true;
  if (size == 0) return false;
  std::size_t next = 0;  // the first original record not yet matched
  const std::size_t records = (original.size() - HEADER_SIZE) / size;
  for (std::size_t k = 0; k < kept; ++k) {
    const std::string record = purged.substr(HEADER_SIZE + k * size, size);
    while (next < records && original.compare(HEADER_SIZE + next * size, size, record) != 0) {
      ++next;
    }
    if (next == records) return false;
    ++next;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/didurivu-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) ::abort();
  workDir = pattern;
  // The fuzzer ends by exit(), which runs this: no directory is left behind.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(workDir, ignored);
  });
  if (std::freopen("/dev/null", "w", stdout) == nullptr) ::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  ++data;
  --size;
  const bool list = (pick & 1) != 0, truncate = (pick & 2) != 0, purge = (pick & 4) != 0;
  const bool deleting = (pick & 8) != 0, dryRun = (pick & 16) != 0, json = (pick & 32) != 0;
  const std::string dupe = inWorkDir("d.dat");
  std::vector<std::string> words{"didurivu"};
  if (dryRun) words.emplace_back("-n");
  if (json) words.emplace_back("--json");
  words.push_back(dupe);
  if (list) words.emplace_back("list");
  if (truncate) words.emplace_back("truncate");
  if (purge) words.emplace_back("purge");
  if (deleting) {
    std::size_t length = size > 0 ? data[0] % 52 : 0;
    if (length >= size) length = size > 0 ? size - 1 : 0;
    words.emplace_back("delete");
    words.emplace_back(reinterpret_cast<const char*>(data + 1), length);
    words.emplace_back("comm");
    data += length + (size > 0 ? 1 : 0);
    size -= length + (size > 0 ? 1 : 0);
  }

  const std::string original(reinterpret_cast<const char*>(data), size);
  std::FILE* file = std::fopen(dupe.c_str(), "wb");
  if (file == nullptr) ::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) ::abort();
  if (std::fclose(file) != 0) ::abort();

  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int status = didurivu::runMaintenance(static_cast<int>(words.size()), argv.data());

  const std::optional<std::string> after = contentsOf(dupe);
  const std::optional<std::string> backup = contentsOf(inWorkDir("d.BAK"));
  const bool output = contentsOf(inWorkDir("d.NEW")).has_value();
  if (!after) broken("the dupe file is gone");
  const bool purging = purge || deleting;
  if (dryRun) {
    if (*after != original || backup || output) broken("a dry run changed a file");
  } else if (status == didurivu::EXIT_ERROR) {
    if (!sameApartFromCount(*after, original)) broken("status 1, yet the dupe file changed");
    if (output) broken("status 1, yet a .NEW is left");
    if (backup) broken("status 1, yet a .BAK was made");
  } else if (status == didurivu::EXIT_OK && purging && backup) {
    if (!whole(*after) || !tableCompacted(*after)) broken("a purge left a file that isn't whole");
    if (!recordsKeptInOrder(original, *after)) broken("a purge kept records the file never had");
    if (!sameApartFromCount(*backup, original)) broken("the backup isn't the original");
    if (output) broken("a purge that succeeded left its .NEW");
  } else if (status == didurivu::EXIT_OK && truncate) {
    if (after->size() > original.size() ||
        !sameApartFromCount(*after, original.substr(0, after->size()))) {
      broken("a truncation changed more than the file's end and its count");
    }
    if (after->size() != original.size() && !whole(*after)) {
      broken("a truncation cut elsewhere than at the records' end");
    }
  } else if (status == didurivu::EXIT_OK) {
    if (!sameApartFromCount(*after, original)) broken("status 0, yet the dupe file changed");
  }
  ::unlink(dupe.c_str());
  ::unlink(inWorkDir("d.BAK").c_str());
  ::unlink(inWorkDir("d.NEW").c_str());
  return 0;
}
