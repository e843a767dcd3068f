// The rows of the one list of messages (report/messages.h) as tables and enums:
// Problem names the problem rows, Line the line rows, each indexing its table,
// and the formatting of their texts. A line's values are checked against its
// text when the call is compiled (appendLine), as printf's format check would;
// a problem's when it is told, an internal error if they don't fit.
#ifndef DIDURIVU_REPORT_PROBLEMS_H_
#define DIDURIVU_REPORT_PROBLEMS_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "report/exit_status.h"
#include "report/messages.h"

namespace didurivu {

#define DIDURIVU_ROW_ID(id, ...) id,
#define DIDURIVU_NO_ROW(...)

/// A problem the run meets: a row of kind problem.
enum class Problem : int { DIDURIVU_MESSAGES(DIDURIVU_ROW_ID, DIDURIVU_NO_ROW) };
/// A line of the report that is no problem: a row of kind line.
enum class Line : int { DIDURIVU_MESSAGES(DIDURIVU_NO_ROW, DIDURIVU_ROW_ID) };

/// Where the system's reason, when there is one, stands beside the text.
enum class Reason : int { none, before, after };

/// The status of a problem the run goes on after (the guide's "—"), and of every line.
inline constexpr int RUN_GOES_ON = -1;

/// A row's kind: a problem (key, status, reason and text) or a line (key and text).
enum class MessageKind : int { problem, line };

/// One row of the list.
struct MessageRow {
  MessageKind kind;
  const char* key;   // stable, snake_case; a problem's is the JSON report's `problem`
  const char* text;  // printf-like: %[-][width][.precision][l](d|u|X|s)
  int status;        // the exit status a problem ends the run with, or RUN_GOES_ON
  Reason reason;     // a line's is none
};

/// The tables, each row where the list puts it; read through the functions below.
namespace message_rows {

#define DIDURIVU_PROBLEM_ROW(id, key, status, reason, text) \
  MessageRow{MessageKind::problem, key, text, status, Reason::reason},
#define DIDURIVU_LINE_ROW(id, key, text) \
  MessageRow{MessageKind::line, key, text, RUN_GOES_ON, Reason::none},
inline constexpr MessageRow PROBLEMS[] = {DIDURIVU_MESSAGES(DIDURIVU_PROBLEM_ROW, DIDURIVU_NO_ROW)};
inline constexpr MessageRow LINES[] = {DIDURIVU_MESSAGES(DIDURIVU_NO_ROW, DIDURIVU_LINE_ROW)};
#undef DIDURIVU_PROBLEM_ROW
#undef DIDURIVU_LINE_ROW

}  // namespace message_rows

#undef DIDURIVU_ROW_ID
#undef DIDURIVU_NO_ROW

/// The problem rows, in the order a run can meet them, indexed by Problem.
constexpr std::span<const MessageRow> problemTable() { return message_rows::PROBLEMS; }
constexpr const MessageRow& problemRow(Problem id) {
  return message_rows::PROBLEMS[static_cast<std::size_t>(id)];
}
/// The line rows, likewise, indexed by Line.
constexpr std::span<const MessageRow> lineTable() { return message_rows::LINES; }
constexpr const MessageRow& lineRow(Line id) {
  return message_rows::LINES[static_cast<std::size_t>(id)];
}

/// A value a message's text takes: a name (for %s) or a number.
class MessageValue {
 public:
  MessageValue(const std::string& text) : text_(text), isText_(true) {}  // NOLINT: implicit
  MessageValue(const char* text) : text_(text), isText_(true) {}         // NOLINT: implicit
  MessageValue(unsigned long long number) : number_(number) {}           // NOLINT: implicit
  MessageValue(unsigned long number) : number_(number) {}                // NOLINT: implicit
  MessageValue(unsigned number) : number_(number) {}                     // NOLINT: implicit
  MessageValue(int number)                                               // NOLINT: implicit
      : number_(static_cast<unsigned long long>(number)), negative_(number < 0) {}

