// The formatting of the messages' texts: printf's output for the conversions
// the texts use, from values whose kind is checked against each conversion.
#include "report/problems.h"

#include <charconv>
#include <stdexcept>

namespace didurivu {

namespace {

// Whether every '%' of every row begins a conversion the formatting knows.
constexpr bool wellFormed(std::span<const MessageRow> rows) {
  for (const MessageRow& row : rows) {
    for (const char* at = row.text; *at != '\0'; ++at) {
      if (*at != '%') continue;
      const Conversion c = conversionAt(at + 1);
      if (c.type == '\0') return false;
      at = c.end - 1;
    }
  }
  return true;
}
static_assert(wellFormed(problemTable()) && wellFormed(lineTable()),
              "a message's text takes a conversion the formatting doesn't know");

using Shown = std::function<std::string(const std::string&)>;

[[noreturn]] void misfit(const char* format) {
  throw std::logic_error(std::string("message values don't fit \"") + format + "\"");
}

// `text` in `c`'s field: padded with blanks to its width, on the left unless
// `c` says otherwise.
void appendField(std::string& out, const Conversion& c, std::string_view text) {
  const std::size_t pad =
      static_cast<std::size_t>(c.width) > text.size() ? c.width - text.size() : 0;
  if (!c.left) out.append(pad, ' ');
  out += text;
  if (c.left) out.append(pad, ' ');
}

// `v` as the number conversion `c` shows it: in decimal (signed for %d) or
// upper-case hex, with at least `precision` digits.
void appendNumber(std::string& out, const Conversion& c, const MessageValue& v,
                  const char* format) {
  if (v.isText() || (c.type != 'd' && v.negative())) misfit(format);
  const bool negative = c.type == 'd' && static_cast<long long>(v.number()) < 0;
  const unsigned long long magnitude =
      negative ? 0 - v.number() : v.number();  // two's complement: exact for LLONG_MIN too
  char digits[24] = {};
  std::to_chars_result written =
      std::to_chars(digits, digits + sizeof digits, magnitude, c.type == 'X' ? 16 : 10);
  for (char* at = digits; at != written.ptr; ++at) {
    if (*at >= 'a' && *at <= 'f') *at = static_cast<char>(*at - 'a' + 'A');
  }
  std::string number = negative ? "-" : "";
  std::size_t length = static_cast<std::size_t>(written.ptr - digits);
  if (c.precision == 0 && magnitude == 0) length = 0;  // as printf: no digit at all
  if (c.precision > 0 && static_cast<std::size_t>(c.precision) > length) {
    number.append(c.precision - length, '0');
  }
  number.append(digits, length);
  appendField(out, c, number);
}

void append(std::string& out, const char* format, MessageValues values, const Shown* shown) {
  const MessageValue* value = values.begin();
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      out += *at;
      continue;
    }
    const Conversion c = conversionAt(at + 1);
    if (c.type == '\0' || value == values.end()) misfit(format);
    const MessageValue& v = *value++;
    at = c.end - 1;
    if (c.type != 's') {
      appendNumber(out, c, v, format);
      continue;
    }
    if (!v.isText()) misfit(format);
    std::string_view text = v.text();
    std::string name;
    if (shown != nullptr) text = name = (*shown)(std::string(text));
    if (c.precision >= 0) text = text.substr(0, static_cast<std::size_t>(c.precision));
    appendField(out, c, text);
  }
  if (value != values.end()) misfit(format);
}

}  // namespace

std::string formatMessage(const char* format, MessageValues values, const Shown& shown) {
  std::string out;
  append(out, format, values, &shown);
  return out;
}

void appendMessage(std::string& out, const char* format, MessageValues values) {
  append(out, format, values, nullptr);
}

}  // namespace didurivu
