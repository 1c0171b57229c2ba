// kxsent killed at every system call of a run that can change a file, while
// it gives two boards' loose netmail packets, and the echomail bundles the
// tosser listed for them, names of this board, then run again after the
// mailer's stale-flag clean-up: at every point each packet and bundle is
// listed exactly once, under one name of this board, with its bytes, and none
// is left loose or under the tosser's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/le.h"
#include "common/process.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

const char* const kKillCalls[] = {"openat", "write", "rename", "renameat2", "link", "linkat",
                                  "unlink", "unlinkat", "mkdir", "clone", "clone3", "vfork"};

ProcessResult RunQuiet(const std::vector<std::string>& argv, const std::string& cwd) {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = cwd;
  o.stdinFd = o.stdoutFd = o.stderrFd = null;
  ProcessResult r = RunProcess(argv, o);
  close(null);
  return r;
}

// A packet header for 2:1/node, then a message's worth of bytes of its own.
std::string Packet(uint16_t node) {
  std::string b(58, '\0');
  for (auto [offset, value] : {std::pair{0, 1}, {2, int{node}}, {18, 2}, {20, 1}, {22, 1}, {46, 2}, {48, 2}})
    PutLeU16(std::span<char>(b.data(), b.size()), offset, static_cast<uint16_t>(value));
  return b + "netmail for node " + std::to_string(node) + std::string(2, '\0');
}

TEST(SentKillTest, EachPacketAndBundleIsListedOnceUnderOneNameWhereverTheRunIsKilled) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Write("data/MAIL.CFG", "Test board\r\n2\r\n1\r\n1\r\n0\r\n" + dir.File("data") + "\r\n" +
                                             dir.File("net") + "\r\n" + dir.File("in") + "\r\n"));
  const std::map<std::string, std::string> loose = {{"00010002.dut", Packet(2)}, {"00010003.out", Packet(3)}};
  // The tosser's bundles and the flow files that list them.
  const std::map<std::string, std::string> bundles = {{"6b3b0002.su0", "PK bundle for node 2 " + Packet(2)},
                                                      {"6b3b0003.mo1", "PK bundle for node 3 " + Packet(3)},
                                                      {"6b3b0013.mo2", "PK another for node 3 " + Packet(3)}};
  const std::map<std::string, std::vector<std::string>> flows = {{"00010002.dlo", {"6b3b0002.su0"}},
                                                                  {"00010003.flo", {"6b3b0003.mo1", "6b3b0013.mo2"}}};
  std::map<std::string, std::string> made;  // bytes -> the name they were made under
  for (const auto* files : {&loose, &bundles})
    for (const auto& [name, bytes] : *files) made[bytes] = name;
  const std::vector<std::string> kxsent = {Binary("kxsent"), "-o", dir.File("out"), "--", "true"};
  auto reset = [&] {
    for (const char* d : {"net", "out"}) {
      fs::remove_all(dir.File(d));
      fs::create_directories(dir.File(d));
    }
    for (const auto* files : {&loose, &bundles})
      for (const auto& [name, bytes] : *files) ASSERT_TRUE(dir.Write("out/" + name, bytes));
    for (const auto& [flow, names] : flows) {
      std::string text;
      for (const std::string& name : names) text += "^" + dir.File("out/" + name) + "\n";
      ASSERT_TRUE(dir.Write("out/" + flow, text));
    }
  };
  // After the second run: each packet once in out/, named by exactly one flow line.
  auto check = [&] {
    std::map<std::string, int> listed;
    std::map<std::string, std::string> files;  // bytes -> name
    for (const auto& e : fs::directory_iterator(dir.File("out"))) {
      const std::string name = e.path().filename();
      if (name.ends_with("lo")) {
        for (const std::string& line : SplitLines(dir.Read("out/" + name))) ++listed[line];
      } else {
        EXPECT_TRUE(files.emplace(dir.Read("out/" + name), name).second) << name << " holds a packet twice";
      }
    }
    std::string seen;
    for (const auto& [bytes, name] : files) seen += " " + name;
    ASSERT_EQ(files.size(), made.size()) << "no packet or bundle lost, none doubled:" << seen;
    for (const auto& [bytes, name] : files) {
      const std::string& was = made[bytes];
      if (loose.count(was)) {
        EXPECT_TRUE(name.ends_with(".pkt")) << name << " is left loose";
      } else {
        EXPECT_FALSE(name.starts_with("6b3b")) << name << " keeps the tosser's name";
        EXPECT_EQ(name.size(), 12u) << name;
        EXPECT_TRUE(name.ends_with(was.substr(8))) << name << " keeps the extension of " << was;
      }
      EXPECT_EQ(listed["^" + dir.File("out/" + name)], 1) << name;
    }
    EXPECT_EQ(listed.size(), made.size()) << "no line names a file that is gone";
  };

  reset();
  std::string set;
  for (const char* c : kKillCalls) set += (set.empty() ? "" : ",") + std::string(c);
  ASSERT_TRUE(RunQuiet({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", dir.File("trace"), "-e",
                        "trace=" + set, kxsent[0], kxsent[1], kxsent[2], kxsent[3], kxsent[4]},
                       dir.File("data"))
                  .Ok());
  check();
  std::map<std::string, int> counts;
  for (const std::string& line : SplitLines(dir.Read("trace"))) {
    // "PID  call(...": the calls of kxsent and of the scan it starts.
    const size_t start = line.find_first_not_of("0123456789 "), paren = line.find('(');
    if (start != std::string::npos && paren != std::string::npos && paren > start)
      ++counts[line.substr(start, paren - start)];
  }
  ASSERT_GT(counts["renameat2"] + counts["rename"], 0) << dir.Read("trace");
  int kills = 0;
  for (const auto& [call, count] : counts) {
    for (int n = 1; n <= count; ++n) {
      SCOPED_TRACE(call + " #" + std::to_string(n));
      reset();
      ProcessResult killed = RunQuiet({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", "/dev/null", "-e",
                                       "trace=" + call, "-e",
                                       "inject=" + call + ":signal=KILL:when=" + std::to_string(n), kxsent[0],
                                       kxsent[1], kxsent[2], kxsent[3], kxsent[4]},
                                      dir.File("data"));
      kills += killed.kind != ProcessResult::Kind::kExited || killed.code != 0;
      // binkd's kill-old-bsy takes the flag a killed run left.
      for (const auto& e : fs::directory_iterator(dir.File("out")))
        if (e.path().extension() == ".bsy") fs::remove(e.path());
      RunQuiet(kxsent, dir.File("data"));
      check();
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(kills, 10) << "the runs were killed";
}

}  // namespace
}  // namespace kx
