/*
 * Builds the boards' network by feeding batches of commands to the ip tool, and measures it with
 * sockets opened inside the boards' namespaces. Make lays down namespaces, veths and bridges, then
 * starts the delay processes when a delay or jitter is asked for; Remove undoes this and also runs
 * at the start of Make and in the destructor. The names carry the run's pid, and RemoveStale
 * parses that pid back out to tell a dead run's leftovers from a live run's. Socket enters a
 * board's namespace just long enough to create a socket, and ConnectMs and AcceptsIn rest on it.
 */
#include "tests/network/simulator_netns.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/files.h"
#include "common/process.h"
#include "tests/network/network_fixture.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kBase = "kxsim";
constexpr int kSwitchReadyMs = 5000;

std::string Str(long long n) { return std::to_string(n); }

// The pid in a name that starts kxsim<pid>, or 0.
pid_t PidOf(const std::string& name) {
  if (name.rfind(kBase, 0) != 0) return 0;
  // Skips the five letters of kBase, so the two must change together. "kxsim123-sw" and "kxsim123"
  // both give 123, while "kxsim-sw" has no digits and "kxsim12x" goes on with something other than
  // a dash, so both give 0.
  size_t i = 5;
  pid_t pid = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100000000) pid = pid * 10 + (name[i++] - '0');
  if (i == 5 || (i < name.size() && name[i] != '-')) return 0;
  return pid;
}

// Signal 0 only tests for existence. ESRCH alone counts as gone: EPERM would mean a live process
// of another user. The pid > 0 test also keeps out PidOf's 0, which kill would take as the
// caller's own process group.
bool Gone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

// Runs argv with its output to /dev/null (or to *out); true when it exited 0.
bool Quiet(const std::vector<std::string>& argv, std::string* out = nullptr) {
  ProcessOptions o;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  std::string file;
  int fd = null;
  if (out) {
    // The pid and the clock's count keep the capture files of different runs and of successive
    // calls apart.
    file = "/tmp/" + std::string(kBase) + Str(getpid()) + "-out." + Str(Clock::now().time_since_epoch().count());
    fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  o.stdinFd = null;
  o.stdoutFd = fd;
  o.stderrFd = null;
  const bool ok = RunProcess(argv, o).Ok();
  if (out) {
    close(fd);
    *out = ReadFileBytes(file).value_or("");
    unlink(file.c_str());
  }
  if (null >= 0) close(null);
  return ok;
}

// The leading 02 marks a locally administered unicast address. The index fills two bytes, so 258
// gives 02:4b:58:01:02:01 and indices below 65536 stay distinct. Make relies on this being
// computable, because it writes a peer's address before that peer is set up.
std::string Mac(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "02:4b:58:%02x:%02x:01", (i >> 8) & 0xff, i & 0xff);
  return buf;
}

}  // namespace

BoardNamespaces::BoardNamespaces() : prefix_(kBase + Str(getpid())) {}

BoardNamespaces::~BoardNamespaces() { Remove(); }

// Tries the real operations in a throwaway namespace, since being root does not prove that the
// kernel or a container permits them.
std::string BoardNamespaces::CannotMake() {
  if (geteuid() != 0) return "not root";
  if (!Have("ip")) return "no ip (iproute2)";
  const std::string probe = kBase + Str(getpid()) + "-probe";
  // Clears a probe left under the same pid, which would make the add below fail. Usually there is
  // none, so the result is ignored.
  Quiet({"ip", "netns", "del", probe});
  if (!Quiet({"ip", "netns", "add", probe})) return "ip netns add was refused (no CAP_SYS_ADMIN?)";
  const bool veth = Quiet({"ip", "-n", probe, "link", "add", "p0", "type", "veth", "peer", "name", "p1"});
  const bool exec = Quiet({"ip", "netns", "exec", probe, "true"});
  // The probe goes before either result is looked at, so no return below leaves it behind.
  Quiet({"ip", "netns", "del", probe});
  if (!veth) return "no veth can be made in a namespace (no CAP_NET_ADMIN?)";
  return exec ? "" : "ip netns exec was refused";
}

std::string BoardNamespaces::CannotDelay() {
  for (const char* p : {"vde_switch", "wirefilter"})
    if (!Have(p)) return std::string("no ") + p + " (vde2)";
  return "";
}

