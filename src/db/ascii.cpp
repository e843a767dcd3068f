/*
 * Folds case by arithmetic alone, so no locale plays a part in a match.
 */
#include "db/ascii.h"

namespace didurivu {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lowerAscii(*a) != lowerAscii(*b)) return false;
  }
  // At least one text has ended here: "list" against "lists" compares NUL with 's' and fails.
  return *a == *b;
}

}  // namespace didurivu
