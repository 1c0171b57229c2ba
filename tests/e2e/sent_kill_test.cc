// kxsent killed at every system call of a run that can change a file, then
// run again after the mailer's stale-flag clean-up: while it gives two
// boards' loose netmail packets, and the echomail bundles the tosser listed
// for them, names of this board, each packet and bundle is listed exactly
// once, under one name of this board, with its bytes, and none is left loose
// or under the tosser's name; while it separates a shared copy, each board is
// sent it and no file is left unnamed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/le.h"
#include "common/process.h"
#include "harvester/packet_fixture.h"
#include "tests/e2e/call_kill.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// A whole packet for 2:1/node: its header, a message of its own, the terminator.
std::string Packet(uint16_t node) {
  std::string b(58, '\0');
  for (auto [offset, value] : {std::pair{0, 1}, {2, int{node}}, {18, 2}, {20, 1}, {22, 1}, {46, 2}, {48, 2}})
    PutLeU16(std::span<char>(b.data(), b.size()), offset, static_cast<uint16_t>(value));
  return b + fixture::MessageBytes({"Sysop", "Sysop", "netmail", "for node " + std::to_string(node)}) +
         std::string(2, '\0');
}

// kxsent killed at every call of a traced run, then, after the mailer's
// stale-flag clean-up, run again: check() must hold after each.
void KillKxsentAtEveryCall(const TempDir &dir,
                           const std::vector<std::string> &kxsent,
                           const std::function<void()> &reset,
                           const std::function<void()> &check) {
  reset();
  const std::map<std::string, int> counts =
      CountFileCalls(kxsent, dir.File("data"), dir.File("trace"));
  check();
  ASSERT_GT(counts.count("renameat2") + counts.count("rename"), 0u)
      << dir.Read("trace");
  const int kills =
      KillAtEveryCall(counts, kxsent, dir.File("data"), reset, [&] {
        // binkd's kill-old-bsy takes the flag a killed run left.
        for (const auto &e : fs::directory_iterator(dir.File("out")))
          if (e.path().extension() == ".bsy")
            fs::remove(e.path());
        RunQuiet(kxsent, dir.File("data"));
        check();
      });
  EXPECT_GT(kills, 10) << "the runs were killed";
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

  KillKxsentAtEveryCall(dir, kxsent, reset, check);
}

// crashmail's one copy of an attached bundle, listed for two boards: each
// line gets a link of its own and the copy goes. Wherever the run is killed,
// after the next run each board's line sends the bundle's bytes, and no file
// of the outbound is left that no line names (it would never be sent).
TEST(SentKillTest, ASharedCopyIsSentToEachBoardAndNeverLeftUnnamed) {
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Write("data/MAIL.CFG", "Test board\r\n2\r\n1\r\n1\r\n0\r\n" +
                                             dir.File("data") + "\r\n" +
                                             dir.File("net") + "\r\n" +
                                             dir.File("in") + "\r\n"));
  const std::string bundle = "PK bundle of sightings";
  const std::vector<std::string> flows = {"00010002.flo", "00010003.flo"};
  const std::vector<std::string> kxsent = {Binary("kxsent"), "-o",
                                           dir.File("out"), "--", "true"};
  auto reset = [&] {
    for (const char *d : {"net", "out"}) {
      fs::remove_all(dir.File(d));
      fs::create_directories(dir.File(d));
    }
    ASSERT_TRUE(dir.Write("out/WAI8H0T5.UFO", bundle));
    for (const std::string &flow : flows)
      ASSERT_TRUE(
          dir.Write("out/" + flow, "^" + dir.File("out/WAI8H0T5.UFO") + "\n"));
  };
  auto check = [&] {
    std::set<std::string> named;
    for (const std::string &flow : flows) {
      std::vector<std::string> lines = SplitLines(dir.Read("out/" + flow));
      ASSERT_EQ(lines.size(), 1u) << flow;
      ASSERT_EQ(lines[0].rfind("^", 0), 0u) << flow;
      const std::string file = lines[0].substr(1);
      EXPECT_EQ(ReadFileBytes(file).value_or("(gone)"), bundle)
          << flow << " sends " << file;
      EXPECT_TRUE(named.insert(file).second)
          << file << " is sent by both lines: the first session deletes it";
    }
    for (const auto &e : fs::recursive_directory_iterator(dir.File("out"))) {
      if (!e.is_regular_file())
        continue;
      const std::string name = e.path().filename();
      if (std::find(flows.begin(), flows.end(), name) != flows.end())
        continue;
      EXPECT_TRUE(named.count(e.path().string()))
          << e.path() << " is left in the outbound, named by no line";
    }
  };
  KillKxsentAtEveryCall(dir, kxsent, reset, check);
}

} // namespace
} // namespace kx
