// The mail processor at the last instant before a change: a writer that opens
// the dupe file, appends an area record behind the ones its header counts,
// rewrites the count and closes, in a thread of its own, since its open may
// wait on a run's lease; and what the kernel says of the leases on a file.
#ifndef DIDURIVU_TESTS_SUPPORT_MAIL_PROCESSOR_H_
#define DIDURIVU_TESTS_SUPPORT_MAIL_PROCESSOR_H_

#include <atomic>
#include <string>
#include <thread>

namespace didurivu::testing {

/// The name of the area the writer appends.
inline constexpr const char* kWrittenArea = "WRITTEN";

/// What /proc/locks says of the leases on `file` (its device and inode).
struct LeasesOn {
  bool held = false;      // someone holds one
  bool breaking = false;  // and an open has started to break it, and waits
};
LeasesOn leasesOn(const std::string& file);

/// Whether `bytes`, a dupe file, counts a record of the area `name`.
bool countsArea(const std::string& bytes, const std::string& name);

/// One write of the mail processor, begun at construction, on `file`: opened for
/// reading and writing (as a plain open waits on a lease), the header's count
/// read, a record of kWrittenArea appended behind the records it counts, its
/// tag set, the count raised by one, closed.
class AppendingWriter {
 public:
  explicit AppendingWriter(std::string file);
  ~AppendingWriter();
  AppendingWriter(const AppendingWriter&) = delete;
  AppendingWriter& operator=(const AppendingWriter&) = delete;

  /// Waits (ten seconds at most) until the write is done, or its open waits on
  /// a lease that it has started to break; false if neither came.
  bool doneOrWaiting() const;
  /// Waits for the write to end; whether it was written whole.
  bool finish();
  /// After finish(), the errno of the call that failed, or 0.
  int error() const { return error_; }

 private:
  bool write();  // in the thread

  std::string file_;
  std::atomic<bool> done_{false};
  std::atomic<bool> written_{false};
  std::atomic<int> error_{0};
  std::thread thread_;
};

}  // namespace didurivu::testing

#endif  // DIDURIVU_TESTS_SUPPORT_MAIL_PROCESSOR_H_
