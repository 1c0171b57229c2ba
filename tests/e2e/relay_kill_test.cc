// kxrelay killed at every system call of one received bundle's run that can
// change a file (the strace tool delivers SIGKILL as the Nth call of a kind
// begins), then run again: at every point each board gets one whole
// file-attach message for the bundle, no message is ever torn, and a record
// whose identity the applied store holds is in ufo.dat (the next run would
// pass it by as held).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/applied_store.h"
#include "common/le.h"
#include "common/process.h"
#include "common/record_identity.h"
#include "common/sighting.h"
#include "tests/e2e/call_kill.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

std::string Address(int node) { return "1\r\n234\r\n" + std::to_string(node) + "\r\n0\r\n"; }

std::string Records(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    SightingRecord r;
    r.shape = "RELAYED " + std::to_string(i);
    r.comments = "SEEN OVER THE FIELD";
    out += PackSighting(r);
  }
  return out;
}

TEST(RelayKillTest, ABundleIsSentOnOnceToEachBoardWhereverTheRunIsKilled) {
  if (!Installed("strace")) GTEST_SKIP() << "strace is not installed";
  if (!Installed("zip") || !Installed("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  TempDir dir;
  dir.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + dir.File("data") + "\r\n" + dir.File("net") +
                                 "/\r\n" + dir.File("in") + "\r\n");
  dir.Write("data/node.dat", Address(55) + Address(57) + Address(58));
  fs::create_directories(dir.File("net"));
  fs::create_directories(dir.File("in"));
  const std::string records = Records(40);
  dir.Write("zip/SEENBY.DAT", Address(57));
  dir.Write("zip/UFO.TMP", records);
  ASSERT_TRUE(RunQuiet({"zip", "-q", "B.ZIP", "SEENBY.DAT", "UFO.TMP"}, dir.File("zip")).Ok());
  const std::string bundle = dir.Read("zip/B.ZIP");
  const std::string kxrelay = Binary("kxrelay");
  const std::string pid = "\x01PID: Velmark v2.00 varny100\r\n";

  auto reset = [&] {
    fs::remove_all(dir.File("data/.kxrelay"));
    for (const char* f : {"data/kxstore.dat", "data/kxbatch.jnl", "data/ufo.dat", "data/fufo.dat"})
      fs::remove(dir.File(f));
    for (const char* d : {"in", "net"})
      for (const auto& e : fs::directory_iterator(dir.File(d))) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(dir.File("data")))
      if (e.path().extension() == ".UFO") fs::remove(e.path());
    dir.Write("in/03140700.UFO", bundle);
  };
  // Every message in net/ is whole; the files each names, by node. Once a
  // run has finished, net/ holds nothing else.
  auto messages = [&](bool finished, std::map<int, std::vector<std::string>>* subjects) {
    for (const auto& e : fs::directory_iterator(dir.File("net"))) {
      const std::string name = e.path().filename();
      if (!name.ends_with(".msg")) {
        EXPECT_FALSE(finished) << "a finished run leaves " << name << " in net/";
        continue;
      }
      const std::string b = dir.Read("net/" + name);
      ASSERT_TRUE(b.size() > 190 && b.ends_with(pid)) << name << " is torn: " << b.size() << " bytes";
      std::string subject = b.substr(72, 72);
      (*subjects)[LeI16(b, 166)].push_back(subject.substr(0, subject.find('\0')));
    }
  };

  reset();
  const std::map<std::string, int> counts = CountFileCalls({kxrelay}, dir.File("data"), dir.File("trace"));
  ASSERT_GT(counts.count("renameat2") + counts.count("rename"), 0u) << dir.Read("trace");
  const int kills = KillAtEveryCall(counts, {kxrelay}, dir.File("data"), reset, [&] {
    {
      // Read as the next run reads it: a change the kill stopped is settled first.
      AppliedStore store(dir.File("data"));
      ASSERT_TRUE(store.Load()) << store.error();
      const std::vector<Digest> there = FixedRecordIdentities(dir.Read("data/ufo.dat"));
      for (const Digest& id : FixedRecordIdentities(records))
        if (store.Contains(AppliedKind::kRecord, id)) {
          EXPECT_NE(std::find(there.begin(), there.end(), id), there.end()) << "a record held in the store only";
        }
    }
    std::map<int, std::vector<std::string>> before;
    messages(false, &before);
    ASSERT_TRUE(RunQuiet({kxrelay}, dir.File("data")).Ok());
    std::vector<std::string> placed;
    for (const auto& e : fs::directory_iterator(dir.File("data")))
      if (e.path().extension() == ".UFO") placed.push_back(e.path().filename());
    ASSERT_EQ(placed.size(), 1u) << "one bundle is made";
    std::map<int, std::vector<std::string>> after;
    messages(true, &after);
    const std::vector<std::string> one = {dir.File("data") + "/" + placed[0]};
    EXPECT_EQ(after, (std::map<int, std::vector<std::string>>{{55, one}, {58, one}}));
    EXPECT_EQ(dir.Read("data/ufo.dat"), records);
  });
  EXPECT_GT(kills, 100) << "the runs were killed";
}

}  // namespace
}  // namespace kx
