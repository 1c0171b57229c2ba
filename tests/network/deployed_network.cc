/*
 * Network::Setup installs the build once, then gives each board its own port and a directory under
 * one scratch root. Only when all ports are known does it write the boards' configurations and
 * start their binkd servers, since a board's files name the ports of its peers. A configuration is
 * shell text, the guide's commands followed by sed edits of the template lines, run by
 * DeployedBoard::Shell. RunRound then starts the mail events and collects their results, and
 * DoorCall plays a caller who waits for text before typing. Failures come back as false with the
 * reason in *why, and the destructors stop what is still running.
 */
#include "tests/network/deployed_network.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "common/files.h"
#include "common/process.h"
#include "tests/e2e/door_fixture.h"
#include "tests/network/ftn_network.h"
#include "tests/network/network_fixture.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds each single wait on the door, not a whole call. StartMailer also uses it as the limit for
// killed server processes to disappear.
constexpr int kDoorWaitMs = 15000;
constexpr int kInstallMs = 120000;
// The session password every pair of boards agreed on.
constexpr const char* kPassword = "KXNET";

std::string Str(int n) { return std::to_string(n); }

// A value for a sed replacement between '|' delimiters.
std::string SedText(const std::string& s) {
  // The delimiter, the backslash and & (the whole match) are special in a replacement, so "A&B|C"
  // becomes "A\&B\|C". Single quotes are not handled, and the scripts wrap these expressions in
  // them, so a value must not hold one.
  std::string out;
  for (char c : s) {
    if (c == '|' || c == '\\' || c == '&') out += '\\';
    out += c;
  }
  return out;
}

// "sed -i 'Ns/.*/VALUE\r/' file" for a CR LF file of values.
std::string SetLine(int line, const std::string& value, const std::string& file) {
  return "sed -i '" + Str(line) + "s|.*|" + SedText(value) + "\\r|' '" + file + "'\n";
}

}  // namespace

std::string BoardSpec::Address() const { return Node() + ".0"; }
std::string BoardSpec::Node() const { return Str(zone) + ":" + Str(net) + "/" + Str(node); }

std::vector<int> Topology::RelayTo(int b) const {
  std::vector<int> out;
  for (auto [from, to] : relay)
    if (from == b) out.push_back(to);
  return out;
}

// Looks at both ends of each pair because a link is stored once. In the five-board shape, board 3
// gets 2, 0 and 4, in the order of the echo list.
std::vector<int> Topology::EchoLinks(int b) const {
  std::vector<int> out;
  for (auto [x, y] : echo) {
    if (x == b) out.push_back(y);
    if (y == b) out.push_back(x);
  }
  return out;
}

std::vector<int> Topology::Peers(int b) const {
  // A neighbour is often both a relay and an echo partner; the set keeps it to one entry, so it
  // gets one node line in each configuration. Board 3 of five has relay neighbours 2 and 4 and
  // echo links 2, 0 and 4, which gives {0, 2, 4}.
  std::set<int> out;
  for (auto [from, to] : relay) {
    if (from == b) out.insert(to);
    if (to == b) out.insert(from);
  }
  for (int x : EchoLinks(b)) out.insert(x);
  out.erase(b);
  return {out.begin(), out.end()};
}

Topology ChainRingTwoZones(int n) {
  Topology t;
  for (int i = 0; i < n; ++i) {
    BoardSpec b;
    b.name = std::string(1, static_cast<char>('A' + i));
    b.zone = i == n - 1 ? 3 : 2;
    b.node = i + 1;
    t.boards.push_back(b);
  }
  for (int i = 0; i + 1 < n; ++i) {
    t.relay.push_back({i, i + 1});
    t.relay.push_back({i + 1, i});
  }
  // With n = 5 the ring is 0-1-2-3-0 and the extra link is 3-4. A ring of two would list the same
  // pair twice and so export each area twice to one board.
  const int ring = n - 1;
  for (int i = 0; i < ring; ++i) t.echo.push_back({i, (i + 1) % ring});
  t.echo.push_back({ring - 1, n - 1});
  return t;
}