  bool isText() const { return isText_; }
  std::string_view text() const { return text_; }
  unsigned long long number() const { return number_; }
  bool negative() const { return negative_; }

 private:
  std::string_view text_;
  unsigned long long number_ = 0;
  bool isText_ = false;
  bool negative_ = false;
};
using MessageValues = std::initializer_list<MessageValue>;

/// One conversion of a message's text.
struct Conversion {
  bool left = false;     // '-': padded on the right
  int width = 0;         // at least this many bytes
  int precision = -1;    // a number's fewest digits, a name's most bytes; -1 where not given
  char type = '\0';      // d, u, X or s; '\0' for any conversion but these
  const char* end = {};  // just past it
};

/// The conversion at `at`, just past its '%'; of type '\0' if it isn't one of
/// %[-][width][.precision][l](d|u|X|s) (printf's flag 0 among them).
constexpr Conversion conversionAt(const char* at) {
  Conversion c;
  if (*at == '-') {
    c.left = true;
    ++at;
  }
  if (*at == '0') {
    c.end = at;
    return c;
  }
  for (; *at >= '0' && *at <= '9'; ++at) c.width = c.width * 10 + (*at - '0');
  if (*at == '.') {
    c.precision = 0;
    for (++at; *at >= '0' && *at <= '9'; ++at) c.precision = c.precision * 10 + (*at - '0');
  }
  if (*at == 'l') ++at;
  if (*at == 'd' || *at == 'u' || *at == 'X' || *at == 's') c.type = *at++;
  c.end = at;
  return c;
}

namespace message_rows {

/// What a value of type T can stand for: 's' a name; 'd' a signed number; 'n' an
/// unsigned narrower than int, which %d shows as well as %u; 'u' any other unsigned.
template <typename T>
constexpr char kindOf() {
  using V = std::decay_t<T>;
  if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return 's';
  } else {
    static_assert(std::is_integral_v<V> && !std::is_same_v<V, bool>,
                  "a message takes names and integers only");
    if constexpr (std::is_signed_v<V>) return 'd';
    return sizeof(V) < sizeof(int) ? 'n' : 'u';
  }
}

/// Whether `text`'s conversions take values of `kinds`, in order, and no others.
constexpr bool fits(const char* text, const char* kinds) {
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at != '%') continue;
    const Conversion c = conversionAt(at + 1);
    const char kind = *kinds++;
    const bool fit = (c.type == 's' && kind == 's') ||
                     (c.type == 'd' && (kind == 'd' || kind == 'n')) ||
                     ((c.type == 'u' || c.type == 'X') && (kind == 'u' || kind == 'n'));
    if (!fit) return false;
    at = c.end - 1;
  }
  return *kinds == '\0';
}

}  // namespace message_rows

/// Whether line `id` takes values of these types, in order.
template <typename... Values>
constexpr bool lineFits(Line id) {
  constexpr char kinds[] = {message_rows::kindOf<Values>()..., '\0'};
  return message_rows::fits(lineRow(id).text, kinds);
}

/// `format` with `values` in place of its conversions, each name passed
/// through `shown`; throws std::logic_error if they don't fit the format.
std::string formatMessage(const char* format, MessageValues values,
                          const std::function<std::string(const std::string&)>& shown);
/// The same, names as they are, added to `out`.
void appendMessage(std::string& out, const char* format, MessageValues values);

/// Line `id` with `values`, added to `out`; values that don't fit its text
/// don't compile.
template <Line id, typename... Values>
void appendLine(std::string& out, const Values&... values) {
  static_assert(lineFits<Values...>(id), "these values don't fit the line's text");
  appendMessage(out, lineRow(id).text, {MessageValue(values)...});
}

}  // namespace didurivu

#endif  // DIDURIVU_REPORT_PROBLEMS_H_
