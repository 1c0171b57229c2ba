// A FidoNet network of boards on one machine for end-to-end tests: each board
// has its own data, netmail, inbound and outbound directories, a binkd node
// listening on 127.0.0.1 at a free port, and a crashmail configuration; the
// mail moves the way a sysop's mail event moves it (kxsent around
// `crashmail SCAN`, then `binkd -p`).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace kx {

// A port on 127.0.0.1 for a server of this process, or 0: it stays bound
// (not listening, SO_REUSEADDR) until the process ends, so that only a server
// that sets SO_REUSEADDR, as binkd does, can bind it meanwhile.
int FreePort();

// Runs argv in cwd with stdin from /dev/null and stdout/stderr appended to
// log, waiting in poll() up to timeout_ms: the exit status, 128 + signal, or
// -1 when it could not start or overran (it is then killed).
int RunLogged(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log,
              int timeout_ms = 30000);

// Starts `binkd -s cfg` in cwd, its output appended to log, and waits until
// it accepts on 127.0.0.1:port: its pid, or -1 with *why. With `wrap`, binkd
// runs under those words (a namespace, an environment; they must exec it, so
// the pid is binkd's), and `accepts` tells when it is ready.
pid_t StartBinkdServer(const std::string& cfg, const std::string& cwd, const std::string& log, int port,
                       std::string* why, const std::vector<std::string>& wrap = {},
                       const std::function<bool()>& accepts = {});

// One board of the network, zone 2 net 1.
class FtnBoard {
 public:
  // node: this board's node number; name: shown in its configurations.
  FtnBoard(int node, std::string name);
  ~FtnBoard();  // stops its binkd
  FtnBoard(const FtnBoard&) = delete;
  FtnBoard& operator=(const FtnBoard&) = delete;

  int node() const { return node_; }
  // "2:1/N.0", as kxanswer and kxrelay show it.
  std::string Address() const;
  // The door's data directory (a board made by MakeBoard, with MAIL.CFG).
  const TempDir& data() const { return data_; }
  // The mail directories: netmail/, inbound/, outbound/ and the rest.
  std::string Mail(const std::string& sub) const { return mail_.File(sub); }
  // Reads a file under the mail tree ("inbound/X.UFO").
  std::string ReadMail(const std::string& sub) const { return mail_.Read(sub); }
  // Names in a mail directory matching a wildcard (any case), sorted.
  std::vector<std::string> MailNames(const std::string& sub, const std::string& pattern) const;
  // Names in the data directory matching a wildcard, sorted.
  std::vector<std::string> DataNames(const std::string& pattern) const;

  // Makes this board a member of the KESTRIX echo linked to `links`, when
  // called before Configure: a *.msg area in its mail tree, an echo.cfg whose
  // line 11 chooses it, and a SECHO.BAT that exports the area alone
  // (crashmail SCANAREA). Echomail goes out in ZIP bundles.
  void JoinEcho(const std::vector<const FtnBoard*>& links) { echo_links_ = links; }
  // The echo area's directory.
  std::string EchoArea() const { return Mail("echo"); }

  // Writes node.dat naming the boards, and the binkd and crashmail
  // configurations knowing every board of `all` (this one included); true on success.
  bool Configure(const std::vector<const FtnBoard*>& all, const std::vector<const FtnBoard*>& send_to);
  // Starts this board's binkd server and waits until it accepts; false with *why.
  bool StartMailer(std::string* why);
  // Stops the binkd server (SIGTERM, then SIGKILL) and reaps it.
  void StopMailer();

  // Runs a Kestrix batch program in the data directory; its exit code, the
  // output going to logs/<program>.<n>.log (returned in *out).
  int Program(const std::string& program, const std::vector<std::string>& args, std::string* out);
  // The export side of the mail event: kxsent around crashmail SCAN. Its exit code.
  int Scan(std::string* out);
  // crashmail TOSS of the received packets. Its exit code.
  int Toss(std::string* out);
  // binkd -p: delivers the outbound to the boards that have mail. Its exit code.
  int Poll(std::string* out);

  int port() const { return port_; }

 private:
  std::string NextLog(const std::string& what);

  int node_;
  std::string name_;
  TempDir data_;
  TempDir mail_;
  int port_ = 0;
  pid_t binkd_ = -1;
  int runs_ = 0;
  std::vector<const FtnBoard*> echo_links_;
};

}  // namespace kx