std::string GuideCommands(const std::string& guide, const std::string& share, const std::string& data,
                          const std::string& mail) {
  std::istringstream in(guide);
  std::string line, out;
  bool section = false, block = false;
  while (std::getline(in, line)) {
    // Only a second-level heading changes the section; a "### " heading has no space in third
    // place and leaves it as it was.
    if (line.rfind("## ", 0) == 0) section = line == "## Setting up a board from the templates";
    if (!section) continue;
    if (line.rfind("    ", 0) == 0) {
      block = true;
      std::string cmd = line.substr(4);
      if (cmd.rfind("S=", 0) == 0) cmd = "S=" + share;
      else if (cmd.rfind("D=", 0) == 0) cmd = "D=" + data;
      else if (cmd.rfind("M=", 0) == 0) cmd = "M=" + mail;
      else if (cmd.rfind("chown ", 0) == 0) continue;
      out += cmd + "\n";
    } else if (block) {
      // The first line that is not indented ends the block, a blank one included, so the guide
      // must keep its commands together without gaps.
      break;
    }
  }
  return out;
}

bool InstallBuild(const std::string& prefix, std::string* why) {
  // The build tree is taken to be the directory that holds the kestrix binary, which is where
  // cmake --install looks for its install script.
  const std::string build = fs::path(Binary("kestrix")).parent_path().string();
  const std::string log = prefix + ".install.log";
  if (RunLogged({"cmake", "--install", build, "--prefix", prefix}, "/", log, kInstallMs) == 0) return true;
  *why = "cmake --install failed: " + ReadFileBytes(log).value_or("");
  return false;
}

DeployedBoard::DeployedBoard(std::string prefix, BoardSpec spec, std::string root)
    : prefix_(std::move(prefix)), spec_(std::move(spec)), root_(std::move(root)) {}

DeployedBoard::~DeployedBoard() { StopMailer(); }

// StartMailer and StartEvent read these values each time they run, so a change has no effect on a
// server already started. Within Setup, the before_mailer_ hook is the moment to call this.
void DeployedBoard::set_place(std::vector<std::string> wrap, std::vector<std::string> env,
                              std::function<bool()> accepts) {
  wrap_ = std::move(wrap);
  env_ = std::move(env);
  accepts_ = std::move(accepts);
}

std::string DeployedBoard::Data(const std::string& name) const {
  return name.empty() ? root_ + "/data" : root_ + "/data/" + name;
}
std::string DeployedBoard::Mail(const std::string& name) const {
  return name.empty() ? root_ + "/mail" : root_ + "/mail/" + name;
}
std::string DeployedBoard::Door() const { return prefix_ + "/bin/kestrix"; }

int DeployedBoard::Shell(const std::string& script, std::string* why) const {
  const std::string log = root_ + "/sh.log";
  // The guide's own commands and the sysop's sed edits, run as a sysop runs them.
  int rc = RunLogged({"sh", "-c", script}, root_, log);  // shell-fixture: the guide's commands
  if (rc != 0) *why = script + "\n" + ReadFileBytes(log).value_or("");
  return rc;
}