int BoardNamespaces::RemoveStale() {
  int removed = 0;
  // Namespaces (with them go their veths, taps, bridges and nft tables).
  if (DIR* d = opendir("/run/netns")) {
    // The names are gathered first and deleted after closedir, so the directory does not change
    // while it is being read.
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
      if (Gone(PidOf(e->d_name))) names.push_back(e->d_name);
    closedir(d);
    for (const std::string& n : names) {
      // What still runs in it (a killed run's binkd servers) would keep it alive.
      std::string pids;
      Quiet({"ip", "netns", "pids", n}, &pids);
      std::istringstream in(pids);
      for (pid_t p; in >> p;)
        if (p > 1) kill(p, SIGKILL);
      removed += Quiet({"ip", "netns", "del", n});
    }
  }
  // The loopback runs' nft tables.
  std::string tables;
  if (Have("nft") && Quiet({"nft", "list", "tables"}, &tables)) {
    // nft prints one line per table, such as "table inet kxsim123", so three words at a time make
    // one entry.
    std::istringstream in(tables);
    std::string word, family, name;
    while (in >> word >> family >> name)
      if (word == "table" && Gone(PidOf(name))) removed += Quiet({"nft", "delete", "table", family, name});
  }
  // Delay processes (they end when the run's pipe closes; these did not) and socket directories.
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t p = std::atoi(e->d_name);
      // Entries of /proc that are not processes, such as "self", convert to 0 and are skipped.
      if (p <= 0) continue;
      const std::string comm = ReadFileBytes("/proc/" + Str(p) + "/comm").value_or("");
      // The kernel ends comm with a newline, hence the newline in both names.
      if (comm != "vde_switch\n" && comm != "wirefilter\n") continue;
      const std::string cmd = ReadFileBytes("/proc/" + Str(p) + "/cmdline", 4096).value_or("");
      // The socket path on the command line tells whose process it is. Skipping the five
      // characters of "/tmp/" leaves, for example, "kxsim123-vde/s0", from which PidOf reads 123.
      const size_t at = cmd.find(std::string("/tmp/") + kBase);
      if (at != std::string::npos && Gone(PidOf(cmd.substr(at + 5)))) removed += kill(p, SIGKILL) == 0;
    }
    closedir(d);
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/tmp", ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && name.size() > 4 && name.compare(name.size() - 4, 4, "-vde") == 0 && Gone(PidOf(name)))
      removed += fs::remove_all(e.path(), ec) > 0;
  }
  return removed;
}

std::string BoardNamespaces::Name(int i) const { return prefix_ + "-" + Str(i); }

std::string BoardNamespaces::Address(int i) const {
  // 198.18.0.0/15 is set apart for test networks; the boards use 198.18.0.0/16.
  return "198.18." + Str(i / 200) + "." + Str(i % 200 + 1);
}

std::vector<std::string> BoardNamespaces::Exec(int i) const { return {"ip", "netns", "exec", Name(i)}; }

