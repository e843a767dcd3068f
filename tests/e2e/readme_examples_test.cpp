// The README's examples, run on the bundled example file: each whole report is
// a golden file in tests/golden, of which the README shows the lines that matter.
#include "support/contents.h"
#include "support/e2e.h"

namespace didurivu::testing {
namespace {

struct Example {
  const char* golden;
  std::vector<std::string> words;  // after the file name
  std::size_t surplus;             // bytes added behind the example's records
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.golden; }

class ReadmeExample : public E2eTest, public ::testing::WithParamInterface<Example> {};

TEST_P(ReadmeExample, PrintsItsGoldenReport) {
  const Example& e = GetParam();
  const std::string example = contentsOf(DIDURIVU_EXAMPLE);
  ASSERT_EQ(example.size(), 4998u) << "the bundled example changed";
  writeFile("didurivu.dat", example + std::string(e.surplus, '\0'));
  std::vector<std::string> args{"didurivu.dat"};
  args.insert(args.end(), e.words.begin(), e.words.end());
  RunResult r = run(args);
  EXPECT_EQ(r.out, contentsOf(std::string(DIDURIVU_GOLDEN_DIR) + "/" + e.golden));
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadmeExample,
    ::testing::Values(Example{"example-list.txt", {"list"}, 0},
                      Example{"example-truncate.txt", {"truncate"}, 37},
                      Example{"example-purge-list.txt", {"purge", "list"}, 0},
                      Example{"example-delete.txt", {"delete", "comm", "tech", "sysop"}, 0}),
    [](const auto& param) {
      std::string name = param.param.golden;
      std::string id;
      for (char c : name.substr(0, name.find('.'))) {
        if (c != '-') id += c;
      }
      return id;
    });

}  // namespace
}  // namespace didurivu::testing
