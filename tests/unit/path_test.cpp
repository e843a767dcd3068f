/*
 * Cuts path names into drive, directory, base and extension, then joins the same parts again with
 * ".BAK" as the extension. A single table row checks both directions, so a wrong cut also shows in
 * the backup name.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace didurivu::platform {
namespace {

TEST(PathNames, SplitAndCompose) {
  struct Case {
    const char* name;
    const char* drive;
    const char* directory;
    const char* base;
    const char* extension;
    const char* backup;
  };
  // Both kinds of slash end a directory, and only the last dot after it starts the extension:
  // "Dupe.File.dat" gives "Dupe.File" and ".dat".
  const Case cases[] = {
      {"F:\\ORV\\DIDURIVU.DAT", "F:", "\\ORV\\", "DIDURIVU", ".DAT", "F:\\ORV\\DIDURIVU.BAK"},
      {"DUPES", "", "", "DUPES", "", "DUPES.BAK"},
      {"..\\DUPES", "", "..\\", "DUPES", "", "..\\DUPES.BAK"},
      {"sub/dupes", "", "sub/", "dupes", "", "sub/dupes.BAK"},
      {"a.b/c.d/Dupe.File.dat", "", "a.b/c.d/", "Dupe.File", ".dat", "a.b/c.d/Dupe.File.BAK"},
      {"C:dupes.dat", "C:", "", "dupes", ".dat", "C:dupes.BAK"},
      {"/var/orv/", "", "/var/orv/", "", "", "/var/orv/.BAK"},
      {"x.", "", "", "x", ".", "x.BAK"},
  };
  for (const Case& c : cases) {
    PathParts parts = splitPath(c.name);
    EXPECT_EQ(parts.drive, c.drive) << c.name;
    EXPECT_EQ(parts.directory, c.directory) << c.name;
    EXPECT_EQ(parts.base, c.base) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
    EXPECT_EQ(composePath(parts, ".BAK"), c.backup) << c.name;
  }
}

}  // namespace
}  // namespace didurivu::platform
