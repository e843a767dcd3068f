// The one list of messages, walked: every problem row is in the manual's
// DIAGNOSTICS, the one prose copy of the messages (each piece between the
// values its text takes stands there, with the problem's id, and the message's
// entry gives it its status) and, if it can end a run, in the schema; every row
// of either kind renders as printf would render its text; no two share a key.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "report/problems.h"
#include "support/contents.h"

namespace didurivu {
namespace {

using didurivu::testing::contentsOf;

// The text between `start` and the next line that begins with `end`.
std::string section(const std::string& text, const std::string& start, const std::string& end) {
  const std::size_t from = text.find(start);
  if (from == std::string::npos) return "";
  const std::size_t to = text.find("\n" + end, from + start.size());
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The pieces of a message between the values it takes, as a sysop reads them.
std::vector<std::string> piecesOf(const std::string& message) {
  static const std::regex value(R"(%[-+ 0#]*[0-9]*(\.[0-9]+)?(l|ll|h)?[diouxXscp]|%$|%\x01|\x01)");
  std::vector<std::string> pieces;
  for (std::sregex_token_iterator it(message.begin(), message.end(), value, -1), end; it != end;
       ++it) {
    std::string piece = *it;
    piece.erase(0, piece.find_first_not_of(" \n"));
    piece.erase(piece.find_last_not_of(" \n") + 1);
    if (piece.size() >= 3 && std::regex_search(piece, std::regex("[a-z]"))) {
      pieces.push_back(piece);
    }
  }
  return pieces;
}

// The manual's text as it reads: roff's escapes for these characters undone.
std::string unescapedRoff(std::string text) {
  for (const auto& [escape, plain] : std::vector<std::pair<std::string, std::string>>{
           {"\\-", "-"}, {"\\e", "\\"}, {"\\&", ""}, {"\\(aq", "'"}, {"\\(dq", "\""}}) {
    for (std::size_t at = 0; (at = text.find(escape, at)) != std::string::npos;) {
      text.replace(at, escape.size(), plain);
      at += plain.size();
    }
  }
  return text;
}

// A problem's text as one line, its conversions as the values it takes.
std::regex patternOf(const std::string& text) {
  std::string line = text;
  line.erase(0, line.find_first_not_of('\n'));
  line.erase(line.find_last_not_of('\n') + 1);
  std::string pattern;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '%') {
      while (at + 1 < line.size() && std::string("lhzj").find(line[at + 1]) != std::string::npos) {
        ++at;
      }
      ++at;
      pattern += ".+?";
    } else {
      if (std::string("\\^$.|?*+()[]{}").find(line[at]) != std::string::npos) pattern += '\\';
      pattern += line[at];
    }
  }
  return std::regex(pattern);
}

// The manual's entries of messages: each `.It Dq` line's message and the status
// its text begins with ("Status N"), or "—" where the run goes on. Entries that
// share a text (two lines of one message) share its status.
std::vector<std::pair<std::string, std::string>> manualEntries(const std::string& manual) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<std::string> pending;
  static const std::regex status(R"(^Status (\d+)\b)");
  std::istringstream in(manual);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".It Dq ", 0) == 0) {
      pending.push_back(line.substr(7));
    } else if (!pending.empty()) {
      std::smatch given;
      const bool stated = std::regex_search(line, given, status);
      for (const std::string& message : pending) {
        entries.emplace_back(message, stated ? given[1].str() : "—");
      }
      pending.clear();
    }
  }
  return entries;
}

