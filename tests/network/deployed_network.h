// A network of boards set up the way a sysop deploys them: the build
// installed into a scratch prefix, each board made from the installed
// templates with the sysop's guide's own commands and sed edits of the
// templates' EDIT lines, its own binkd server on 127.0.0.1, and the installed
// mail-event run in cron's bare environment. The shape is data (Topology),
// the boards are objects, and a round starts every board's event at the same
// instant and waits for all of them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"

namespace kx {

// A board's name and FidoNet address.
struct BoardSpec {
  std::string name;  // short, one word: "A"
  int zone = 2, net = 1, node = 1;
  // "2:1/3.0", as MAIL.CFG and the exchange files show it.
  std::string Address() const;
  // "2:1/3", as binkd and crashmail's NODE lines name it.
  std::string Node() const;
};

// Which boards there are and who sends what to whom.
struct Topology {
  std::vector<BoardSpec> boards;
  // Directed: first sends relay bundles and queries to second (first's node.dat).
  std::vector<std::pair<int, int>> relay;
  // Undirected echo links: an EXPORT line on both boards.
  std::vector<std::pair<int, int>> echo;

  std::vector<int> RelayTo(int b) const;
  std::vector<int> EchoLinks(int b) const;
  // Every board b exchanges mail with either way (binkd node lines, crashmail
  // NODE lines): its relay and echo links and whoever relays to it.
  std::vector<int> Peers(int b) const;
};

// n boards (n >= 5): all but the last in zone 2 net 1, the last in zone 3 net
// 1. The relay is a chain through them in order, both ways; the echo a ring
// over the zone 2 boards and a link from the last of them to the zone 3 board.
Topology ChainRingTwoZones(int n);

// The commands of the guide's section on the templates (its first indented
// block), with S, D and M set to the given directories and the chown left out.
std::string GuideCommands(const std::string& guide, const std::string& share, const std::string& data,
                          const std::string& mail);

// The build installed into prefix with `cmake --install`; false with *why.
bool InstallBuild(const std::string& prefix, std::string* why);

// One board made from the installed templates.
class DeployedBoard {
 public:
  // prefix: the installed tree; root: an empty directory that holds the board's
  // data directory (root/data) and mail tree (root/mail).
  DeployedBoard(std::string prefix, BoardSpec spec, std::string root);
  ~DeployedBoard();  // stops the binkd server
  DeployedBoard(const DeployedBoard&) = delete;
  DeployedBoard& operator=(const DeployedBoard&) = delete;

  const BoardSpec& spec() const { return spec_; }
  const std::string& root() const { return root_; }
  // A path in the data directory or the mail tree ("" for the directory itself).
  std::string Data(const std::string& name = "") const;
  std::string Mail(const std::string& name = "") const;
  // The installed door.
  std::string Door() const;
  int port() const { return port_; }
  void set_port(int port) { port_ = port; }

  // Runs the guide's commands, then edits the templates' marked lines for this
  // board's place in the topology (ports: every board's binkd port); false with *why.
  bool Build(const Topology& t, int index, const std::vector<int>& ports, std::string* why);

  // Where the board's programs run: `wrap` goes before binkd's and the mail
  // event's words (a network namespace), `env` into their environments (a
  // clock of the board's own), and `accepts` tells when binkd is ready (the
  // default: it accepts on 127.0.0.1:port here).
  void set_place(std::vector<std::string> wrap, std::vector<std::string> env, std::function<bool()> accepts);

  // The binkd server, as `binkd -s` with the board's binkd.cfg.
  bool StartMailer(std::string* why);
  void StopMailer();
  bool MailerRunning();

  // Starts the installed mail-event under `env -i PATH=/usr/bin:/bin` with the
  // board's KX_* paths (and its place's env), its output to log; the pid, or -1.
  pid_t StartEvent(const std::string& log) const;

 private:
  int Shell(const std::string& script, std::string* why) const;

