// The --json twin of an end-to-end run: the same words with --json, on a copy of
// the test directory as it was before the run. Both runs must end alike (status,
// stderr, every file afterwards), and the document must say what the text said:
// its outcome, the header, the records listed and the final used size. Every
// document is kept in DIDURIVU_JSON_DOCUMENTS, for the schema check.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "support/contents.h"
#include "support/e2e.h"

namespace fs = std::filesystem;

namespace didurivu::testing {

std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Lexically: relative() would resolve a link, and name it as its target.
    const std::string name = it->path().lexically_relative(root);
    if (it->is_symlink(ignored)) {
      files[name] = "link to " + fs::read_symlink(it->path(), ignored).string();
    } else if (it->is_directory(ignored)) {
      files[name] = "directory";
    } else {
      files[name] = contentsOf(it->path());
    }
  }
  return files;
}

namespace {

using Json = nlohmann::json;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string lastLineOf(const std::string& text) {
  std::string last;
  for (const std::string& line : linesOf(text)) {
    if (!line.empty()) last = line;
  }
  return last;
}

std::string hexOf(const std::string& bytes) {
  const char* digits = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

std::string trimmedRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The header report's values in `lines`, by the keys the document gives them.
std::map<std::string, long long> headerValues(const std::vector<std::string>& lines) {
  const std::pair<const char*, const char*> labels[] = {
      {"version ................. ", "version"},
      {"area record size ........ ", "record_size"},
      {"area count .............. ", "area_count"},
      {"computed file size ...... ", "computed_size"},
      {"directory file size ..... ", "directory_size"},
  };
  std::map<std::string, long long> values;
  for (const std::string& line : lines) {
    for (const auto& [label, key] : labels) {
      // The first of each: the closing report repeats the sizes.
      if (line.rfind(label, 0) == 0 && values.count(key) == 0) {
        values[key] = std::stoll(line.substr(std::string(label).size()));
      }
    }
  }
  return values;
}

int documentCount = 0;

}  // namespace

void E2eTest::checkJsonTwin(const std::vector<std::string>& args, const RunOptions& options,
                            const std::string& copy, const RunResult& text) {
  std::vector<std::string> jsonArgs = args;
  jsonArgs.insert(jsonArgs.begin(), "--json");
  const std::string real = dir_;
  dir_ = copy;
  Child child = start(jsonArgs, options);
  RunResult json = finish(child, jsonArgs, options);
  dir_ = real;

  SCOPED_TRACE("the --json twin of " + ::testing::PrintToString(args));
  EXPECT_EQ(json.status, text.status);
  std::vector<Reason> reasons;
  for (const std::string& line : linesOf(text.err)) {
    const std::size_t file = line.find(": "), reason = line.rfind(": ");
    reasons.push_back({line.substr(file + 2, reason - file - 2), line.substr(reason + 2)});
  }
  EXPECT_REASONS(json, reasons);
  const auto textFiles = tree(dir_), jsonFiles = tree(copy);
  for (const auto& [name, bytes] : textFiles) {
    auto found = jsonFiles.find(name);
    EXPECT_TRUE(found != jsonFiles.end() && found->second == bytes)
        << name << " differs after the --json run";
  }
  EXPECT_EQ(jsonFiles.size(), textFiles.size()) << "the --json run left other files";
  // Where the report went nowhere there is no document to read.
  if (!options.stdoutFile.empty() ||
      std::find(options.closed.begin(), options.closed.end(), 1) != options.closed.end()) {
    return;
  }
  const Json doc = Json::parse(json.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << "not a JSON document: " << json.out;
  EXPECT_EQ(json.out.back(), '\n');
  if (const char* keep = std::getenv("DIDURIVU_JSON_DOCUMENTS")) {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');
    std::ofstream(std::string(keep) + "/" + test + "-" + std::to_string(::getpid()) + "-" +
                      std::to_string(++documentCount) + ".json",
                  std::ios::binary)
        << json.out;
  }

  const Json& outcome = doc["outcome"];
  EXPECT_EQ(outcome["status"], text.status);
  const std::vector<std::string> lines = linesOf(text.out);
  // A failure names its problem, and its message is the line that says what
  // failed, not the clean-up after it; otherwise the message is the last line.
  // On a terminal the text shows control bytes as '?', which the document escapes.
  if (text.status != 0) {
    EXPECT_TRUE(outcome["problem"].is_string()) << outcome.dump();
  }
  if (!options.terminal) {
    const std::string message = outcome["message"];
    if (text.status == 0) {
      EXPECT_EQ(message, lastLineOf(text.out));
    } else {
      EXPECT_NE(std::find(lines.begin(), lines.end(), message), lines.end()) << message;
      EXPECT_NE(message.rfind("removing purge output file", 0), 0u) << message;
      EXPECT_NE(message.rfind("removing restored copy", 0), 0u) << message;
    }
  }
  if (outcome["reason"].is_string()) {
    EXPECT_NE(text.err.find(": " + outcome["reason"].get<std::string>() + "\n"), std::string::npos)
        << outcome.dump() << " vs " << text.err;
  } else if (!outcome["problem"].is_null() && text.status != 0) {
    // What stderr says last is the failing problem's reason, if it has one.
    EXPECT_TRUE(outcome["reason"].is_null());
  }

  for (const auto& [key, value] : headerValues(lines)) {
    EXPECT_EQ(doc["header"][key], value) << key;
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string label = "actual used file size ... ";
    if (line->rfind(label, 0) != 0) continue;
    const Json& sizes = doc.contains("sizes_after") ? doc["sizes_after"] : doc["sizes"];
    EXPECT_EQ(sizes["used"], std::stoll(line->substr(label.size())));
    break;
  }

  // The actions done, against what the text and the files show was done.
  auto said = [&](const std::string& piece) { return text.out.find(piece) != std::string::npos; };
  ASSERT_TRUE(doc["actions"].is_array());
  for (const Json& action : doc["actions"]) {
    if (!action["done"].get<bool>()) continue;
    const std::string kind = action["action"];
    SCOPED_TRACE("the action " + action.dump());
    if (kind == "truncate") {
      EXPECT_TRUE(said(") truncated from "));
    } else if (kind == "correct_count") {
      EXPECT_TRUE(said("Let's just assume") && !said("header not corrected"));
    } else if (kind == "replace") {
      EXPECT_TRUE(said(".new to ") && !said("error putting purge output file") &&
                  !said(") was replaced during the run"));
    } else if (kind == "restore") {
      EXPECT_TRUE(said(action["exchanged"] ? "restoring backup file (" : "copying backup file ("));
      EXPECT_FALSE(said("dry run:"));
    } else if (kind == "keep_backup" || kind == "put_back") {
      // Only what stands afterwards: a backup at its name, a dupe file put back
      // (named as the report names it, through the links on the way).
      const std::string name = action[kind == "keep_backup" ? "backup" : "file"];
      EXPECT_TRUE(fs::is_regular_file(fs::path(copy) / name)) << name;
      if (kind == "put_back") {
        EXPECT_TRUE(said("old dupe file put back."));
      }
    }
  }
  if (said(") truncated from ") && !said("dry run:")) {
    EXPECT_NE(doc["actions"].dump().find("\"truncate\""), std::string::npos);
  }

  // The listing lines, scan or purge, against the areas in order.
  static const std::regex listing(
      R"(^(purge |      )? *([0-9]+) ([0-9A-F]{4}) (.*) #recs:(-?[0-9]+) +next:(-?[0-9]+) *$)");
  std::size_t listed = 0;
  for (const std::string& line : lines) {
    std::smatch m;
    if (!std::regex_match(line, m, listing)) continue;
    ASSERT_TRUE(doc.contains("areas") && listed < doc["areas"].size()) << line;
    const Json& area = doc["areas"][listed++];
    EXPECT_EQ(area["index"], std::stoi(m[2])) << line;
    // A marked record is listed with the tag its marking cleared; the document keeps it.
    EXPECT_EQ(area["action"] == "deleted" ? "0000" : area["tag"], m[3].str()) << line;
    EXPECT_EQ(area["recs"], std::stoi(m[5])) << line;
    EXPECT_EQ(area["next"], std::stoi(m[6])) << line;
    if (m[1].matched) {
      EXPECT_EQ(area["action"] == "kept", m[1] == "      ") << line;
    }
    // The listing pads names with blanks: compared without trailing ones.
    if (!options.terminal) {
      const std::string name = trimmedRight(m[4]);
      if (area.contains("name_hex")) {
        std::string bytes = area["name_hex"];
        while (bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "20") == 0) {
          bytes.resize(bytes.size() - 2);
        }
        EXPECT_EQ(bytes, hexOf(name)) << line;
      } else {
        EXPECT_EQ(trimmedRight(area["name"]), name) << line;
      }
    }
  }
}

}  // namespace didurivu::testing