TEST(Messages, EveryProblemIsInTheManualWithItsStatus) {
  const std::string manual = unescapedRoff(
      section(contentsOf(DIDURIVU_SOURCE_DIR "/doc/didurivu.1"), ".Sh DIAGNOSTICS", ".Sh "));
  ASSERT_FALSE(manual.empty()) << "no DIAGNOSTICS in the manual";
  const auto rows = manualEntries(manual);
  ASSERT_GT(rows.size(), 40u) << "the manual's entries of messages were not found";

  for (const MessageRow& problem : problemTable()) {
    SCOPED_TRACE(problem.key);
    EXPECT_EQ(problem.kind, MessageKind::problem);
    if (*problem.text == '\0') {  // a reason alone, on standard error
      EXPECT_NE(manual.find("problem " + std::string(problem.key)), std::string::npos);
      continue;
    }
    for (const std::string& piece : piecesOf(problem.text)) {
      EXPECT_NE(manual.find(piece), std::string::npos)
          << "not in the manual's DIAGNOSTICS: " << piece;
    }
    if (problem.status != RUN_GOES_ON) {
      EXPECT_NE(manual.find("problem " + std::string(problem.key)), std::string::npos)
          << "the manual's DIAGNOSTICS don't give its id";
    }
    const std::regex pattern = patternOf(problem.text);
    const std::string status = problem.status == RUN_GOES_ON ? "—" : std::to_string(problem.status);
    std::vector<std::string> statuses;
    for (const auto& [message, given] : rows) {
      if (std::regex_match(message, pattern)) statuses.push_back(given);
    }
    ASSERT_FALSE(statuses.empty()) << "no entry in the manual's DIAGNOSTICS: " << problem.text;
    for (const std::string& given : statuses) EXPECT_EQ(given, status) << problem.text;
  }
}

// The schema names every problem that can end a run, and nothing else; the keys
// of both kinds of rows are fit for a script and never repeat.
TEST(Messages, SchemaListsEveryProblemThatEndsARun) {
  const auto schema =
      nlohmann::json::parse(contentsOf(DIDURIVU_SOURCE_DIR "/doc/didurivu.schema.json"));
  std::set<std::string> listed;
  for (const auto& key : schema["properties"]["outcome"]["properties"]["problem"]["enum"]) {
    if (key.is_string()) listed.insert(key.get<std::string>());
  }
  std::set<std::string> ending, all;
  for (const std::span<const MessageRow> table : {problemTable(), lineTable()}) {
    for (const MessageRow& row : table) {
      EXPECT_TRUE(std::regex_match(row.key, std::regex("[a-z]+(_[a-z]+)*"))) << row.key;
      EXPECT_TRUE(all.insert(row.key).second) << "repeated: " << row.key;
      if (row.kind == MessageKind::problem && row.status != RUN_GOES_ON) ending.insert(row.key);
    }
  }
  EXPECT_EQ(listed, ending);
  for (const MessageRow& line : lineTable()) {
    EXPECT_EQ(line.kind, MessageKind::line) << line.key;
    EXPECT_EQ(line.status, RUN_GOES_ON) << line.key;
    EXPECT_EQ(line.reason, Reason::none) << line.key;
  }
}

// A conversion as printf reads it, read apart from the code under test.
struct Conversion {
  std::string text;  // "%-45s"
  char type;         // d, u, X or s
};

// The pieces of a text: literal text, and its conversions as Conversions. A '%' that
// begins none of the conversions the texts may take fails the test.
std::vector<std::variant<std::string, Conversion>> piecesAsPrintfReadsThem(
    const std::string& text) {
  static const std::regex conversion(R"(%-?[0-9]*(\.[0-9]+)?l?([duXs]))");
  std::vector<std::variant<std::string, Conversion>> pieces;
  std::string literal;
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::smatch match;
    const std::string rest = text.substr(at);
    if (text[at] != '%') {
      literal += text[at];
    } else if (std::regex_search(rest, match, conversion, std::regex_constants::match_continuous)) {
      pieces.emplace_back(literal);
      literal.clear();
      pieces.emplace_back(Conversion{match[0], match[2].str()[0]});
      at += match[0].length() - 1;
    } else {
      ADD_FAILURE() << "a conversion no text may take, in: " << text;
    }
  }
  pieces.emplace_back(literal);
  return pieces;
}

// One set of values for a text's conversions: a name, a signed and an unsigned number.
struct Values {
  const char* name;
  int signedNumber;
  unsigned unsignedNumber;
};

