// kxanswer killed at every system call of a run that can change a file, while
// it collects a reply for a caller here and answers a query from another
// board; then the mailer delivers both files again (as a mailer stopped
// before it saw the other side's confirmation does) and kxanswer runs once
// more. At every point the caller gets the reply once and the query is
// answered once: one reply file and one message per matching record.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/sighting.h"
#include "tests/e2e/call_kill.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOwnFrom = "From : KESTRIX Query @ 1:234/56.0";
constexpr const char* kOtherFrom = "From : KESTRIX Query @ 1:234/57.0";

TEST(AnswerKillTest, AReplyIsCollectedOnceAndAQueryAnsweredOnceWhereverTheRunIsKilled) {
  if (!Installed("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  dir.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + dir.File("data") + "\r\n" + dir.File("net") +
                                 "/\r\n" + dir.File("in") + "\r\n");
  dir.Write("data/node.dat", "1\r\n234\r\n57\r\n0\r\n");
  std::string records;
  for (const char* shape : {"DISC", "CIGAR", "TRIANGLE"}) {
    SightingRecord r;
    r.shape = shape;
    r.comments = std::string(shape) == "CIGAR" ? "NOTHING ELSE" : "ONE LIGHT";
    records += PackSighting(r);
  }
  dir.Write("data/ufo.dat", records);
  const std::string query = "1\r\n100\r\n7\r\n0\r\nJANE ROE\r\nKestrix Network\r\n03-14-1996 at 09:00:00\r\nLIGHT\r\n";
  const std::string reply = std::string(kOtherFrom) + "\r\nDate : 03-14-1996 at 09:30:00\r\nJOHN DOE\r\n" +
                            std::string(75, '-') + "\r\nShape: ORB\r\n";
  const std::map<std::string, std::string> delivered = {{"03140900.UQU", query}, {"C1NE0001.UEP", reply}};
  const std::string kxanswer = Binary("kxanswer");
  const std::string data = dir.File("data");

  auto reset = [&] {
    for (const char* d : {"in", "net"}) {
      fs::remove_all(dir.File(d));
      fs::create_directories(dir.File(d));
    }
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string name = e.path().filename();
      if (name != "MAIL.CFG" && name != "node.dat" && name != "ufo.dat") fs::remove_all(e.path());
    }
    for (const auto& [name, bytes] : delivered) dir.Write("in/" + name, bytes);
  };
  // The .UEP files of data/ whose first line is from.
  auto replies = [&](const std::string& from) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string name = e.path().filename();
      if (name.size() > 4 && (name.ends_with(".UEP") || name.ends_with(".uep")) &&
          dir.Read("data/" + name).starts_with(from))
        out.push_back(name);
    }
    return out;
  };

  reset();
  const std::map<std::string, int> counts = CountFileCalls({kxanswer}, data, dir.File("trace"));
  ASSERT_GT(counts.count("renameat2") + counts.count("rename"), 0u) << dir.Read("trace");
  const int kills = KillAtEveryCall(counts, {kxanswer}, data, reset, [&] {
    // The door shows a reply that is in and deletes it.
    int shown = 0;
    for (const std::string& name : replies(kOtherFrom)) {
      EXPECT_EQ(dir.Read("data/" + name), reply);
      fs::remove(dir.File("data/" + name));
      ++shown;
    }
    // The mailer delivers both again: under their names, or as NAME.1 when
    // the first copy is still there.
    for (const auto& [name, bytes] : delivered)
      dir.Write("in/" + name + (dir.Exists("in/" + name) ? ".1" : ""), bytes);
    ProcessResult again = RunQuiet({kxanswer}, data);
    ASSERT_TRUE(again.Ok()) << again.code;

    for (const std::string& name : replies(kOtherFrom)) EXPECT_EQ(dir.Read("data/" + name), reply);
    EXPECT_EQ(shown + replies(kOtherFrom).size(), 1u) << "the caller gets the reply once";
    // One reply per matching record, each attached by one message, and
    // no message attaches anything else.
    std::vector<std::string> own = replies(kOwnFrom);
    EXPECT_EQ(own.size(), 2u) << "the query is answered once";
    std::multiset<std::string> attached;
    for (const auto& e : fs::directory_iterator(dir.File("net"))) {
      const std::string b = dir.Read("net/" + e.path().filename().string());
      ASSERT_GT(b.size(), 144u) << e.path() << " is torn";
      std::string subject = b.substr(72, 72);
      attached.insert(subject.substr(subject.rfind('/') + 1, subject.find('\0') - subject.rfind('/') - 1));
    }
    EXPECT_EQ(attached, std::multiset<std::string>(own.begin(), own.end()));
    for (const auto& e : fs::directory_iterator(data))
      EXPECT_FALSE(e.path().filename().string().starts_with(".kxreply-")) << e.path() << " is left";
    EXPECT_TRUE(fs::is_empty(dir.File("in"))) << "the inbound keeps a file";
  });
  EXPECT_GT(kills, 50) << "the runs were killed";
}

}  // namespace
}  // namespace kx
