/*
 * Builds small FidoNet boards on the loopback address and moves mail between them with the real
 * binkd and crashmail. Each board takes its directories and port when constructed, so all boards
 * of a network must exist before any is configured, because every configuration names the others'
 * ports. After that a board's server is started, Scan turns its outgoing messages into outbound
 * files, Poll delivers them, and Toss unpacks what arrived at the other end. Child processes run
 * with output going to log files and with a time limit, so a hung program fails a test instead of
 * blocking it.
 */
#include "tests/network/ftn_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/files.h"
#include "common/process.h"
#include "interbbs/mail_config.h"
#include "tests/e2e/door_fixture.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMailerReadyMs = 10000;
// Twice RunLogged's default of 30000 ms, since a poll talks to other boards over the network.
constexpr int kPollMs = 60000;

// Clamped at 0 because a negative timeout would make poll() wait for ever.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for a child in poll() on its exit descriptor; nullopt on timeout.
std::optional<ProcessResult> WaitWithin(pid_t pid, int timeout_ms) {
  int fd = ProcessExitFd(pid);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Checked before the deadline, so a child that has already ended is reported even when no time
    // is left.
    if (std::optional<ProcessResult> r = PollProcess(pid)) {
      if (fd >= 0) close(fd);
      return r;
    }
    int left = MsLeft(deadline);
    if (left == 0) break;
    pollfd p{fd, POLLIN, 0};
    // Without an exit descriptor this is a plain sleep of at most 20 ms between checks; with one,
    // poll() wakes as soon as the child ends.
    poll(&p, fd >= 0 ? 1 : 0, std::min(left, fd >= 0 ? left : 20));
  }
  // The child is still running here, and stopping it is the caller's job, as RunLogged does.
  if (fd >= 0) close(fd);
  return std::nullopt;
}

bool Accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace

int FreePort() {
  // The socket stays bound (never listening) for the life of the process. A
  // port given up again could be taken, before binkd binds it, by another
  // test's connection or server running at the same time: binkd would then
  // fail to bind while the check that it accepts met the other one. With
  // SO_REUSEADDR set after the bind, binkd (which sets it too) can bind the
  // port, while any other bind or connection keeps off it.
  static std::vector<int> held;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int one = 1;
  // sin_port is still 0, so the kernel picks a free port in bind(), and getsockname() reads the
  // chosen number back into a.
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    if (s >= 0) close(s);
    // Configure turns this 0 into a failure through its port_ > 0 test.
    return 0;
  }
  held.push_back(s);
  return ntohs(a.sin_port);
}

int RunLogged(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log,
              int timeout_ms) {
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = cwd;
  o.stdinFd = in;
  o.stdoutFd = o.stderrFd = out;
  SpawnedProcess p = SpawnProcess(argv, o);
  // The child has its own copies of both descriptors; these would otherwise pile up in the test
  // process with each run.
  close(out);
  close(in);
  if (p.pid <= 0) return -1;
  std::optional<ProcessResult> r = WaitWithin(p.pid, timeout_ms);
  if (!r) {
    StopProcess(p.pid, SIGKILL, 2000);
    return -1;
  }
  // As a shell reports it: a child killed by SIGKILL (9) gives 137, while an exit status passes
  // unchanged.
  return r->kind == ProcessResult::Kind::kExited ? r->code : 128 + r->code;
}

FtnBoard::FtnBoard(int node, std::string name) : node_(node), name_(std::move(name)) {
  MakeBoard(data_, DropKind::kDoorSys);
  for (const char* sub : {"netmail", "inbound", "outbound", "tmpin", "cm/tmp", "cm/bad", "logs"})
    fs::create_directories(mail_.File(sub));
  data_.Write("MAIL.CFG", name_ + "\r\n2\r\n1\r\n" + std::to_string(node_) + "\r\n0\r\n" + data_.path() + "\r\n" +
                              Mail("netmail") + "\r\n" + Mail("inbound") + "\r\n");
  port_ = FreePort();
}

FtnBoard::~FtnBoard() { StopMailer(); }

std::string FtnBoard::Address() const { return "2:1/" + std::to_string(node_) + ".0"; }

