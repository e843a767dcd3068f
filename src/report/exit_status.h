// The exit statuses of a run, named as e2fsck names its own. A run ended by
// signal N dies of it, which a shell shows as 128 + N.
#ifndef DIDURIVU_REPORT_EXIT_STATUS_H_
#define DIDURIVU_REPORT_EXIT_STATUS_H_

namespace didurivu {

inline constexpr int EXIT_OK = 0;     // done, or nothing to do
inline constexpr int EXIT_ERROR = 1;  // an error or an inconsistency stopped the run

}  // namespace didurivu

#endif  // DIDURIVU_REPORT_EXIT_STATUS_H_
