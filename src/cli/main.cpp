#include <string>
#include <vector>

#include "cli/didurivu.h"
#include "platform/console.h"
#include "report/report.h"

#ifdef _WIN32
// The words as Unicode, handed on as UTF-8, as on Linux: a name outside the
// ANSI code page opens too.
int wmain(int argc, wchar_t** wide) {
  std::vector<std::string> words = didurivu::platform::utf8Arguments(argc, wide);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return didurivu::closeReport(didurivu::runMaintenance(argc, argv.data()));
}
#else
int main(int argc, char** argv) {
  return didurivu::closeReport(didurivu::runMaintenance(argc, argv));
}
#endif
