// Case in the ASCII sense alone, as the DOS program matched its option words
// and area names: A-Z and a-z are the same letters, every other byte is itself.
#ifndef DIDURIVU_DB_ASCII_H_
#define DIDURIVU_DB_ASCII_H_

namespace didurivu {

/// A-Z become a-z; every other byte is left as it is.
char lowerAscii(char c);
/// Equality of two NUL-terminated texts, ASCII letters without regard to case.
bool equalsIgnoringCase(const char* a, const char* b);

}  // namespace didurivu

#endif  // DIDURIVU_DB_ASCII_H_
