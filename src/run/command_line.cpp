// The command line: the dupe file name, then option words matched without regard
// to (ASCII) case. "delete" turns every word after it into an area name, so an
// area may be called "list" or "truncate". Unknown words are ignored.
#include <cstdio>

#include "run/run_context.h"

namespace didurivu {

bool parseCommandLine(int argc, char** argv, RunContext& ctx) {
  if (argc < 2) return false;
  ctx.dupeName = argv[1];
  for (int i = 2; i < argc; ++i) {
    const char* word = argv[i];
    if (equalsIgnoringCase(word, "list")) {
      ctx.list = true;
    } else if (equalsIgnoringCase(word, "truncate")) {
      ctx.truncate = true;
    } else if (equalsIgnoringCase(word, "purge")) {
      ctx.purge = true;
    } else if (equalsIgnoringCase(word, "delete")) {
      for (++i; i < argc; ++i) {
        ctx.purge = true;
        if (ctx.deleteNames.size() < MAX_DELETE_NAMES) ctx.deleteNames.emplace_back(argv[i]);
      }
    }
  }
  bool anything = !ctx.deleteNames.empty() || ctx.list || ctx.truncate || ctx.purge;
  return anything && !(ctx.purge && ctx.truncate);
}

void printUsage(RunContext& ctx) {
  say(ctx, "usage: DIDURIVU <dupefile> [list]|[truncate]|[purge]|[delete <area>...<area>]\n");
  say(ctx, "       dupefile is the ORV duplicate checking file (didurivu.dat).\n");
  say(ctx, "       list     displays each area record in the file even if status is ok.\n");
  say(ctx, "       truncate is required (upper/lowercase) to enable truncation\n");
  say(ctx, "       purge    drops records that have no dupe entries, that have blank\n");
  say(ctx, "                areanames, or that duplicate previously defined areas.\n");
  say(ctx, "       delete   removes areas from the dupe database. purge is implied.\n");
  say(ctx, "example:\n");
  say(ctx, "       DIDURIVU F:\\ORV\\DIDURIVU.DAT TRUNCATE\n");
  say(ctx, "       DIDURIVU F:\\ORV\\DIDURIVU.DAT Purge list\n");
  say(ctx, "       DIDURIVU F:\\ORV\\DIDURIVU.DAT delete comm tech sysop\n");
}

}  // namespace didurivu