bool DeployedBoard::Build(const Topology& t, int index, const std::vector<int>& ports, std::string* why) {
  const std::string share = prefix_ + "/share/kestrix";
  const std::string guide = ReadFileBytes(prefix_ + "/share/doc/kestrix/sysop-guide.md").value_or("");
  const std::string cmds = GuideCommands(guide, share, Data(), Mail());
  // A missing guide or a renamed heading yields an empty script, which sh would run with success,
  // leaving a board without files. The check turns that into an error here.
  if (cmds.find("templates") == std::string::npos) {
    *why = "no commands in the installed guide's templates section";
    return false;
  }
  if (Shell(cmds, why) != 0) return false;

  const BoardSpec& me = spec_;
  const std::string d = Data(), m = Mail();
  // Without this only the last command's status would reach Shell, and an earlier failed edit
  // would pass unnoticed.
  std::string e = "set -e\n";
  // door.cfg: the drop file and the board's name.
  e += SetLine(1, Data("DOOR.SYS"), d + "/door.cfg") + SetLine(2, "Board " + me.name, d + "/door.cfg");
  // MAIL.CFG: the name and the address.
  e += SetLine(1, "Board " + me.name, d + "/MAIL.CFG") + SetLine(2, Str(me.zone), d + "/MAIL.CFG") +
       SetLine(3, Str(me.net), d + "/MAIL.CFG") + SetLine(4, Str(me.node), d + "/MAIL.CFG");
  // node.dat: four lines per board this one sends to.
  const std::vector<int> relay = t.RelayTo(index);
  e += ": > '" + d + "/node.dat'\n";
  for (int r : relay) {
    const BoardSpec& b = t.boards[r];
    e += "printf '%s\\r\\n%s\\r\\n%s\\r\\n0\\r\\n' " + Str(b.zone) + " " + Str(b.net) + " " + Str(b.node) +
         " >> '" + d + "/node.dat'\n";
  }
  // echo.cfg: the address of the board's messages.
  e += SetLine(3, Str(me.zone), d + "/echo.cfg") + SetLine(4, Str(me.net), d + "/echo.cfg") +
       SetLine(5, Str(me.node), d + "/echo.cfg");

  // binkd.cfg: the zone of the outbound, the address, the port, a node line per peer.
  std::string nodes;
  // The lines are joined with a backslash and n, which sed turns into a line break, so the
  // template's single node line grows into one line per peer.
  for (int p : t.Peers(index)) {
    const BoardSpec& b = t.boards[p];
    nodes += (nodes.empty() ? "" : "\\n") + std::string("node ") + b.Node() + "@fidonet 127.0.0.1:" +
             Str(ports[p]) + " " + kPassword;
  }
  const std::string bcfg = m + "/binkd.cfg";
  // Each pattern spells out the template's own value. If the template changes, sed still returns
  // success and the line stays unedited, so the two must be changed together.
  e += "sed -i 's|^\\(domain fidonet .*\\) 2$|\\1 " + Str(me.zone) + "|; s|^address 2:1/1@fidonet$|address " +
       me.Node() + "@fidonet|; s|^sysname .*|sysname \"Board " + me.name + "\"|; s|^iport 24554$|iport " +
       Str(port_) + "|; s|^node 2:1/2@fidonet .*|" + nodes + "|' '" + bcfg + "'\n";

  // crashmail.prefs: the zone, the address in AKA, ROUTE and the areas, a
  // NODE line per peer, an EXPORT line per echo link.
  std::string cm_nodes, exports;
  for (int p : t.Peers(index))
    cm_nodes += (cm_nodes.empty() ? "" : "\\n") + std::string("NODE ") + t.boards[p].Address() + " \"ZIP\" \"\"";
  for (int p : t.EchoLinks(index))
    exports += (exports.empty() ? "" : "\\n") + std::string("EXPORT ") + t.boards[p].Address();
  const std::string prefs = m + "/crashmail.prefs";
  // (The address first: the peers' lines may hold the template's address.)
  e += "sed -i 's|^DEFAULTZONE 2$|DEFAULTZONE " + Str(me.zone) + "|; s|2:1/1\\.0|" + me.Address() + "|g' '" +
       prefs + "'\n";
  e += "sed -i 's|^NODE 2:1/2\\.0 .*|" + cm_nodes + "|; s|^EXPORT 2:1/2\\.0$|" + exports + "|' '" + prefs + "'\n";
  // A board without echo links also had its EXPORT line blanked above. The removal has to follow
  // the echo.cfg edits, which need the file to exist.
  if (exports.empty()) e += "rm -f '" + d + "/echo.cfg'\n";
  return Shell(e, why) == 0;
}

bool DeployedBoard::StartMailer(std::string* why) {
  // The sessions a killed server had forked keep its listening socket: they
  // go first, as a supervisor stops a service's every process.
  std::vector<pid_t> stale;
  // Matching on this board's own binkd.cfg spares the other boards' servers, and p.server spares a
  // binkd that was started without -s.
  for (const NetworkProcess& p : ProcessesUnder({"binkd"}, Mail("binkd.cfg")))
    if (p.server && kill(p.pid, SIGKILL) == 0) stale.push_back(p.pid);
  // One deadline serves all the stale processes together, so several of them do not multiply the
  // wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDoorWaitMs);
  for (pid_t p : stale)
    while (!ProcessGone(p) && Clock::now() < deadline) poll(nullptr, 0, 10);
  std::vector<std::string> wrap = wrap_;
  if (!env_.empty()) {
    wrap.push_back("/usr/bin/env");
    wrap.insert(wrap.end(), env_.begin(), env_.end());
  }
  binkd_ = StartBinkdServer(Mail("binkd.cfg"), Mail(), Mail("log/binkd.out"), port_, why, wrap, accepts_);
  if (binkd_ < 0) *why += ReadFileBytes(Mail("log/binkd.log")).value_or("");
  return binkd_ > 0;
}

