// The simulated boards' own network: each board in a network namespace of its
// own with one interface (eth0) on a bridge that lives in one more namespace,
// the switch's. With a delay, each board's link passes through a wirefilter:
// the board's veth is on a bridge of its own with tap A, a vde_switch (hub)
// holds A, and a wirefilter joins that switch to tap B on the common bridge,
// so every frame to or from the board waits delay +- jitter ms. Peers know
// each other's hardware address (static ARP), so no ARP crosses the links.
// Every name starts with the run's prefix (kxsim<pid>-), which lets a later
// run remove what a killed one left.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kx {

// Each link's delay and its jitter (both directions), in ms.
struct LinkDelay {
  int delay_ms = 0;
  int jitter_ms = 0;
};

class BoardNamespaces {
 public:
  BoardNamespaces();   // the prefix: kxsim<pid>
  ~BoardNamespaces();  // removes every namespace, tap, bridge and process it made
  BoardNamespaces(const BoardNamespaces&) = delete;
  BoardNamespaces& operator=(const BoardNamespaces&) = delete;

  // Why namespaces cannot be made here ("" when they can): not root, no ip,
  // `ip netns add` or `ip netns exec` refused, or no veth in a namespace (no
  // CAP_NET_ADMIN).
  static std::string CannotMake();
  // Why the links cannot be delayed here ("" when they can): no vde_switch or wirefilter.
  static std::string CannotDelay();
  // Removes the namespaces, nft tables, delay processes and socket
  // directories that runs whose process is gone left behind; how many things.
  static int RemoveStale();

  // A namespace per board and the switch's; peers[i] are the boards board i
  // talks to (their addresses get static ARP entries). A delay of 0 and
  // jitter of 0 puts the veths straight on the bridge. False with *why (and
  // whatever was made is removed).
  bool Make(int boards, const std::vector<std::vector<int>>& peers, LinkDelay delay, std::string* why);
  void Remove();

  bool delayed() const { return !delay_pids_.empty(); }
  const std::string& prefix() const { return prefix_; }
  // Board i's namespace and its address on the bridge.
  std::string Name(int i) const;
  std::string Address(int i) const;
  // The words that run a program in board i's namespace.
  std::vector<std::string> Exec(int i) const;
  // A TCP socket of board i's namespace (non-blocking, close-on-exec), or -1.
  int Socket(int i) const;
  // True when something accepts on address:port seen from board i.
  bool AcceptsIn(int i, const std::string& address, int port) const;
  // The time of a TCP connect (one round trip) from each from[k] to
  // address[k]:port[k], all at once; -1 for one that did not connect within limit_ms.
  std::vector<double> ConnectMs(const std::vector<int>& from, const std::vector<std::string>& address,
                                const std::vector<int>& port, int limit_ms) const;

 private:
  bool Ip(const std::vector<std::string>& in_ns, const std::string& batch, std::string* why);
  std::string prefix_;
  std::string dir_;  // the switches' sockets and the logs
  int boards_ = 0;
  bool made_ = false;
  int keep_open_ = -1;  // the delay processes' stdin: they end when it closes
  std::vector<pid_t> delay_pids_;
};

}  // namespace kx
