// Lets a test or the fuzzer run a whole maintenance run in process: the run ends
// by throwing RunEnded instead of ending the process.
#ifndef DIDURIVU_TESTS_SUPPORT_END_RUN_IN_PROCESS_H_
#define DIDURIVU_TESTS_SUPPORT_END_RUN_IN_PROCESS_H_

namespace didurivu::testing {

struct RunEnded {
  int status;
};

}  // namespace didurivu::testing

#endif  // DIDURIVU_TESTS_SUPPORT_END_RUN_IN_PROCESS_H_