void DeployedBoard::StopMailer() {
  if (binkd_ <= 0) return;
  KillTree(binkd_);
  binkd_ = -1;
}

bool DeployedBoard::MailerRunning() {
  if (binkd_ <= 0) return false;
  // Once the server has ended its pid is forgotten, so a later StopMailer cannot signal an
  // unrelated process that was given the same number.
  if (PollProcess(binkd_)) binkd_ = -1;
  return binkd_ > 0;
}

pid_t DeployedBoard::StartEvent(const std::string& log) const {
  // Append mode adds to an existing log instead of cutting it, and close-on-exec keeps these
  // descriptors out of other programs the test starts.
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = "/";
  o.stdinFd = in;
  o.stdoutFd = o.stderrFd = out;
  // cron's bare environment: whatever the board's place adds must be in it.
  std::vector<std::string> argv = wrap_;
  // env -i clears only what comes after it: the wrapper before it still sees the test's
  // environment, while env_ has to follow it to survive. Every NAME=value word must stand before
  // the mail-event path, the first word env takes as the program.
  argv.insert(argv.end(), {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin"});
  argv.insert(argv.end(), env_.begin(), env_.end());
  argv.insert(argv.end(), {"KX_DATA=" + Data(), "KX_CRASHMAIL=" + Mail("crashmail.prefs"), "KX_BINKD=" + Mail("binkd.cfg"),
                           "KX_OUTBOUND=" + Mail("outbound"), prefix_ + "/share/kestrix/mail-event"});
  SpawnedProcess p = SpawnProcess(argv, o);
  close(out);
  close(in);
  return p.pid;
}

// Success leaves the session at the main menu, where the callers send their choice at once.
// DOOR.SYS is one file per board and is written before the door starts, so two calls opening on
// the same board together could overwrite each other's caller.
bool DoorCall::Open(Session& s, std::string* why) const {
  std::vector<std::string> drop = DoorSysLines();
  drop[9] = caller;
  std::string text;
  for (const std::string& l : drop) text += l + "\r\n";
  if (!WriteFileBytes(board.Data("DOOR.SYS"), text)) {
    *why = "cannot write " + board.Data("DOOR.SYS");
    return false;
  }
  SessionOptions o;
  // The configuration is a relative name, found because the door starts in the board's data
  // directory.
  o.argv = {board.Door(), "door.cfg"};
  o.argv.insert(o.argv.end(), words.begin(), words.end());
  o.cwd = board.Data();
  if (!s.Start(o)) {
    *why = s.error();
    return false;
  }
  if (!s.WaitFor("Press (ENTER) to Continue", kDoorWaitMs)) {
    *why = "no title screen\n" + s.Caller().Dump();
    return false;
  }
  s.Send("\r");
  if (!s.WaitFor("Node Number :", kDoorWaitMs)) {
    *why = "no main menu\n" + s.Caller().Dump();
    return false;
  }
  return true;
}

namespace {

// Waits for text on the caller's screen, then types keys.
bool At(Session& s, const std::string& text, const std::string& keys, std::string* why) {
  if (!s.WaitFor(text, kDoorWaitMs)) {
    *why = "waiting for \"" + text + "\"\n" + s.Caller().Dump();
    return false;
  }
  s.Send(keys);
  return true;
}

// Waits for text in what the door sent after *mark, then types keys.
bool AtOutput(Session& s, const std::string& text, const std::string& keys, size_t* mark, std::string* why) {
  // Searching from *mark keeps a repeated prompt from matching its earlier appearance. If "Answer"
  // is found at 140, the mark moves to 146, and the next call waits for a new one.
  if (!s.WaitUntil([&] { return s.Output().find(text, *mark) != std::string::npos; }, kDoorWaitMs)) {
    *why = "waiting for \"" + text + "\"\n" + s.Caller().Dump();
    return false;
  }
  *mark = s.Output().find(text, *mark) + text.size();
  s.Send(keys);
  return true;
}

// Expects the session at the main menu or on its way there. The door's own exit status must be 0,
// so a crash after a successful save still fails the call.
bool Leave(Session& s, std::string* why) {
  if (!At(s, "Node Number :", "7", why)) return false;
  if (s.WaitExit(kDoorWaitMs) != 0) {
    *why = "the door did not end with 0\n" + s.Caller().Dump();
    return false;
  }
  return true;
}

}  // namespace

bool DoorCall::EnterSighting(const std::vector<std::string>& answers, std::string* why) const {
  Session s;
  if (!Open(s, why)) return false;
  s.Send("2");
  if (!At(s, "Quit to Main Menu", "1", why)) return false;
  // Too few answers leave the door at the next question, and the wait for the save prompt below
  // then times out and returns false. Answers beyond the prompts are ignored.
  for (size_t i = 0; i < answers.size() && i < kSightingPrompts.size(); ++i)
    if (!At(s, kSightingPrompts[i], answers[i] + "\r", why)) return false;
  if (!At(s, "[S]ave or [A]bort :", "s\r", why)) return false;
  if (!s.WaitForOutput("Saving...........", kDoorWaitMs)) {
    *why = "not saved\n" + s.Caller().Dump();
    return false;
  }
  return At(s, "Quit to Main Menu", "7", why) && Leave(s, why);
}

bool DoorCall::EnterFreeForm(const std::string& text, const std::string& choice, std::string* why) const {
  // The questionnaire's kinds of questions, in order: true for free text.
  std::vector<std::string> q = ReadTextLines(board.Data("ufo.que")).value_or(std::vector<std::string>{});
  std::vector<bool> free_text;
  // The first line is skipped; each question is then a text line, a count and that many choice
  // lines. With "T", "Colour?", "2", "Red", "Blue", "Where?", "0" the questions start at 1 and 5,
  // giving false, true. The max keeps a negative count from moving the index back, so the loop
  // always ends.
  for (size_t i = 1; i + 1 < q.size();) {
    int choices = std::atoi(q[i + 1].c_str());
    free_text.push_back(choices == 0);
    i += 2 + std::max(choices, 0);
  }
  Session s;
  if (!Open(s, why)) return false;
  s.Send("3");
  if (!At(s, "Goto Main", "1", why)) return false;
  // Output up to here belongs to the menus, so the first question is looked for only in what
  // follows.
  size_t mark = s.Output().size();
  int n = 0;
  for (bool ft : free_text) {
    // The counter rises only on free-text questions: if the second question is multiple choice,
    // the third is answered with "text 2".
    if (ft ? !AtOutput(s, "Answer", text + " " + Str(++n) + "\r", &mark, why)
           : !AtOutput(s, "Select Character in", choice, &mark, why))
      return false;
  }
  if (!AtOutput(s, "ave or", "s", &mark, why)) return false;
  return At(s, "Goto Main", "7", why) && Leave(s, why);
}

bool DoorCall::Query(const std::string& word, std::string* why) const {
  Session s;
  if (!Open(s, why)) return false;
  s.Send("5");
  if (!At(s, "SEARCHWORD >", word + "\r", why) || !At(s, " Sent.", "\r", why)) return false;
  return Leave(s, why);
}

std::vector<NetworkProcess> ProcessesUnder(const std::vector<std::string>& programs, const std::string& under) {
  std::vector<NetworkProcess> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    char* end;
    long p = std::strtol(e->d_name, &end, 10);
    // Drops the entries of /proc that are not processes, such as "self", whose names are not
    // wholly digits.
    if (*end != '\0' || p <= 0) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    // A process may end between the listing and these reads; the empty values that result match no
    // program name. The kernel cuts comm to 15 characters, so longer names in `programs` would not
    // be found.
    std::string comm = ReadFileBytes(dir + "/comm", 256).value_or("");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (std::find(programs.begin(), programs.end(), comm) == programs.end()) continue;
    char cwd[PATH_MAX];
    ssize_t n = readlink((dir + "/cwd").c_str(), cwd, sizeof cwd - 1);
    const std::string where = n > 0 ? std::string(cwd, static_cast<size_t>(n)) : "";
    const std::string cmdline = ReadFileBytes(dir + "/cmdline", 1 << 16).value_or("");
    // Arguments in cmdline are separated by NUL bytes, so -s is recognised only as a whole word.
    // The explicit length 4 is needed because the literal would otherwise end at its leading NUL.
    // A forked session keeps its parent's command line and so counts as a server too.
    if (where.rfind(under, 0) == 0 || cmdline.find(under) != std::string::npos)
      out.push_back({static_cast<pid_t>(p), comm, cmdline.find(std::string("\0-s\0", 4)) != std::string::npos});
  }
  closedir(d);
  return out;
}

void KillTree(pid_t pid) {
  // Each process is stopped before its children are listed, so it cannot fork a new one that the
  // list would miss. The list grows while the loop walks it, which is why the loop goes by index.
  // pid must be positive, since kill gives 0 and negative numbers a wider meaning.
  std::vector<pid_t> all = {pid};
  kill(pid, SIGSTOP);
  for (size_t i = 0; i < all.size(); ++i)
    for (pid_t c : ChildrenOf(all[i])) {
      kill(c, SIGSTOP);
      all.push_back(c);
    }
  for (pid_t p : all) kill(p, SIGKILL);
  // Only pid is waited for here; its descendants are not this process's own children.
  StopProcess(pid, SIGKILL, 5000);
}

Network::Network(Topology t) : topology_(std::move(t)) {}

Network::~Network() {
  // The servers must stop while their directories are still mounted. root_ is destroyed after this
  // body, so the mounts are gone before the scratch directory is removed.
  boards_.clear();
  for (const std::string& m : mounts_) {
    // A kept network keeps a copy of what was on the tmpfs.
    std::error_code ec;
    // The copy goes beside the mount point, because anything inside it disappears with the tmpfs.
    // An error is ignored so that the unmount still happens.
    if (keep_ || std::getenv("KX_KEEP_TMP")) fs::copy(m, m + ".kept", fs::copy_options::recursive, ec);
    umount2(m.c_str(), MNT_DETACH);
  }
}

bool Network::OnTmpfs(int i) const {
  return std::find(mounts_.begin(), mounts_.end(), boards_[i]->root()) != mounts_.end();
}

bool Network::Setup(const std::vector<int>& on_tmpfs, int tmpfs_mb, std::string* why) {
  const std::string prefix = root_.File("usr");
  if (!InstallBuild(prefix, why)) return false;
  std::vector<int> ports;
  for (size_t i = 0; i < topology_.boards.size(); ++i) {
    // No server is bound to the earlier ports yet, so FreePort may offer one of them again; the
    // loop retries until the number is new and not 0.
    int port = FreePort();
    while (port == 0 || std::find(ports.begin(), ports.end(), port) != ports.end()) port = FreePort();
    ports.push_back(port);
    const std::string dir = root_.File(topology_.boards[i].name);
    fs::create_directories(dir);
    if (std::find(on_tmpfs.begin(), on_tmpfs.end(), static_cast<int>(i)) != on_tmpfs.end()) {
      const std::string size = "size=" + Str(tmpfs_mb) + "m";
      if (mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        *why = "cannot mount a tmpfs on " + dir + ": " + std::strerror(errno);
        return false;
      }
      // Recorded straight after the mount, so the destructor unmounts it even when a later step of
      // Setup fails.
      mounts_.push_back(dir);
    }
    boards_.push_back(std::make_unique<DeployedBoard>(prefix, topology_.boards[i], dir));
    boards_.back()->set_port(port);
  }
  for (size_t i = 0; i < boards_.size(); ++i) {
    std::string w;
    // The order matters: the hook edits files that Build has made, and binkd starts only after
    // both. On a failure the boards already started keep running until the Network is destroyed.
    if (!boards_[i]->Build(topology_, static_cast<int>(i), ports, &w) ||
        (before_mailer_ && !before_mailer_(*boards_[i], &w)) || !boards_[i]->StartMailer(&w)) {
      *why = "board " + topology_.boards[i].name + ": " + w;
      return false;
    }
  }
  return true;
}

std::vector<EventRun> Network::RunRound(int round, const std::vector<bool>& skip, int limit_ms) {
  struct Running {
    EventRun run;
    pid_t pid;
    int fd;
    std::string log;
  };
  std::vector<Running> running;
  // All durations count from this common start, so a board's seconds include the time spent
  // launching the boards before it.
  const auto start = Clock::now();
  for (size_t i = 0; i < boards_.size(); ++i) {
    // A skip list shorter than the boards lets the remaining ones run.
    if (i < skip.size() && skip[i]) continue;
    Running r;
    r.run.board = static_cast<int>(i);
    r.run.round = round;
    // Like cron's output, the event's log is kept off the board's own disk
    // (a full disk there would cut its lines).
    const std::string logs = root_.File("logs/" + boards_[i]->spec().name);
    fs::create_directories(logs);
    r.log = logs + "/mail-event." + Str(round) + ".log";
    r.pid = boards_[i]->StartEvent(r.log);
    r.fd = r.pid > 0 ? ProcessExitFd(r.pid) : -1;
    running.push_back(r);
  }
  const auto deadline = start + std::chrono::milliseconds(limit_ms);
  size_t left = running.size();
  std::vector<bool> done(running.size(), false);
  while (left > 0) {
    for (size_t i = 0; i < running.size(); ++i) {
      if (done[i]) continue;
      Running& r = running[i];
      std::optional<ProcessResult> res;
      // An event that could not be started counts as finished at once; otherwise the loop would
      // wait for it until the deadline.
      if (r.pid <= 0) res = ProcessResult{};
      else res = PollProcess(r.pid);
      if (!res) continue;
      done[i] = true;
      --left;
      // Follows the shell's convention: an event killed by signal 9 reports 137.
      r.run.code = res->kind == ProcessResult::Kind::kExited ? res->code : 128 + res->code;
      r.run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (r.fd >= 0) close(r.fd);
    }
    if (left == 0) break;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (ms <= 0) {
      for (size_t i = 0; i < running.size(); ++i) {
        if (done[i]) continue;
        // The pid is positive here, as KillTree needs, because failed starts were marked done in
        // the pass above.
        KillTree(running[i].pid);
        if (running[i].fd >= 0) close(running[i].fd);
        running[i].run.code = -1;
        running[i].run.seconds = limit_ms / 1000.0;
      }
      break;
    }
    // Each event's exit descriptor wakes the wait; without one, a short poll.
    std::vector<pollfd> fds;
    for (size_t i = 0; i < running.size(); ++i)
      if (!done[i] && running[i].fd >= 0) fds.push_back({running[i].fd, POLLIN, 0});
    // When every remaining event has a descriptor the wait may last until the deadline. With three
    // left and only two descriptors it is cut to 20 ms, so that PollProcess gets to look at the
    // third.
    poll(fds.data(), fds.size(), static_cast<int>(fds.size() == left ? ms : std::min<long long>(ms, 20)));
  }
  std::vector<EventRun> out;
  for (Running& r : running) {
    r.run.output = ReadFileBytes(r.log).value_or("");
    out.push_back(r.run);
  }
  return out;
}

void Network::PassTime(int seconds) {
  for (const auto& b : boards_) {
    std::error_code ec;
    for (const auto& dir : fs::directory_iterator(b->Mail(), ec)) {
      const std::string name = dir.path().filename().string();
      // The prefix test also takes in directories with a suffix after "outbound", while the
      // temp-inbound must match exactly.
      if (!dir.is_directory() || (name.rfind("outbound", 0) != 0 && name != "tmpin")) continue;
      for (const auto& e : fs::recursive_directory_iterator(dir.path(), ec)) {
        const std::string path = e.path().string();
        struct stat st;
        if (!e.is_regular_file() || stat(path.c_str(), &st) != 0) continue;
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".hld") == 0) {
          // binkd's hold: the time it ends, in seconds since the epoch.
          const long long until = std::atoll(ReadFileBytes(path).value_or("0").c_str());
          // With 600 seconds to pass, a hold until 1000000 becomes one until 999400.
          WriteFileBytes(path, std::to_string(until - seconds) + "\n");
        }
        // These times come from the stat made before the hold was rewritten. Setting them has to
        // come after that write, which would otherwise leave the file with the current time.
        timespec t[2] = {st.st_atim, st.st_mtim};
        t[0].tv_sec -= seconds;
        t[1].tv_sec -= seconds;
        utimensat(AT_FDCWD, path.c_str(), t, 0);
      }
    }
  }
}

}  // namespace kx
