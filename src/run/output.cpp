// The report on standard output. On a console every message shows at once;
// redirected, the report is buffered and flushed when the run ends.
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "run/run_context.h"

namespace didurivu {

namespace {

bool consoleOutput = false;

}  // namespace

void startReport() { consoleOutput = platform::isConsole(stdout); }

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
  va_end(args);
  if (consoleOutput) std::fflush(stdout);
}

std::string lowerCased(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = lowerAscii(c);
  return lower;
}

}  // namespace didurivu
