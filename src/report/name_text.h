// Names as a JSON document carries them. An area name is whatever bytes the mail
// processor wrote, and a file name whatever the system holds; a document must be
// UTF-8. Valid UTF-8 stays as it is; any other name is read as code page 437,
// the DOS code page of the program that writes the dupe file. A name that is not
// plain printable ASCII also goes with its exact bytes in hex, so that a script
// can hand it back (to delete) byte for byte.
#ifndef DIDURIVU_REPORT_NAME_TEXT_H_
#define DIDURIVU_REPORT_NAME_TEXT_H_

#include <cstddef>
#include <string>

namespace didurivu {

struct NameText {
  std::string utf8;  // the name as text
  bool plain;        // printable ASCII alone (0x20 to 0x7E): the text is the bytes
  std::string hex;   // the bytes in lower-case hex, for a name that isn't plain
};

NameText nameText(const std::string& bytes);
bool isUtf8(const std::string& bytes);
/// The length of the UTF-8 sequence at `at`, or 0 where none begins there.
std::size_t utf8Length(const std::string& bytes, std::size_t at);
/// `text` as a terminal may be sent it: what the terminal would take for a
/// control shows as '?', one a byte, so that the listing's columns stay where
/// they are. That is C0 and DEL, and on a terminal that shows UTF-8 (`utf8`)
/// a stray byte 0x80 to 0x9F and the UTF-8 forms of U+0080 to U+009F, valid
/// UTF-8 letters keeping their bytes; on any other every byte 0x80 to 0x9F,
/// which such a terminal takes for a C1 control (0x9B is CSI).
std::string shownOnConsole(std::string text, bool utf8);
/// ASCII A-Z lower-cased, as the report shows file names in the renaming lines.
std::string lowerCased(const std::string& text);
std::string fromCodePage437(const std::string& bytes);

}  // namespace didurivu

#endif  // DIDURIVU_REPORT_NAME_TEXT_H_
