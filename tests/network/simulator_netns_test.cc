// The simulator's own network: two boards' namespaces joined by delayed
// links carry TCP with the delay on every crossing and go away whole, and
// what a killed run left is found by its prefix and removed. Skipped where
// namespaces (root, CAP_NET_ADMIN) or vde2 are not to be had.
#include "tests/network/simulator_netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "common/process.h"
#include "tests/network/network_fixture.h"

namespace kx {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A listening socket on address:port in board i's namespace, or -1.
int ListenIn(const BoardNamespaces& ns, int i, int port) {
  const int s = ns.Socket(i);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ns.Address(i).c_str(), &sa.sin_addr);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 4) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  return s;
}

TEST(BoardNamespacesTest, DelayedLinksDelayEveryCrossingAndGoAwayWhole) {
  if (const std::string no = BoardNamespaces::CannotMake(); !no.empty()) GTEST_SKIP() << "no namespaces: " << no;
  if (const std::string no = BoardNamespaces::CannotDelay(); !no.empty()) GTEST_SKIP() << no;
  struct Case {
    LinkDelay delay;
    double at_least_ms, below_ms;
  };
  // A connect's SYN and SYN-ACK each cross both boards' links: 4 x 20 ms at
  // the least (2 ms off for the clock's grain). Undelayed, it takes the
  // kernel alone; the bound leaves room for a loaded machine's wake-up.
  for (const Case& k : {Case{{0, 0}, 0, 70}, Case{{20, 0}, 78, 1e9}}) {
    BoardNamespaces ns;
    std::string why;
    ASSERT_TRUE(ns.Make(2, {{1}, {0}}, k.delay, &why)) << why;
    EXPECT_EQ(ns.delayed(), k.delay.delay_ms > 0);
    const int port = 24555;
    const int l = ListenIn(ns, 1, port);
    ASSERT_GE(l, 0);
    // The first connect may find a wirefilter still joining its switch: a
    // lost SYN is sent again, so it shows as a slow connect, never a failure.
    ns.ConnectMs({0}, {ns.Address(1)}, {port}, 5000);
    const std::vector<double> ms = ns.ConnectMs({0, 0}, {ns.Address(1), ns.Address(1)}, {port, port}, 5000);
    close(l);
    for (double m : ms) {
      EXPECT_GE(m, k.at_least_ms) << "delay " << k.delay.delay_ms;
      EXPECT_LT(m, k.below_ms) << "delay " << k.delay.delay_ms;
    }
    // Nothing listens in board 0's namespace: its own loopback is apart.
    EXPECT_FALSE(ns.AcceptsIn(0, "127.0.0.1", port));
    ns.Remove();
    for (const std::string& n : {ns.prefix() + "-0", ns.prefix() + "-1", ns.prefix() + "-sw"})
      EXPECT_FALSE(Exists("/run/netns/" + n)) << n;
    EXPECT_FALSE(Exists("/tmp/" + ns.prefix() + "-vde"));
  }
}

TEST(BoardNamespacesTest, WhatADeadRunLeftIsRemovedAndALiveRunsIsKept) {
  if (const std::string no = BoardNamespaces::CannotMake(); !no.empty()) GTEST_SKIP() << "no namespaces: " << no;
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string gone = "kxsim" + std::to_string(dead), live = "kxsim" + std::to_string(getpid());
  ASSERT_TRUE(RunProcess({"ip", "netns", "add", gone + "-3"}).Ok());
  ASSERT_TRUE(RunProcess({"ip", "netns", "add", live + "-keep"}).Ok());
  ASSERT_EQ(mkdir(("/tmp/" + gone + "-vde").c_str(), 0700), 0);
  const bool nft = Have("nft") && RunProcess({"nft", "add", "table", "inet", gone}).Ok();
  EXPECT_GE(BoardNamespaces::RemoveStale(), nft ? 3 : 2);
  EXPECT_FALSE(Exists("/run/netns/" + gone + "-3"));
  EXPECT_FALSE(Exists("/tmp/" + gone + "-vde"));
  if (nft) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ProcessOptions quiet;
    quiet.stdoutFd = quiet.stderrFd = null;
    EXPECT_FALSE(RunProcess({"nft", "list", "table", "inet", gone}, quiet).Ok());
    close(null);
  }
  EXPECT_TRUE(Exists("/run/netns/" + live + "-keep"));
  RunProcess({"ip", "netns", "del", live + "-keep"});
}

}  // namespace
}  // namespace kx
