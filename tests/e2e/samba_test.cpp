// A Samba share, the way a DOS or Windows mail processor on the LAN reaches the
// dupe file: a real smbd on 127.0.0.1, and a scripted SMB client
// (support/smb_client.py) that plays the mail processor. The tool runs on the
// server as the share directory's owner, as a sysop would run it.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "support/e2e.h"
#include "support/mail_processor.h"

namespace didurivu::testing {
namespace {

const std::string kWriting =
    "dupe file (d.dat) is open for writing in another program. no action.\n";

// The SMB client, one command at a time.
class SmbClient {
 public:
  explicit SmbClient(int port) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      const std::string portText = std::to_string(port);
      ::execl("/usr/bin/python3", "python3", DIDURIVU_SMB_CLIENT, portText.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  // Gone as a client that drops off the network: one that holds an unanswered
  // oplock would wait for Samba's break to time out before it closed its file.
  ~SmbClient() {
    ::close(input_);
    ::close(output_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  SmbClient(const SmbClient&) = delete;
  SmbClient& operator=(const SmbClient&) = delete;

  /// Sends `command` and returns the client's answer ("ok" or "error: ...").
  std::string say(const std::string& command) {
    if (!send(command)) return "";
    return answer();
  }
  /// Sends `command`, without waiting for its answer.
  bool send(const std::string& command) {
    const std::string line = command + "\n";
    return ::write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  /// The answer to the command sent last.
  std::string answer() {
    std::string answer;
    struct pollfd fd = {output_, POLLIN, 0};
    char c;
    while (::poll(&fd, 1, 10000) == 1 && ::read(output_, &c, 1) == 1 && c != '\n') answer += c;
    return answer;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
};

class Samba : public E2eTest {
 protected:
  void SetUp() override {
    if (!canRunAsAnyone() || !nativeBuild()) GTEST_SKIP() << "smbd runs as root";
    if (std::system("command -v smbd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no smbd (samba)";
    if (std::system("/usr/bin/python3 -c 'import impacket' 2>/dev/null") != 0) {
      GTEST_SKIP() << "no impacket for /usr/bin/python3 (python3-impacket)";
    }
    E2eTest::SetUp();
    // The share is the mail processor's account's, as its spool would be.
    ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
    char pattern[] = "/tmp/didurivu-smbd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    state_ = pattern;
  }

  void TearDown() override {
    stopServing();
    if (!state_.empty()) std::system(("rm -rf '" + state_ + "'").c_str());
    E2eTest::TearDown();
  }

  // Starts smbd on a port of this test's own; false if it never listens.
  bool serve(bool kernelOplocks) {
    port_ = 20000 + static_cast<int>(::getpid() % 20000);
    const std::string conf = state_ + "/smb.conf";
    std::ofstream(conf) << "[global]\n"
                        << "smb ports = " << port_ << "\n"
                        << "interfaces = 127.0.0.1\nbind interfaces only = yes\n"
                        << "disable netbios = yes\nserver role = standalone server\n"
                        << "map to guest = Bad User\nguest account = nobody\n"
                        << "server min protocol = SMB2\nload printers = no\n"
                        << "printing = bsd\nprintcap name = /dev/null\n"
                        << "posix locking = yes\n"
                        << "kernel oplocks = " << (kernelOplocks ? "yes" : "no") << "\n"
                        << "private dir = " << state_ << "\nlock directory = " << state_
                        << "\nstate directory = " << state_ << "\ncache directory = " << state_
                        << "\npid directory = " << state_ << "\nncalrpc dir = " << state_
                        << "/ncalrpc\nlog file = " << state_ << "/log\n"
                        << "[share]\npath = " << dir_
                        << "\nguest ok = yes\nguest only = yes\nread only = no\n";
    smbd_ = ::fork();
    if (smbd_ == 0) {
      ::setpgid(0, 0);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("smbd", "smbd", "-F", "--no-process-group", "-s", conf.c_str(), nullptr);
      ::_exit(127);
    }
    ::setpgid(smbd_, smbd_);
    for (int tick = 0; tick < 100; ++tick) {
      int probe = ::socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(probe);
      if (up) return true;
      ::usleep(100000);
    }
    return false;
  }

  // The server and its leases gone: a lease of a client's that nobody answers
  // would hold this test's own reads of the file up too.
  void stopServing() {
    if (smbd_ <= 0) return;
    ::kill(-smbd_, SIGKILL);
    int status = 0;
    ::waitpid(smbd_, &status, 0);
    // Its other processes go with the group; until then their leases hold.
    for (int tick = 0; tick < 100 && ::kill(-smbd_, 0) == 0; ++tick) ::usleep(20000);
    smbd_ = -1;
  }

  void writeDupe(const std::string& bytes) {
    writeFile("d.dat", bytes);
    ASSERT_EQ(::chown(path("d.dat").c_str(), kNobody, kNobody), 0);
  }

  RunResult runAsOwner(const std::vector<std::string>& args) {
    return run(args, {.unprivileged = true, .jsonTwin = false});
  }

  std::string state_;
  pid_t smbd_ = -1;
  int port_ = 0;
};

// A client that holds the file open for writing (a DOS deny-write open) keeps
// every change off: a truncation would cut what it appends, a repair undo its
// count.
TEST_F(Samba, ReadWriteHolderStopsEveryChange) {
  ASSERT_TRUE(serve(false)) << "smbd did not start";
  struct Case {
    const char* words;
    DupeLayout layout;
    std::string report;  // after the banner, up to the refusal
  };
  const std::string listing =
      "   0 0101 A                                             #recs:1     next:1    \n"
      "   1 0102 B                                             #recs:1     next:1    \n";
  const Case cases[] = {
      {"truncate",
       {.areas = {{"A"}, {"B"}}, .surplus = 37},
       headerReport(99, 100, 2, 4302, 4339) + "..\n" + finalReport(false, 4302, 4339, 4302) +
           "\nactual used file size (4302) and directory file size (4339) disagree!\n"},
      {"list",
       {.areaCount = 3, .areas = {{"A"}, {"B"}}},
       headerReport(99, 100, 3, 4402, 4302) + listing + recoveryLines(2, 4302)},
      {"purge", {.areas = {{"A", 0, 0}, {"B"}}}, headerReport(99, 100, 2, 4302, 4302)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string before = buildDupe(c.layout);
    writeDupe(before);
    SmbClient client(port_);
    ASSERT_EQ(client.say("open d.dat rw denywrite"), "ok");
    RunResult r = runAsOwner({"d.dat", c.words});
    EXPECT_REFUSED(r, kBanner + c.report + kWriting, {{"d.dat", before}});
  }
}

// The client's byte-range lock on the header, taken through a handle that
// only reads, reaches the server as a lock the repair must respect.
TEST_F(Samba, ClientsByteRangeLockStopsTheRepair) {
  ASSERT_TRUE(serve(false)) << "smbd did not start";
  const std::string before = buildDupe({.areaCount = 3, .areas = {{"A"}, {"B"}}});
  writeDupe(before);
  SmbClient client(port_);
  ASSERT_EQ(client.say("open d.dat r"), "ok");
  ASSERT_EQ(client.say("lock 0 4102"), "ok");
  RunResult r = runAsOwner({"d.dat", "list"});
  EXPECT_REFUSED(
      r,
      kBanner + headerReport(99, 100, 3, 4402, 4302) +
          "   0 0101 A                                             #recs:1     next:1    \n"
          "   1 0102 B                                             #recs:1     next:1    \n" +
          recoveryLines(2, 4302) + "dupe file (d.dat) is locked by another program. no action.\n",
      {{"d.dat", before}});
}

// A client that opens the file for writing once the backup is made would write
// into the old file after the rename: the run's lease makes Samba's open wait,
// and the check before the rename sees it.
TEST_F(Samba, WriterAfterTheBackupStopsTheRename) {
  SKIP_WITHOUT_FAULT_SHIM();
  ASSERT_TRUE(serve(false)) << "smbd did not start";
  const std::string before = purgeBefore();
  writeDupe(before);
  const std::vector<std::string> words = {"d.dat", "purge"};
  // The directory's first sync makes the backup's name durable; the last check
  // before the rename follows it.
  Child child = start(words, {.unprivileged = true, .faults = pauseBefore("fsync", dir_, 1)});
  ASSERT_TRUE(waitUntilPaused(child));
  ASSERT_TRUE(files().count("d.dat.BAK.NEW") != 0) << "the pause is not after the backup";
  SmbClient client(port_);
  ASSERT_TRUE(client.send("open d.dat rw"));
  for (int tick = 0; tick < 1000 && !leasesOn(path("d.dat")).breaking; ++tick) ::usleep(10000);
  EXPECT_TRUE(leasesOn(path("d.dat")).breaking) << "smbd's open did not meet the lease";
  resume(child);
  RunResult r = finish(child, words);
  EXPECT_EQ(client.answer(), "ok");
  // The new backup was a second name of the live file: it goes again.
  EXPECT_REFUSED(
      r, purgeTally() + renamingLines("d.dat", "d.bak", "d.new") + kWriting + removalLine("d.new"),
      {{"d.dat", before}});
}

// With kernel oplocks, a client's oplock is a lease on the file; one that
// never answers its break would hold every open up for as long as Samba waits.
TEST_F(Samba, UnansweredOplockIsNotWaitedFor) {
  ASSERT_TRUE(serve(true)) << "smbd did not start";
  const std::string before = buildDupe({.areas = {{"A"}}});
  writeDupe(before);
  auto client = std::make_unique<SmbClient>(port_);
  ASSERT_EQ(client->say("open d.dat rw oplock"), "ok");
  const std::vector<std::string> words = {"d.dat", "list"};
  Child child = start(words, {.unprivileged = true, .jsonTwin = false});
  const bool ended = endsWithin(child, 5);
  RunResult r = finish(child, words);
  EXPECT_TRUE(ended) << "the run waited for the client's oplock";
  EXPECT_EQ(r.out, std::string(kBanner) +
                       "dupe file (d.dat) is held under a lease by another program. no action.\n");
  EXPECT_EQ(r.status, 1);
  client.reset();
  stopServing();
  expectDirectory({{"d.dat", before}});
}

}  // namespace
}  // namespace didurivu::testing