  std::string prefix_;
  BoardSpec spec_;
  std::string root_;
  int port_ = 0;
  pid_t binkd_ = -1;
  std::vector<std::string> wrap_, env_;
  std::function<bool()> accepts_;
};

// The door on a board: callers reach it on a pty, as the BBS starts it with
// the guide's words (/FD PHASE1 PHASE2 PHASE3). Each call writes the board's
// DOOR.SYS for the named caller first. All return false with *why.
struct DoorCall {
  const DeployedBoard& board;
  std::string caller;                      // DOOR.SYS line 10
  std::vector<std::string> words = {"/FD", "PHASE1", "PHASE2", "PHASE3"};

  // A fixed-form sighting: the ten answers.
  bool EnterSighting(const std::vector<std::string>& answers, std::string* why) const;
  // A free-form record: `text` answers every free-text question (numbered
  // "text 1", "text 2", ...), `choice` every multiple-choice one.
  bool EnterFreeForm(const std::string& text, const std::string& choice, std::string* why) const;
  // A query to the other boards (main menu choice 5).
  bool Query(const std::string& word, std::string* why) const;

 private:
  bool Open(Session& s, std::string* why) const;
};

// The outcome of one board's mail event in one round.
struct EventRun {
  int board = 0;
  int round = 0;
  int code = 0;          // exit status, 128 + signal, -1 overran (killed)
  double seconds = 0;
  std::string output;    // what it wrote (its log lines)
};

// The boards of a topology, built and with their mailers running.
class Network {
 public:
  explicit Network(Topology t);
  ~Network();  // stops the mailers, frees any tmpfs
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Installs the build, builds every board, starts every mailer. Boards listed
  // in `on_tmpfs` get a tmpfs of tmpfs_mb MiB as their root (needs root);
  // false with *why.
  bool Setup(const std::vector<int>& on_tmpfs, int tmpfs_mb, std::string* why);

  // Called by Setup for each board once it is built, before its mailer starts
  // (a shape's own edits of the board's files); false with *why stops Setup.
  void set_before_mailer(std::function<bool(DeployedBoard&, std::string*)> f) { before_mailer_ = std::move(f); }

  const Topology& topology() const { return topology_; }
  size_t size() const { return boards_.size(); }
  DeployedBoard& board(int i) { return *boards_[i]; }
  const DeployedBoard& board(int i) const { return *boards_[i]; }
  // Everything of the network lives under this directory.
  const std::string& root() const { return root_.path(); }
  bool OnTmpfs(int i) const;
  // Leaves everything under root() when the network goes, the boards on a
  // tmpfs copied beside it (BOARD.kept), as KX_KEEP_TMP does.
  void Keep() {
    keep_ = true;
    root_.Keep();
  }

  // Starts every board's mail event whose `skip` is false at the same
  // instant, then waits for all of them; an event past limit_ms is killed with
  // its children (code -1).
  std::vector<EventRun> RunRound(int round, const std::vector<bool>& skip, int limit_ms);

  // The time between two cron events, for what binkd decides by the clock:
  // the rounds follow each other at once, so the times of the files in every
  // outbound and temp-inbound (busy flags, partial files) move back by
  // seconds, and so does the end of each hold (*.hld).
  void PassTime(int seconds);

 private:
  Topology topology_;
  TempDir root_;
  std::vector<std::unique_ptr<DeployedBoard>> boards_;
  std::vector<std::string> mounts_;
  std::function<bool(DeployedBoard&, std::string*)> before_mailer_;
  bool keep_ = false;
};

// Kills pid and every process below it (SIGKILL), and reaps pid.
void KillTree(pid_t pid);

// A running process of one of the network's programs.
struct NetworkProcess {
  pid_t pid;
  std::string program;  // its name (comm)
  bool server;          // binkd -s, or a session it forked
};
// The processes named by `programs` whose working directory lies under
// `under` or whose command line holds it, from /proc.
std::vector<NetworkProcess> ProcessesUnder(const std::vector<std::string>& programs, const std::string& under);

}  // namespace kx
