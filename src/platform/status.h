// The outcome of every call into the system: success, the error the system
// reported, or a finding a caller must tell from an error, always with the file
// it was about, so that a message can't name the wrong file. Every platform
// call reports failure this way; none prints or exits. A Status is never
// dropped unseen: a caller that drops one on purpose says so with (void).
#ifndef DIDURIVU_PLATFORM_STATUS_H_
#define DIDURIVU_PLATFORM_STATUS_H_

#include <string>

namespace didurivu::platform {

/// The outcome of a call into the system: success, the error it reported
/// (errno; on Windows also GetLastError for the calls that set that instead),
/// or one of the findings below that a caller must tell from an error, and the
/// file it was about; as leveldb's Status, so that no call needs a second
/// channel of results beside it.
class [[nodiscard]] Status {
 public:
  /// What else than an error of the system a call can find.
  enum class Finding {
    none,
    inUse,             // another maintenance run holds the file
    lockedByProgram,   // another program's lock keeps the run's own from being taken
    replaced,          // the name holds another file than the one the run made
    unsupported,       // the file system has no hard links (or won't make one here)
    swapped,           // the entry is not the file looked up: another stands there now
    strangersLink,     // the way to the file passes a link of another user than root or the runner
    unsafeDirectory,   // the way passes a directory where another user could have laid the step
    writableByOthers,  // a directory that others than root can write
    leaseBroken,       // another program opened the file while the run held its lease
  };

  /// Success.
  Status() = default;
  /// The errno `code` of a call on `file`.
  static Status fromErrno(int code, const std::string& file) { return Status(code, false, file); }
  /// The Windows system error `code` (GetLastError) of a call on `file`.
  static Status fromSystemError(unsigned long code, const std::string& file) {
    return Status(static_cast<int>(code), true, file);
  }
  /// The error of the call on `file` that just failed: errno (EIO where it is 0).
  static Status lastErrno(const std::string& file);
  /// `finding` about `file`.
  static Status found(Finding finding, const std::string& file) {
    Status status;
    status.finding_ = finding;
    status.file_ = file;
    return status;
  }
  /// The same error, about `file`.
  Status about(const std::string& file) const {
    Status status = *this;
    status.file_ = file;
    return status;
  }

  /// Whether the call succeeded: no error and no finding.
  bool ok() const { return code_ == 0 && finding_ == Finding::none; }
  /// What the call found, where it was no error of the system.
  Finding finding() const { return finding_; }
  /// Whether the call found `finding`.
  bool is(Finding finding) const { return finding_ == finding; }
  /// The file the failed call was about ("standard output" for the report).
  const std::string& file() const { return file_; }
  /// Whether the system refused the access itself (permissions, a read-only
  /// file system, a file another program holds), rather than failing at it.
  bool deniesAccess() const;
  /// Whether the name asked for is already taken.
  bool nameTaken() const;
  /// Whether there is no such file.
  bool noSuchFile() const;
  /// Whether another program holds the file under a lease (an oplock) that an
  /// open without waiting can't break.
  bool leased() const;
  /// Whether an open for update was refused because another program has the
  /// file open for writing (Windows: the sharing violation of an open that
  /// shares no writing); never on POSIX, where an open shares everything.
  bool heldForWriting() const;
  /// The system's text for the error, such as "No space left on device"; a
  /// finding's text (findingText) where there is no error.
  std::string reason() const;

 private:
  Status(int code, bool systemError, const std::string& file)
      : code_(code), systemError_(systemError), file_(file) {}
  int code_ = 0;
  bool systemError_ = false;  // a Windows system error code rather than an errno
  Finding finding_ = Finding::none;
  std::string file_;
};

/// How a finding reads where it is given as a reason.
std::string findingText(Status::Finding finding);

}  // namespace didurivu::platform

#endif  // DIDURIVU_PLATFORM_STATUS_H_
