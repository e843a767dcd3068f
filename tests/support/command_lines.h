// Command lines that make no valid run, shared by the parser's unit table and
// the end-to-end test of the usage text: each gives the usage text, status 0,
// and touches nothing.
#ifndef DIDURIVU_TESTS_SUPPORT_COMMAND_LINES_H_
#define DIDURIVU_TESTS_SUPPORT_COMMAND_LINES_H_

#include <string>
#include <vector>

namespace didurivu::testing {

/// The words after the program name.
inline const std::vector<std::vector<std::string>> kInvalidCommandLines = {
    {},
    {"d.dat"},
    {"d.dat", "verbose"},
    {"d.dat", "lists"},
    {"d.dat", "purge", "truncate"},
    {"d.dat", "truncate", "delete", "x"},
    {"d.dat", "delete"},
    {"d.dat", "-n"},
    {"d.dat", "--DRY-RUN", "verbose"},
    {"--restore"},
};

}  // namespace didurivu::testing

#endif  // DIDURIVU_TESTS_SUPPORT_COMMAND_LINES_H_
