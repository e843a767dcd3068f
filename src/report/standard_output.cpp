#include "report/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "report/report.h"

namespace didurivu {

namespace {

int outputError = 0;            // why a part of the report could not be written
bool outputErrorGiven = false;  // and that the reason is on standard error already

void noteError(int error) {
  if (outputError == 0) outputError = error != 0 ? error : EIO;
}

void flushOnConsole() {
  if (outputIsConsole() && std::fflush(stdout) != 0) noteError(errno);
}

}  // namespace

bool outputIsConsole() {
  static const bool console = platform::isConsole(stdout);
  return console;
}

bool consoleShowsUtf8() {
  static const bool utf8 = platform::terminalShowsUtf8();
  return utf8;
}

void writeOutput(const std::string& text) {
  // A console that takes Unicode shows the text as such; pipes and files keep
  // the report's bytes.
  if (outputIsConsole() && platform::consoleTakesUnicode()) {
    if (!platform::writeToConsole(stdout, text)) noteError(EIO);
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) noteError(errno);
  flushOnConsole();
}

platform::Status flushOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) noteError(errno);
  if (outputError == 0) return platform::Status();
  outputErrorGiven = true;
  return platform::Status::fromErrno(outputError, "standard output");
}

void flushOutputQuietly() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) noteError(errno);
}

int closeReport(int status) {
  // As git does: a report that did not reach its reader is a failed run.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) noteError(errno);
  errno = 0;
  if (std::fclose(stdout) != 0) noteError(errno);
  if (outputError == 0) return status;
  if (!outputErrorGiven) sayReason(platform::Status::fromErrno(outputError, "standard output"));
  return EXIT_ERROR;
}

}  // namespace didurivu
