/*
 * Turns raw name bytes into text for reports and consoles. A strict UTF-8 decoder underlies both
 * uses: nameText keeps a wholly valid name and otherwise maps its bytes through the code page
 * table, while shownOnConsole walks the text sequence by sequence to replace controls. The
 * functions share no state beyond the constant table, and each returns a new string.
 */
#include "report/name_text.h"

#include <cstdint>

#include "db/ascii.h"

namespace didurivu {

namespace {

// Code page 437's characters for the bytes 0x80 to 0xFF, eight a row.
// clang-format off
constexpr char16_t CODE_PAGE_437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

void appendUtf8(std::string& out, char32_t c) {
  // Three bytes are enough because the callers' values stay below 0x10000: 0x00E9 gives C3 A9 and
  // 0x2591 gives E2 96 91.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// `at` must lie before the end: at size() the terminating zero would count as a sequence of length
// 1.
std::size_t utf8Length(const std::string& bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 0;
  char32_t c = 0, least = 0;
  if (lead < 0x80) {
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // `least` is the smallest value that needs this length, so C0 AF, which decodes to 0x2F, is
    // turned down below.
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end is refused before its missing bytes are read.
  if (at + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and what lies beyond Unicode are no UTF-8.
  if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  return length;
}

bool isUtf8(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8Length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string shownOnConsole(std::string text, bool utf8) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8 ? utf8Length(text, i) : 1;
    // U+0080 to U+009F are C2 80 to C2 9F, while C2 A0 is kept. Testing the length first keeps
    // text[i + 1] in range.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || (length <= 1 && byte >= 0x80 && byte <= 0x9F)) {
      text[i] = '?';
    } else if (c1) {
      text[i] = text[i + 1] = '?';  // a '?' a byte, so that the columns stay
    }
    // A stray byte has length 0 but must still be stepped over, or the loop would never end.
    i += length == 0 ? 1 : length;
  }
  return text;
}

std::string fromCodePage437(const std::string& bytes) {
  std::string text;
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    appendUtf8(text, b < 0x80 ? b : CODE_PAGE_437[b - 0x80]);
  }
  return text;
}

NameText nameText(const std::string& bytes) {
  // One invalid byte sends the whole name through the table: C3 A9 stays as it is, but E9 alone
  // becomes U+0398.
  NameText name{isUtf8(bytes) ? bytes : fromCodePage437(bytes), true, ""};
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    // This tests the original bytes, so valid UTF-8 beyond ASCII gets hex too. An empty name stays
    // plain.
    if (b < 0x20 || b > 0x7E) name.plain = false;
  }
  if (!name.plain) {
    const char* digits = "0123456789abcdef";
    for (char byte : bytes) {
      const auto b = static_cast<unsigned char>(byte);
      name.hex += digits[b >> 4];
      name.hex += digits[b & 0xF];
    }
  }
  return name;
}

std::string lowerCased(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = lowerAscii(c);
  return lower;
}

}  // namespace didurivu
