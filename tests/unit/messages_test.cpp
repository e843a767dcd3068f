// Every message the tool prints is in the sysop's guide, in the README and in the
// manual's DIAGNOSTICS: the messages are read from the run's sources (the format
// strings of every say, print and failRun), and each piece between the values a
// message takes must stand in both documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/contents.h"

namespace {

using didurivu::testing::contentsOf;

// The text between `start` and the next line that begins with `end`.
std::string section(const std::string& text, const std::string& start, const std::string& end) {
  const std::size_t from = text.find(start);
  if (from == std::string::npos) return "";
  const std::size_t to = text.find("\n" + end, from + start.size());
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// A C string literal's text, its escapes decoded, from just behind its opening quote.
std::string literalAt(const std::string& code, std::size_t& at) {
  std::string text;
  for (; at < code.size() && code[at] != '"'; ++at) {
    if (code[at] == '\\' && at + 1 < code.size()) {
      const char c = code[++at];
      text += c == 'n' ? '\n' : c;
    } else {
      text += code[at];
    }
  }
  ++at;
  return text;
}

// The messages of every call of `name`(...) whose arguments hold string literals:
// the literals in order, "\x01" where code stands between them.
std::vector<std::string> messagesOf(const std::string& code, const std::string& name) {
  std::vector<std::string> messages;
  for (std::size_t at = 0; (at = code.find(name + "(", at)) != std::string::npos;) {
    const bool call =
        at == 0 || !(std::isalnum(static_cast<unsigned char>(code[at - 1])) || code[at - 1] == '_');
    at += name.size() + 1;
    if (!call) continue;
    std::string message;
    bool literal = false, code_between = false;
    for (int depth = 1; at < code.size() && depth > 0; ++at) {
      const char c = code[at];
      if (c == '"') {
        ++at;
        if (code_between && literal) message += '\x01';
        message += literalAt(code, at);
        --at;
        literal = true;
        code_between = false;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      } else if (c != ' ' && c != '\n' && c != '+') {
        code_between = true;
      }
    }
    if (literal) messages.push_back(message);
  }
  return messages;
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

TEST(Messages, EveryMessageIsInTheSysopsGuide) {
  const std::string readme =
      section(contentsOf(DIDURIVU_SOURCE_DIR "/README.md"), "## A sysop's guide", "## ");
  const std::string manual = unescapedRoff(
      section(contentsOf(DIDURIVU_SOURCE_DIR "/doc/didurivu.1"), ".Sh DIAGNOSTICS", ".Sh "));
  ASSERT_FALSE(readme.empty()) << "no sysop's guide in the README";
  ASSERT_FALSE(manual.empty()) << "no DIAGNOSTICS in the manual";

  std::set<std::string> pieces;
  std::vector<std::filesystem::path> sources;
  for (const char* layer : {"/src/cli", "/src/run", "/src/report"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(DIDURIVU_SOURCE_DIR) + layer)) {
      if (entry.path().extension() == ".cpp") sources.push_back(entry.path());
    }
  }
  for (const std::filesystem::path& source : sources) {
    const std::string code = contentsOf(source);
    for (const char* call : {"say", "print", "failRun"}) {
      for (const std::string& message : messagesOf(code, call)) {
        // The report's own lines, not messages: the usage and help text, the
        // header and size reports, the listings.
        if (message.rfind("       ", 0) == 0 || message.rfind("usage: ", 0) == 0 ||
            message.rfind("example:", 0) == 0 || message.rfind("options of this", 0) == 0 ||
            message.rfind("the manual: ", 0) == 0 || message.find(" ..") != std::string::npos ||
            message.rfind("Copyright ", 0) == 0 || message.rfind("License ", 0) == 0 ||
            message.rfind("This is free", 0) == 0 || message.rfind("There is NO", 0) == 0 ||
            message.find("#recs:") != std::string::npos) {
          continue;
        }
        for (const std::string& piece : piecesOf(message)) pieces.insert(piece);
      }
    }
  }
  ASSERT_GT(pieces.size(), 40u) << "the messages were not found in the sources";
  for (const std::string& piece : pieces) {
    EXPECT_NE(readme.find(piece), std::string::npos) << "not in the README's guide: " << piece;
    EXPECT_NE(manual.find(piece), std::string::npos)
        << "not in the manual's DIAGNOSTICS: " << piece;
  }
}

}  // namespace

namespace didurivu {
namespace {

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