// Runs a whole batch in one ip process; in_ns holds the options that choose the namespace, or
// nothing for the current one. Needs dir_ to exist, as both the batch and the log go there. ip
// stops at the first command that fails, so a false result can leave the earlier commands in
// force.
bool BoardNamespaces::Ip(const std::vector<std::string>& in_ns, const std::string& batch, std::string* why) {
  const std::string file = dir_ + "/ip." + Str(Clock::now().time_since_epoch().count());
  if (!WriteFileBytes(file, batch)) {
    *why = "cannot write " + file;
    return false;
  }
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), in_ns.begin(), in_ns.end());
  argv.insert(argv.end(), {"-b", file});
  std::string out;
  const int log = open((dir_ + "/ip.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ProcessOptions o;
  o.stdoutFd = o.stderrFd = log;
  const bool ok = RunProcess(argv, o).Ok();
  if (log >= 0) close(log);
  if (!ok) {
    // ip's complaint first, then the batch it was given.
    std::string said = ReadFileBytes(dir_ + "/ip.log").value_or("");
    while (!said.empty() && said.back() == '\n') said.pop_back();
    *why = "ip: " + said.substr(said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1) + "\n" + batch;
  }
  else unlink(file.c_str());
  return ok;
}

// peers needs an entry for every board, even an empty one, as it is indexed by board below.
bool BoardNamespaces::Make(int boards, const std::vector<std::vector<int>>& peers, LinkDelay delay, std::string* why) {
  Remove();
  boards_ = boards;
  // Set before anything is created, so that Remove also clears up after a Make that failed
  // halfway.
  made_ = true;
  dir_ = "/tmp/" + prefix_ + "-vde";
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_, ec);
  const std::string sw = prefix_ + "-sw";
  const bool delayed = delay.delay_ms > 0 || delay.jitter_ms > 0;
  // A dead run of the same pid left these (RemoveStale takes them for ours).
  std::string root;
  if (DIR* d = opendir("/run/netns")) {
    // The dash in the match matters: without it the prefix kxsim12 would also take the namespaces
    // of kxsim123.
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(prefix_ + "-", 0) == 0) root += "netns del " + std::string(e->d_name) + "\n";
    closedir(d);
  }
  root += "netns add " + sw + "\n";
  for (int i = 0; i < boards; ++i)
    root += "netns add " + Name(i) + "\nlink add eth0 netns " + Name(i) + " type veth peer name v" + Str(i) + " netns " +
            sw + "\n";
  std::string swb = "link set lo up\nlink add br0 type bridge\nlink set br0 up\n";
  for (int i = 0; i < boards; ++i) {
    const std::string v = "v" + Str(i), b = "b" + Str(i), a = "a" + Str(i), t = "t" + Str(i);
    if (!delayed) {
      swb += "link set " + v + " master br0\nlink set " + v + " up\n";
      continue;
    }
    // The path for board 0 becomes eth0, v0, b0, a0, the hub, the wirefilter, t0, br0. No bridge
    // joins b0 to br0 directly, so frames cannot get round the delay. The taps are made here so
    // that they exist before the vde processes attach to them.
    swb += "link add " + b + " type bridge\nlink set " + b + " up\nlink set " + v + " master " + b + "\nlink set " + v +
           " up\ntuntap add " + a + " mode tap\ntuntap add " + t + " mode tap\nlink set " + a + " master " + b +
           "\nlink set " + a + " up\nlink set " + t + " master br0\nlink set " + t + " up\n";
  }
  // The order matters: the switch's batch runs inside a namespace, and on veth ends, that the root
  // batch creates.
  if (!Ip({}, root, why) || !Ip({"-n", sw}, swb, why)) return false;
  for (int i = 0; i < boards; ++i) {
    // The hardware address is set to the one Mac computes, since the peers' permanent neighbour
    // entries name it.
    std::string nb = "link set lo up\nlink set eth0 address " + Mac(i) + "\naddr add " + Address(i) +
                     "/16 dev eth0\nlink set eth0 up\n";
    for (int p : peers[i])
      nb += "neigh replace " + Address(p) + " lladdr " + Mac(p) + " dev eth0 nud permanent\n";
    if (!Ip({"-n", Name(i)}, nb, why)) return false;
  }
  if (!delayed) return true;

  // The delay: per board a hub on tap A and a wirefilter from it to tap B.
  // Both read their stdin until it closes: the run holds the pipe, so they
  // end with it however it ends.
  int p[2];
  // Close-on-exec keeps the write end out of the children; a child holding it would never see its
  // own stdin close.
  if (pipe2(p, O_CLOEXEC) != 0) {
    *why = "pipe failed";
    return false;
  }
  keep_open_ = p[1];
  const int log = open((dir_ + "/vde.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ProcessOptions o;
  o.stdinFd = p[0];
  o.stdoutFd = o.stderrFd = log;
  auto start = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", sw});
    SpawnedProcess s = SpawnProcess(argv, o);
    // Recorded at once, so Remove can stop the processes already started if a later one fails.
    if (s.pid > 0) delay_pids_.push_back(s.pid);
    return s.pid > 0;
  };
  // A delay of 20 with jitter 5 becomes "20+5"; without jitter it is just "20".
  std::string d = Str(delay.delay_ms);
  if (delay.jitter_ms > 0) d += "+" + Str(delay.jitter_ms);
  bool ok = true;
  for (int i = 0; i < boards && ok; ++i)
    ok = start({"vde_switch", "--hub", "--tap", "a" + Str(i), "--sock", dir_ + "/s" + Str(i)});
  // A wirefilter needs its switch's control socket.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSwitchReadyMs);
  for (int i = 0; i < boards && ok; ++i) {
    const std::string ctl = dir_ + "/s" + Str(i) + "/ctl";
    struct stat st;
    while (stat(ctl.c_str(), &st) != 0 && Clock::now() < deadline) poll(nullptr, 0, 10);
    // Looks again because the loop above also ends on the deadline, with no socket there.
    ok = stat(ctl.c_str(), &st) == 0 &&
         start({"wirefilter", "-v", dir_ + "/s" + Str(i) + ":tap://t" + Str(i), "-d", d});
  }
  close(p[0]);
  if (log >= 0) close(log);
  if (!ok) *why = "the delay's vde_switch or wirefilter did not start:\n" + ReadFileBytes(dir_ + "/vde.log").value_or("");
  return ok;
}