// `conversion` with one value, by printf itself.
std::string printed(const Conversion& conversion, const Values& v) {
  char out[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // each conversion read and matched above
  if (conversion.type == 's') {
    std::snprintf(out, sizeof out, conversion.text.c_str(), v.name);
  } else if (conversion.type == 'd') {
    std::snprintf(out, sizeof out, conversion.text.c_str(), v.signedNumber);
  } else if (conversion.text.find('l') != std::string::npos) {
    std::snprintf(out, sizeof out, conversion.text.c_str(),
                  static_cast<unsigned long>(v.unsignedNumber));
  } else {
    std::snprintf(out, sizeof out, conversion.text.c_str(), v.unsignedNumber);
  }
#pragma GCC diagnostic pop
  return out;
}

// `text` with `values`, by the code under test.
std::string formatted(const char* text, const std::vector<MessageValue>& values) {
  auto same = [](const std::string& name) { return name; };
  switch (values.size()) {
    case 0:
      return formatMessage(text, {}, same);
    case 1:
      return formatMessage(text, {values[0]}, same);
    case 2:
      return formatMessage(text, {values[0], values[1]}, same);
    case 3:
      return formatMessage(text, {values[0], values[1], values[2]}, same);
    case 5:
      return formatMessage(text, {values[0], values[1], values[2], values[3], values[4]}, same);
    default:
      ADD_FAILURE() << "a text with a number of values this test doesn't pass: " << text;
  }
  return "";
}

// Every row of both kinds renders, with values of the kinds its conversions
// take, byte for byte as printf renders its text: short and long names (the
// listing's padded columns, and a name wider than its column), small, large,
// negative and zero numbers.
TEST(Messages, EveryRowRendersAsPrintfWould) {
  const Values sets[] = {
      {"NAME", 4102, 4102u},
      {"A NAME OF MORE THAN FORTY-FIVE BYTES, WIDER THAN ANY COLUMN", -1, 4294967295u},
      {"", 0, 0u},
      {"\xc3\x84rea", 65535, 65535u},
  };
  for (const std::span<const MessageRow> table : {problemTable(), lineTable()}) {
    for (const MessageRow& row : table) {
      SCOPED_TRACE(row.key);
      for (const Values& set : sets) {
        std::vector<MessageValue> values;
        std::string expected;
        for (const auto& piece : piecesAsPrintfReadsThem(row.text)) {
          if (const std::string* literal = std::get_if<std::string>(&piece)) {
            expected += *literal;
            continue;
          }
          const Conversion& conversion = std::get<Conversion>(piece);
          expected += printed(conversion, set);
          if (conversion.type == 's') {
            values.emplace_back(set.name);
          } else if (conversion.type == 'd') {
            values.emplace_back(set.signedNumber);
          } else {
            values.emplace_back(set.unsignedNumber);
          }
        }
        EXPECT_EQ(formatted(row.text, values), expected);
      }
    }
  }
}

// The conversions the texts take, each against printf, and values that don't
// fit a text: an internal error, never undefined behaviour.
TEST(Messages, FormattingIsPrintfsForTheConversionsTextsTake) {
  auto same = [](const std::string& name) { return name; };
  struct Case {
    const char* format;
    std::vector<MessageValue> values;
    const char* expected;  // printf's
  };
  const Case cases[] = {
      {"%d of %lu", {-7, 65535u}, "-7 of 65535"},
      {"[%4d]", {-7}, "[  -7]"},
      {"[%-5d]", {-7}, "[-7   ]"},
      {"[%4d]", {123456}, "[123456]"},
      {"[%2.4X]", {0}, "[0000]"},
      {"[%2.4X]", {0xABCDEu}, "[ABCDE]"},
      {"[%.3d]", {-7}, "[-007]"},
      {"[%.0d]", {0}, "[]"},
      {"[%6.3d]", {7}, "[   007]"},
      {"[%-6s]", {"ab"}, "[ab    ]"},
      {"[%6s]", {"ab"}, "[    ab]"},
      {"[%.2s]", {"abc"}, "[ab]"},
      {"[%lu]", {18446744073709551615ull}, "[18446744073709551615]"},
      {"[%d]", {-2147483647 - 1}, "[-2147483648]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(formatted(c.format, c.values), c.expected);
  }
  EXPECT_THROW(formatMessage("file (%s)", {42}, same), std::logic_error);
  EXPECT_THROW(formatMessage("%lu bytes", {"x"}, same), std::logic_error);
  EXPECT_THROW(formatMessage("%s and %s", {"x"}, same), std::logic_error);
  EXPECT_THROW(formatMessage("no value", {"x"}, same), std::logic_error);
  EXPECT_THROW(formatMessage("%u", {-1}, same), std::logic_error);
  EXPECT_THROW(formatMessage("%X", {-1}, same), std::logic_error);
  // Nothing but the conversions the texts take.
  for (const char* other : {"%05d", "%x", "%%", "%lld", "%c", "%+d", "%*d", "%"}) {
    EXPECT_THROW(formatMessage(other, {1}, same), std::logic_error) << other;
  }
}

// A line's values are checked against its text as the call compiles, as
// printf's are: a name for a number, a sign for an unsigned, too few or too many
// don't fit. An unsigned narrower than int fits %d as it fits %u.
TEST(Messages, LinesTakeOnlyValuesThatFitTheirText) {
  using std::int16_t, std::uint16_t, std::uint32_t;
  EXPECT_TRUE((lineFits<uint16_t, uint16_t, std::string, int16_t, int16_t>(Line::recordListed)));
  EXPECT_TRUE((lineFits<uint16_t, const char*>(Line::recordMarked)));
  EXPECT_TRUE((lineFits<uint16_t>(Line::headerVersion)));
  EXPECT_TRUE((lineFits<uint32_t>(Line::usedSize)));
  EXPECT_TRUE((lineFits<int, int>(Line::tally)));
  EXPECT_TRUE((lineFits<char[6]>(Line::version)));
  EXPECT_TRUE(lineFits<>(Line::banner));
  EXPECT_FALSE((lineFits<uint16_t, uint16_t, int, int16_t, int16_t>(Line::recordListed)));
  EXPECT_FALSE((lineFits<std::string, std::string>(Line::tally)));
  EXPECT_FALSE((lineFits<int>(Line::usedSize)));
  EXPECT_FALSE((lineFits<uint32_t>(Line::recordMarked)));
  EXPECT_FALSE((lineFits<uint32_t, std::string>(Line::recordMarked)));
  EXPECT_FALSE((lineFits<int>(Line::tally)));
  EXPECT_FALSE((lineFits<int, int, int>(Line::tally)));
  EXPECT_FALSE((lineFits<int>(Line::banner)));
}

// The manual's date is the latest release's, as the changelog dates it.
TEST(Manual, IsDatedAsTheLatestRelease) {
  const std::string changelog = contentsOf(DIDURIVU_SOURCE_DIR "/doc/changelog");
  const std::string manual = contentsOf(DIDURIVU_SOURCE_DIR "/doc/didurivu.1");
  std::smatch released, dated;
  ASSERT_TRUE(
      std::regex_search(changelog, released, std::regex(R"(\n -- .*>  \w+, (\d+) (\w+) (\d+) )")));
  ASSERT_TRUE(std::regex_search(manual, dated, std::regex(R"(\.Dd (\w+) (\d+), (\d+)\n)")));
  const std::string months[] = {"January",   "February", "March",    "April",
                                "May",       "June",     "July",     "August",
                                "September", "October",  "November", "December"};
  std::string month;
  for (const std::string& name : months) {
    if (name.compare(0, 3, released[2].str()) == 0) month = name;
  }
  EXPECT_EQ(dated[1].str() + " " + dated[2].str() + ", " + dated[3].str(),
            month + " " + std::to_string(std::stoi(released[1].str())) + ", " + released[3].str());
}

}  // namespace
}  // namespace didurivu
