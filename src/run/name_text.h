// Names as a JSON document carries them. An area name is whatever bytes the mail
// processor wrote, and a file name whatever the system holds; a document must be
// UTF-8. Valid UTF-8 stays as it is; any other name is read as code page 437,
// the DOS code page of the program that writes the dupe file. A name that is not
// plain printable ASCII also goes with its exact bytes in hex, so that a script
// can hand it back (to delete) byte for byte.
#ifndef DIDURIVU_RUN_NAME_TEXT_H_
#define DIDURIVU_RUN_NAME_TEXT_H_

#include <string>

namespace didurivu {

struct NameText {
  std::string utf8;  // the name as text
  bool plain;        // printable ASCII alone (0x20 to 0x7E): the text is the bytes
  std::string hex;   // the bytes in lower-case hex, for a name that isn't plain
};

NameText nameText(const std::string& bytes);
bool isUtf8(const std::string& bytes);
std::string fromCodePage437(const std::string& bytes);

}  // namespace didurivu

#endif  // DIDURIVU_RUN_NAME_TEXT_H_
