// What the console and the command line carry: whether a stream is a console,
// which characters a terminal shows, and how Unicode text reaches the console
// and the program. The reports decide what to write from these alone; nothing
// here changes the run's own C locale.
#ifndef DIDURIVU_PLATFORM_CONSOLE_H_
#define DIDURIVU_PLATFORM_CONSOLE_H_

#include <cstdio>
#include <string>
#include <vector>

namespace didurivu::platform {

/// Whether the stream is an interactive console (so every message is flushed).
bool isConsole(std::FILE* stream);
/// Whether a terminal shows UTF-8 as characters: the character set of the
/// user's locale (LC_ALL, LC_CTYPE, LANG) is UTF-8, read without leaving the
/// run's own C locale; a locale that can't be made counts as another. On
/// Windows the console takes Unicode.
bool terminalShowsUtf8();
/// Whether the command line reaches the program as Unicode (Windows: as UTF-16,
/// handed on as UTF-8), so that it can't carry the bytes of another code page.
bool commandLineIsUnicode();
/// Whether a console takes its text as Unicode (WriteConsoleW) rather than as
/// bytes: Windows.
bool consoleTakesUnicode();
/// Writes the UTF-8 `text` to the console `stream` as Unicode; false if it
/// could not be written whole. Where consoleTakesUnicode() alone.
bool writeToConsole(std::FILE* stream, const std::string& text);
#ifdef _WIN32
/// The words wmain was given, as UTF-8.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#endif

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_CONSOLE_H_
