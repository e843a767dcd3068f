#include <cstdarg>
#include <cstdio>

#include "run/run_context.h"

namespace didurivu {

void say(const RunContext& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
  va_end(args);
  if (ctx.consoleOutput) std::fflush(stdout);
}

std::string lowerCased(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = lowerAscii(c);
  return lower;
}

void abortPurge(RunContext& ctx, const char* message) {
  say(ctx, "\n%s\n", message);
  // A run without purge has no output file, so there is nothing to announce.
  if (ctx.purgeOutputCreated) {
    say(ctx, "removing purge output file %s\n", lowerCased(ctx.purgeOutputName).c_str());
  }
  ctx.dupe.file.close();
  ctx.purgeOutput.file.close();
  ctx.truncationHandle.close();
  if (ctx.purgeOutputCreated) platform::removeFile(ctx.purgeOutputName);
  endRun(1);
}

}  // namespace didurivu
