// Every problem of the table is in the manual's DIAGNOSTICS, the one prose copy
// of the messages: each piece between the values its text takes stands there,
// with the problem's id, and the message's entry gives it its status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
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

  for (const ProblemRow& problem : problemTable()) {
    SCOPED_TRACE(problem.key);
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

// The schema names every problem that can end a run, and nothing else; the ids
// are fit for a script and never repeat.
TEST(Messages, SchemaListsEveryProblemThatEndsARun) {
  const auto schema =
      nlohmann::json::parse(contentsOf(DIDURIVU_SOURCE_DIR "/doc/didurivu.schema.json"));
  std::set<std::string> listed;
  for (const auto& key : schema["properties"]["outcome"]["properties"]["problem"]["enum"]) {
    if (key.is_string()) listed.insert(key.get<std::string>());
  }
  std::set<std::string> ending, all;
  for (const ProblemRow& problem : problemTable()) {
    EXPECT_TRUE(std::regex_match(problem.key, std::regex("[a-z]+(_[a-z]+)*"))) << problem.key;
    EXPECT_TRUE(all.insert(problem.key).second) << "repeated: " << problem.key;
    if (problem.status != RUN_GOES_ON) ending.insert(problem.key);
  }
  EXPECT_EQ(listed, ending);
}

// Every text takes values the formatting knows, and values that don't fit are
// an internal error, never undefined behaviour.
TEST(Messages, EveryTextFormatsWithTheValuesItTakes) {
  auto same = [](const std::string& name) { return name; };
  for (const ProblemRow& problem : problemTable()) {
    SCOPED_TRACE(problem.key);
    std::vector<MessageValue> values;
    std::string expected;
    for (const char* at = problem.text; *at != '\0'; ++at) {
      if (*at != '%') {
        expected += *at;
        continue;
      }
      while (std::string("lhzj").find(at[1]) != std::string::npos) ++at;
      const char conversion = *++at;
      ASSERT_NE(std::string("sdu").find(conversion), std::string::npos) << problem.text;
      values.emplace_back(conversion == 's' ? MessageValue("NAME") : MessageValue(4102u));
      expected += conversion == 's' ? "NAME" : "4102";
    }
    std::string text;
    switch (values.size()) {
      case 0:
        text = formatMessage(problem.text, {}, same);
        break;
      case 1:
        text = formatMessage(problem.text, {values[0]}, same);
        break;
      case 2:
        text = formatMessage(problem.text, {values[0], values[1]}, same);
        break;
      default:
        FAIL() << "a text with more values than this test passes";
    }
    EXPECT_EQ(text, expected);
  }
  EXPECT_EQ(formatMessage("%d of %lu", {-7, 65535u}, same), "-7 of 65535");
  EXPECT_THROW(formatMessage("file (%s)", {42}, same), std::logic_error);
  EXPECT_THROW(formatMessage("%lu bytes", {"x"}, same), std::logic_error);
  EXPECT_THROW(formatMessage("%s and %s", {"x"}, same), std::logic_error);
  EXPECT_THROW(formatMessage("no value", {"x"}, same), std::logic_error);
  EXPECT_THROW(formatMessage("%u", {-1}, same), std::logic_error);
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
