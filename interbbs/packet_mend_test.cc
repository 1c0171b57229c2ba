/*
 * Runs MendPacket and MendPacketDirs on files in a test directory and compares the outcome, the
 * bytes left and the bytes moved. The first test cuts or extends packets at chosen places and
 * expects each to be whole, mended or moved to bad. The second checks which names a directory run
 * picks and what it writes to its log.
 */
#include "interbbs/packet_mend.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "harvester/packet_fixture.h"
#include "interbbs/test_dir.h"

namespace kx {
namespace {

using fixture::Message;
using fixture::PacketBytes;

const std::vector<Message> kTwo = {{"KESTRIX", "A", "FIXED", "first\r"}, {"KESTRIX", "B", "FIXED", "second\r"}};

// The error code form makes a missing bad directory an empty list instead of an exception, so the
// runs that set nothing aside can be checked the same way.
std::vector<std::string> BadFiles(const TestDir& t) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(t.Path("bad"), ec)) names.push_back(e.path().filename());
  return names;
}

TEST(PacketMendTest, WholeAndTornPackets) {
  const std::string whole = PacketBytes(kTwo);
  const std::string first = PacketBytes({kTwo[0]});
  // Ends right after the second message. Without its last 4 bytes that message's text stops at
  // "seco", so only the first message is whole and the mended file must equal first.
  const std::string open = PacketBytes(kTwo, false);
  struct Case {
    const char* name;
    std::string bytes;
    MendOutcome outcome;
    std::string after;  // the file afterwards; empty when it is set aside
  } cases[] = {
      {"whole packet", whole, MendOutcome::kWhole, whole},
      {"header and terminator only", PacketBytes({}), MendOutcome::kWhole, PacketBytes({})},
      {"no terminator", open, MendOutcome::kMended, whole},
      {"cut in the second message's text", open.substr(0, open.size() - 4), MendOutcome::kMended, first},
      {"cut in the second message's block", first.substr(0, first.size() - 2) + open.substr(first.size() - 2, 10),
       MendOutcome::kMended, first},
      {"one byte of the terminator", open + std::string(1, '\0'), MendOutcome::kMended, whole},
      {"bytes after the terminator", whole + "junk", MendOutcome::kMended, whole},
      {"empty", "", MendOutcome::kSetAside, ""},
      {"shorter than its header", whole.substr(0, 40), MendOutcome::kSetAside, ""},
      {"header only", whole.substr(0, 58), MendOutcome::kSetAside, ""},
      {"cut in the first message", whole.substr(0, 70), MendOutcome::kSetAside, ""},
  };
  // A new directory for each case keeps the count of files in bad to what this case moved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir t;
    ASSERT_TRUE(t.Write("tmp/3bb51102.pkt", c.bytes));
    MendResult r = MendPacket(t.Path("tmp/3bb51102.pkt"), t.Path("bad"));
    EXPECT_EQ(r.outcome, c.outcome) << r.note;
    if (c.outcome == MendOutcome::kSetAside) {
      EXPECT_FALSE(t.Exists("tmp/3bb51102.pkt"));
      std::vector<std::string> bad = BadFiles(t);
      ASSERT_EQ(bad.size(), 1u);
      // Only the prefix is compared, as the rest depends on the time of the move.
      EXPECT_EQ(bad[0].rfind("3bb51102.pkt.", 0), 0u) << bad[0];
      EXPECT_EQ(t.Read("bad/" + bad[0]), c.bytes);
    } else {
      EXPECT_EQ(t.Read("tmp/3bb51102.pkt"), c.after);
      EXPECT_TRUE(BadFiles(t).empty());
    }
  }
}

TEST(PacketMendTest, DirectoriesMendOnlyLoosePackets) {
  TestDir t;
  const std::string open = PacketBytes(kTwo, false);
  ASSERT_TRUE(t.Write("tmp/00000001_Direct_2_1_2_0.pkttmp", open));
  ASSERT_TRUE(t.Write("tmp/00000002.newpkt", open));  // still being written: the tosser's own
  // Empty, so it is set aside; in upper case, so the name test has to ignore case.
  ASSERT_TRUE(t.Write("out/00000003.PKT", ""));
  ASSERT_TRUE(t.Write("out/6b3bb513.su1", "not a packet"));
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  // The result is 0 although one packet is set aside and one directory is missing: neither counts
  // as a failure.
  EXPECT_EQ(MendPacketDirs({t.Path("tmp"), t.Path("out"), t.Path("missing")}, t.Path("bad"), log), 0);
  EXPECT_EQ(t.Read("tmp/00000001_Direct_2_1_2_0.pkttmp"), PacketBytes(kTwo));
  EXPECT_EQ(t.Read("tmp/00000002.newpkt"), open);
  EXPECT_FALSE(t.Exists("out/00000003.PKT"));
  EXPECT_EQ(t.Read("out/6b3bb513.su1"), "not a packet");
  EXPECT_EQ(BadFiles(t).size(), 1u);
  std::rewind(log);
  char buf[4096] = {};
  std::string text(buf, std::fread(buf, 1, sizeof buf - 1, log));
  std::fclose(log);
  EXPECT_NE(text.find("00000001_Direct_2_1_2_0.pkttmp left by a stopped tosser"), std::string::npos) << text;
  EXPECT_NE(text.find("00000003.PKT left by a stopped tosser"), std::string::npos) << text;
  EXPECT_EQ(text.find("newpkt"), std::string::npos) << text;
}

}  // namespace
}  // namespace kx