std::vector<std::string> FtnBoard::MailNames(const std::string& sub, const std::string& pattern) const {
  std::vector<std::string> names = ListFiles(Mail(sub), pattern);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> FtnBoard::DataNames(const std::string& pattern) const {
  std::vector<std::string> names = ListFiles(data_.path(), pattern);
  std::sort(names.begin(), names.end());
  return names;
}

bool FtnBoard::Configure(const std::vector<const FtnBoard*>& all, const std::vector<const FtnBoard*>& send_to) {
  std::string nodes;
  for (const FtnBoard* b : send_to) nodes += "2\r\n1\r\n" + std::to_string(b->node_) + "\r\n0\r\n";
  // Both inbound settings name one directory, so a received file lands in the same place whether
  // or not the session was password protected. The one-second delays keep the tests short.
  std::string binkd = "domain fidonet " + Mail("outbound") + " 2\n" +
                      "address 2:1/" + std::to_string(node_) + "@fidonet\n" +
                      "sysname \"" + name_ + "\"\nsysop \"Sysop\"\nlocation \"Loopback\"\n"
                      "nodeinfo 115200,TCP,BINKP\n"
                      "listen 127.0.0.1:" + std::to_string(port_) + "\n" +
                      "inbound " + Mail("inbound") + "\ninbound-nonsecure " + Mail("inbound") + "\n" +
                      "temp-inbound " + Mail("tmpin") + "\n" +
                      "log " + Mail("logs/binkd.log") + "\nloglevel 6\nconlog 0\n"
                      "rescan-delay 1\ncall-delay 1\ntry 3\nhold 1\ntimeout 30\n";
  std::string cm = Mail("cm");
  // INBOUND and OUTBOUND are binkd's own directories, which is how the two programs hand files to
  // each other. In the packer commands -j drops directory names, so a bundle holds bare packet
  // names.
  std::string prefs = "SYSOP \"Sysop\"\nLOGFILE \"" + cm + "/crashmail.log\"\nLOGLEVEL 6\n"
                      "DUPEFILE \"" + cm + "/dupes\" 200\nSTATSFILE \"" + cm + "/stats\"\nDEFAULTZONE 2\n"
                      "INBOUND \"" + Mail("inbound") + "\"\nOUTBOUND \"" + Mail("outbound") + "\"\n"
                      "TEMPDIR \"" + cm + "/tmp\"\nCREATEPKTDIR \"" + cm + "/tmp\"\n"
                      "PACKETDIR \"" + Mail("outbound") + "\"\n"
                      "ALLOWKILLSENT\n"
                      "PACKER \"ZIP\" \"/usr/bin/zip -j -q %a %f\" \"/usr/bin/unzip -j -o -q %a\" \"PK\"\n"
                      "AKA 2:1/" + std::to_string(node_) + ".0\nDOMAIN \"FidoNet\"\n";
  for (const FtnBoard* b : all) {
    // This board's own address is already given by the address and AKA lines.
    if (b == this) continue;
    // Both ends of a session must hold the same password, so every board writes the same word for
    // every other.
    binkd += "node 2:1/" + std::to_string(b->node_) + "@fidonet 127.0.0.1:" + std::to_string(b->port_) +
             " kestrix\n";
    prefs += "NODE 2:1/" + std::to_string(b->node_) + ".0 \"ZIP\" \"\"\n";
  }
  prefs += "ROUTE \"*:*/*.*\" \"*:*/*.*\" 2:1/" + std::to_string(node_) + ".0\n"
           "NETMAIL \"NETMAIL\" 2:1/" + std::to_string(node_) + ".0 MSG \"" + Mail("netmail") + "\"\n"
           "AREA \"BAD\" 2:1/" + std::to_string(node_) + ".0 MSG \"" + cm + "/bad\"\n";
  bool echo_ok = true;
  if (!echo_links_.empty()) {
    fs::create_directories(EchoArea());
    prefs += "AREA \"KESTRIX\" 2:1/" + std::to_string(node_) + ".0 MSG \"" + EchoArea() + "\"\n";
    // EXPORT lines belong to the AREA before them, so these must directly follow the KESTRIX line.
    for (const FtnBoard* b : echo_links_) prefs += "EXPORT 2:1/" + std::to_string(b->node_) + ".0\n";
    const std::string cfg = name_ + "\r\nSysop\r\n2\r\n1\r\n" + std::to_string(node_) + "\r\n" + EchoArea() +
                            "\r\n1\r\nY\r\nY\r\n" + Mail("inbound") + "\r\nMSG\r\n";
    // The lines end in LF alone, since a CR would become part of the interpreter's name. With exec
    // the script's exit status is crashmail's.
    const std::string secho = "#!/bin/sh\nexec crashmail SETTINGS " + Mail("cm/crashmail.prefs") + " SCANAREA KESTRIX\n";
    echo_ok = data_.Write("echo.cfg", cfg) && data_.Write("SECHO.BAT", secho) &&
              chmod(data_.File("SECHO.BAT").c_str(), 0755) == 0;
  }
  return echo_ok && port_ > 0 && data_.Write("node.dat", nodes) && mail_.Write("binkd.cfg", binkd) &&
         mail_.Write("cm/crashmail.prefs", prefs);
}

pid_t StartBinkdServer(const std::string& cfg, const std::string& cwd, const std::string& log, int port,
                       std::string* why, const std::vector<std::string>& wrap,
                       const std::function<bool()>& accepts) {
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = cwd;
  o.stdinFd = in;
  o.stdoutFd = o.stderrFd = out;
  std::vector<std::string> argv = wrap;
  // The wrapping words come first, so they start binkd as their own command.
  argv.insert(argv.end(), {"binkd", "-s", cfg});
  SpawnedProcess p = SpawnProcess(argv, o);
  close(out);
  close(in);
  if (p.pid <= 0) {
    *why = p.failure.Describe("binkd");
    return -1;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(kMailerReadyMs);
  // A given `accepts` replaces the port test altogether, for a server that a connection from this
  // process may not reach.
  while (accepts ? !accepts() : !Accepts(port)) {
    // A binkd that gives up early, for instance on a bad configuration, is reported at once with
    // its output instead of after the full ten seconds.
    if (std::optional<ProcessResult> r = PollProcess(p.pid)) {
      *why = r->Describe("binkd") + "\n" + ReadFileBytes(log).value_or("");
      return -1;
    }
    if (MsLeft(deadline) == 0) {
      // Killed so that no server outlives a failed start and keeps the port.
      StopProcess(p.pid, SIGKILL, 2000);
      *why = "binkd does not accept on port " + std::to_string(port);
      return -1;
    }
    poll(nullptr, 0, 20);
  }
  return p.pid;
}

// Call it only while no server of this board runs: binkd_ holds one pid, and a second start would
// lose the first.
bool FtnBoard::StartMailer(std::string* why) {
  binkd_ = StartBinkdServer(Mail("binkd.cfg"), mail_.path(), Mail("logs/binkd.out"), port_, why);
  if (binkd_ < 0 && why) *why += ReadMail("logs/binkd.log");
  return binkd_ > 0;
}

void FtnBoard::StopMailer() {
  // Makes a second call do nothing, so a test may stop the server itself before the destructor
  // does.
  if (binkd_ <= 0) return;
  StopProcess(binkd_, SIGTERM, 5000);
  binkd_ = -1;
}

// One counter serves all programs of a board: a Scan followed by a Toss writes kxsent.1.log and
// toss.2.log. Each run thus gets a fresh file, although RunLogged appends.
std::string FtnBoard::NextLog(const std::string& what) {
  return Mail("logs/" + what + "." + std::to_string(++runs_) + ".log");
}

int FtnBoard::Program(const std::string& program, const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {Binary(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string log = NextLog(program);
  int code = RunLogged(argv, data_.path(), log);
  *out = ReadFileBytes(log).value_or("");
  return code;
}

int FtnBoard::Scan(std::string* out) {
  // The words after "--" are the command kxsent runs itself, so the log is named after kxsent and
  // holds the output of both.
  return Program("kxsent", {"-o", Mail("outbound"), "--", "crashmail", "SETTINGS", Mail("cm/crashmail.prefs"), "SCAN"},
                 out);
}

int FtnBoard::Toss(std::string* out) {
  std::string log = NextLog("toss");
  int code = RunLogged({"crashmail", "SETTINGS", Mail("cm/crashmail.prefs"), "TOSS"}, Mail("cm"), log);
  *out = ReadFileBytes(log).value_or("") + ReadFileBytes(Mail("cm/crashmail.log")).value_or("");
  return code;
}

// A second binkd process beside the server, with the same configuration. Both write binkd.log, so
// *out also shows the server's sessions.
int FtnBoard::Poll(std::string* out) {
  std::string log = NextLog("poll");
  int code = RunLogged({"binkd", "-p", Mail("binkd.cfg")}, mail_.path(), log, kPollMs);
  *out = ReadFileBytes(log).value_or("") + ReadFileBytes(Mail("logs/binkd.log")).value_or("");
  return code;
}

}  // namespace kx
