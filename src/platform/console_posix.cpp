// The console on POSIX: a terminal takes bytes, shown in the character set of
// the user's locale, which is asked without changing the run's own.
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <unistd.h>

#include "platform/console.h"

namespace didurivu::platform {

bool isConsole(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool terminalShowsUtf8() {
  const locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return false;
  const char* codeset = ::nl_langinfo_l(CODESET, user);
  const bool utf8 = codeset != nullptr &&
                    (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
  ::freelocale(user);
  return utf8;
}

bool commandLineIsUnicode() { return false; }

bool consoleTakesUnicode() { return false; }

bool writeToConsole(std::FILE*, const std::string&) { return false; }

}  // namespace didurivu::platform