void BoardNamespaces::Remove() {
  // The processes go first, because one still running inside the switch's namespace would keep it
  // alive after its name is deleted.
  for (pid_t p : delay_pids_) StopProcess(p, SIGTERM, 2000);
  delay_pids_.clear();
  if (keep_open_ >= 0) close(keep_open_);
  keep_open_ = -1;
  if (!made_) return;
  made_ = false;
  std::string batch = "netns del " + prefix_ + "-sw\n";
  for (int i = 0; i < boards_; ++i) batch += "netns del " + Name(i) + "\n";
  const std::string file = dir_ + "/ip.del";
  // With -force, ip goes on past a failed line, so names a partial Make never created do not stop
  // the rest from being deleted.
  if (WriteFileBytes(file, batch)) Quiet({"ip", "-force", "-b", file});
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

int BoardNamespaces::Socket(int i) const {
  const int target = open(("/run/netns/" + Name(i)).c_str(), O_RDONLY | O_CLOEXEC);
  // The way back is opened before the switch, so the thread never leaves its namespace without a
  // handle to return by. setns moves only the calling thread.
  const int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int s = -1;
  if (target >= 0 && self >= 0 && setns(target, CLONE_NEWNET) == 0) {
    // A socket keeps the namespace it was made in.
    s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (setns(self, CLONE_NEWNET) != 0) abort();  // the harness would go on in a board's network
  }
  if (target >= 0) close(target);
  if (self >= 0) close(self);
  return s;
}

bool BoardNamespaces::AcceptsIn(int i, const std::string& address, int port) const {
  const std::vector<double> ms = ConnectMs({i}, {address}, {port}, 1000);
  return ms[0] >= 0;
}

// from, address and port run in parallel and must be equally long. Every connect is started
// without waiting, then one poll loop collects them.
std::vector<double> BoardNamespaces::ConnectMs(const std::vector<int>& from, const std::vector<std::string>& address,
                                               const std::vector<int>& port, int limit_ms) const {
  std::vector<double> out(from.size(), -1);
  std::vector<int> fd(from.size(), -1);
  std::vector<Clock::time_point> began(from.size());
  for (size_t k = 0; k < from.size(); ++k) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port[k]));
    if (inet_pton(AF_INET, address[k].c_str(), &sa.sin_addr) != 1) continue;
    fd[k] = Socket(from[k]);
    began[k] = Clock::now();
    if (fd[k] < 0) continue;
    const int rc = connect(fd[k], reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc == 0) {
      // Connected at once: the loop below skips entries that have a time, and the socket is closed
      // at the end.
      out[k] = 0;
    } else if (errno != EINPROGRESS) {
      close(fd[k]);
      fd[k] = -1;
    }
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t k = 0; k < fd.size(); ++k)
      if (fd[k] >= 0 && out[k] < 0) {
        fds.push_back({fd[k], POLLOUT, 0});
        which.push_back(k);
      }
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (fds.empty() || left <= 0) break;
    // A timeout or an interrupted poll goes round again, where the remaining time decides.
    if (poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) continue;
    for (size_t j = 0; j < fds.size(); ++j) {
      if (!fds[j].revents) continue;
      const size_t k = which[j];
      int err = 0;
      socklen_t len = sizeof err;
      // A refused connect wakes poll too, so only SO_ERROR tells it from a completed one; a
      // refusal keeps its -1.
      getsockopt(fd[k], SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) out[k] = std::chrono::duration<double, std::milli>(Clock::now() - began[k]).count();
      close(fd[k]);
      fd[k] = -1;
    }
  }
  for (int f : fd)
    if (f >= 0) close(f);
  return out;
}

}  // namespace kx
