// The report on standard output. On a console every message shows at once;
// redirected, the report is buffered and flushed when the run ends.
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "run/run_context.h"

namespace didurivu {

namespace {

bool consoleOutput = false;
bool consoleErrors = false;
int outputError = 0;  // why a part of the report could not be written

std::string safeForConsole(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

}  // namespace

void startReport() {
  consoleOutput = platform::isConsole(stdout);
  consoleErrors = platform::isConsole(stderr);
}

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started above
  if (std::vprintf(format, args) < 0 && outputError == 0) outputError = errno;
  va_end(args);
  if (consoleOutput && std::fflush(stdout) != 0 && outputError == 0) outputError = errno;
}

void sayReason(const std::string& file, const platform::Status& status) {
  const std::string name = consoleErrors ? safeForConsole(file) : file;
  std::fprintf(stderr, "didurivu: %s: %s\n", name.c_str(), status.reason().c_str());
}

int closeReport(int status) {
  // As git does: a report that did not reach its reader is a failed run.
  errno = 0;
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (failed && outputError == 0) outputError = errno;
  errno = 0;
  if (std::fclose(stdout) != 0 && !failed) {
    failed = true;
    outputError = errno;
  }
  if (!failed) return status;
  sayReason("standard output", platform::Status::fromErrno(outputError != 0 ? outputError : EIO));
  return 1;
}

std::string shown(const std::string& text) { return consoleOutput ? safeForConsole(text) : text; }

std::string lowerCased(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = lowerAscii(c);
  return lower;
}

}  // namespace didurivu
