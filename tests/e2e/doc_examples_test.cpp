// The examples of the README and doc/, run as they stand on the bundled example
// file. An example is a fenced block whose lines beginning with "$ " are the
// commands: any number of `truncate -s +N FILE` (or `-N`), which add N zero
// bytes (or cut N), then one `didurivu ...` (or `build/didurivu ...`),
// optionally piped into `jq PATH`; the lines after it are what the run prints,
// byte for byte. More steps may follow, each a `didurivu ...` and what it
// prints, run one after the other on the files the step before left. Each
// example starts afresh, with the bundled example at the dupe file's name.
#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>

#include "support/contents.h"
#include "support/e2e.h"

namespace didurivu::testing {
namespace {

namespace fs = std::filesystem;

// One run of an example: its commands and what the last one prints.
struct Step {
  std::vector<std::string> commands;
  std::string output;
};

struct Example {
  std::string where;  // file:line of its first command
  std::vector<Step> steps;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The examples of one document. An example outside a fenced block would go
// unchecked, so it fails here.
std::vector<Example> examplesOf(const std::string& name, const std::string& text) {
  std::vector<Example> examples;
  std::optional<Example> block;
  bool fenced = false;
  const std::vector<std::string> lines = linesOf(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string where = name + ":" + std::to_string(i + 1);
    if (line.rfind("```", 0) == 0) {
      if (fenced && block) examples.push_back(*block);
      fenced = !fenced;
      block.reset();
    } else if (!fenced) {
      EXPECT_FALSE(std::regex_search(line, std::regex(R"(^\s+\$ )")))
          << where << ": an example outside a fenced block is never checked";
    } else if (line.rfind("$ ", 0) == 0) {
      if (!block) block = Example{where, {}};
      if (block->steps.empty() || !block->steps.back().output.empty()) block->steps.emplace_back();
      block->steps.back().commands.push_back(line.substr(2));
    } else if (block) {
      block->steps.back().output += line + "\n";
    }
  }
  EXPECT_FALSE(fenced) << name << ": a fenced block is never closed";
  return examples;
}

// The words of a command split at blanks, as the shell splits these: a word in
// single quotes is the text between them.
std::vector<std::string> wordsOf(const std::string& command) {
  EXPECT_EQ(command.find_first_of("\"\\`$*?;&<>"), std::string::npos)
      << "the test splits commands at blanks only: " << command;
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) {
    if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') {
      word = word.substr(1, word.size() - 2);
    }
    EXPECT_EQ(word.find('\''), std::string::npos) << "a quote within a word: " << command;
    words.push_back(word);
  }
  return words;
}

// jq's PATH (".", ".key", ".key[N]" and chains of them) as a JSON pointer.
nlohmann::ordered_json::json_pointer pointerOf(const std::string& path) {
  static const std::regex step(R"(\.([A-Za-z_][A-Za-z0-9_]*)|\[([0-9]+)\])");
  EXPECT_TRUE(std::regex_match(path, std::regex(R"(\.|(\.[A-Za-z_][A-Za-z0-9_]*(\[[0-9]+\])*)+)")))
      << "a jq filter the test can't follow: " << path;
  std::string pointer;
  for (std::sregex_iterator it(path.begin(), path.end(), step), end; it != end; ++it) {
    pointer += "/" + ((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return nlohmann::ordered_json::json_pointer(pointer);
}

class DocExamples : public E2eTest {
 protected:
  void clearDirectory() {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
  }

  void check(const Example& example) {
    SCOPED_TRACE(example.where);
    clearDirectory();
    for (std::size_t i = 0; i < example.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      check(example.steps[i], i == 0);
    }
  }

  // One step; the first writes the example where its dupe file lies, resized
  // by its truncate commands.
  void check(const Step& step, bool first) {
    std::vector<std::string> args;
    std::string dupe, filter;
    long long resize = 0;  // bytes added behind the example's, or cut off
    for (std::size_t i = 0; i < step.commands.size(); ++i) {
      const std::vector<std::string> words = wordsOf(step.commands[i]);
      ASSERT_FALSE(words.empty());
      const bool last = i + 1 == step.commands.size();
      if (words[0] == "truncate" && !last && first) {
        ASSERT_EQ(words.size(), 4u) << step.commands[i];
        ASSERT_EQ(words[1], "-s");
        ASSERT_TRUE(words[2][0] == '+' || words[2][0] == '-') << "only a size added or cut";
        resize += std::stoll(words[2]);
        dupe = words[3];
        continue;
      }
      ASSERT_TRUE(last && (words[0] == "didurivu" || words[0] == "build/didurivu"))
          << "a command the test can't run: " << step.commands[i];
      auto pipe = std::find(words.begin(), words.end(), "|");
      if (pipe != words.end()) {
        ASSERT_EQ(words.end() - pipe, 3) << "a pipe into anything but `jq PATH`";
        ASSERT_EQ(pipe[1], "jq");
        filter = pipe[2];
      }
      args.assign(words.begin() + 1, pipe);
    }
    auto named = std::find_if(args.begin(), args.end(),
                              [](const std::string& word) { return word[0] != '-'; });
    ASSERT_NE(named, args.end()) << "no dupe file";
    ASSERT_TRUE(dupe.empty() || dupe == *named) << "truncate -s is for the dupe file";
    if (first) writeExample(*named, resize);

    RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    if (filter.empty()) {
      EXPECT_EQ(r.out, step.output);
    } else {
      const nlohmann::ordered_json document = nlohmann::ordered_json::parse(r.out);
      // jq's own layout: the keys in their order, two blanks of indentation.
      EXPECT_EQ(document.at(pointerOf(filter)).dump(2) + "\n", step.output);
    }
  }

  // The bundled example at `name`, `resize` bytes longer (or shorter).
  void writeExample(const std::string& name, long long resize) {
    if (fs::path(name).has_parent_path()) {
      fs::create_directories(path(fs::path(name).parent_path()));
    }
    const std::string example_file = contentsOf(DIDURIVU_EXAMPLE);
    ASSERT_EQ(example_file.size(), 4998u) << "the bundled example changed";
    const long long size = static_cast<long long>(example_file.size()) + resize;
    ASSERT_GT(size, 0);
    std::string bytes = example_file;
    bytes.resize(static_cast<std::size_t>(size), '\0');
    writeFile(name, bytes);
  }
};

TEST_F(DocExamples, PrintWhatTheRunPrints) {
  std::vector<std::string> documents = {"README.md"};
  for (const auto& entry : fs::directory_iterator(DIDURIVU_SOURCE_DIR "/doc")) {
    if (entry.path().extension() == ".md") {
      documents.push_back("doc/" + entry.path().filename().string());
    }
  }
  std::map<std::string, std::size_t> found;
  for (const std::string& document : documents) {
    const std::string text = contentsOf(DIDURIVU_SOURCE_DIR "/" + document);
    ASSERT_FALSE(text.empty()) << document;
    for (const Example& example : examplesOf(document, text)) {
      check(example);
      ++found[document];
    }
  }
  // Where the examples stand: a document that lost them all would pass unseen.
  EXPECT_GE(found["README.md"], 1u);
  EXPECT_GE(found["doc/guide.md"], 4u);
}

}  // namespace
}  // namespace didurivu::testing
