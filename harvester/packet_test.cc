/*
 * Checks the packet reader against files built in memory, written to a scratch directory and read
 * back from disk. Most tests go the same way: fixture bytes are cut, altered or extended, one
 * helper writes them, another drains the reader into owned strings, and the result is compared
 * with the messages that went in and the status that ended the packet. The cases separate a normal
 * end from damage, and also cover cuts at every length, single changed bytes, texts longer than
 * one read, and paths that are not plain files.
 */
#include "harvester/packet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harvester/packet_fixture.h"

namespace kx {
namespace {

using fixture::Message;
using fixture::PacketBytes;

class PacketReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory;
    // the removal below clears what an earlier process with the same id may have left.
    dir_ = std::filesystem::temp_directory_path() / ("kx_packet_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(std::string_view bytes, const std::string& name = "T.PKT") {
    std::string p = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned. Opening truncates, so each case of a loop replaces the one
    // before it under the same name.
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  // Every message read until the packet ends, and how it ended.
  struct Read {
    std::vector<Message> messages;
    PacketStatus end;
  };
  Read ReadAll(const std::string& path) {
    PacketReader r;
    EXPECT_TRUE(r.Open(path)) << r.error();
    Read out;
    PackedMessage m;
    // A packet of n bytes cannot hold more than n / 38 messages: the bound
    // makes a reader that never ends fail instead of hang.
    size_t limit = std::filesystem::file_size(path) / 38 + 2;
    // Next() runs before the limit is tested, so a reader that hits the bound leaves kMessage in
    // out.end, which the check after the loop reports.
    while ((out.end = r.Next(&m)) == PacketStatus::kMessage && limit-- > 0) {
      // The strings are copied because the views die at the following Next(). The type word is not
      // carried over: it stays at the fixture's default of 2.
      out.messages.push_back(Message{std::string(m.toName), std::string(m.fromName), std::string(m.subject),
                                     std::string(m.text)});
    }
    EXPECT_NE(out.end, PacketStatus::kMessage) << "reader did not end";
    EXPECT_EQ(r.Next(&m), out.end) << "an ended packet stays ended";
    return out;
  }

  std::filesystem::path dir_;
};

// The messages take 75 and 70 bytes (34 for the block, the strings, 4 NULs), so they start at
// bytes 58 and 133 and an unterminated packet of both is 203 bytes long.
const std::vector<Message> kTwo = {
    {"KESTRIX", "KESTRIX", "FIXED", "+SAUCER\r+01/20/92\r"},
    {"ALL", "Joe Sysop", "Hello", std::string("line\r\n") + "\x01" + "kludge\r\n"},
};

// Compares the four strings but not the type, so a message sent as type 1 can be matched against
// its type 2 twin.
void ExpectSame(const Message& a, const Message& b) {
  EXPECT_EQ(a.to, b.to);
  EXPECT_EQ(a.from, b.from);
  EXPECT_EQ(a.subject, b.subject);
  EXPECT_EQ(a.text, b.text);
}

TEST_F(PacketReaderTest, ReadsMessagesInOrderAndEndsAtZeroType) {
  Read r = ReadAll(Write(PacketBytes(kTwo) + "trailing bytes after the end"));
  ASSERT_EQ(r.messages.size(), 2u);
  ExpectSame(r.messages[0], kTwo[0]);
  ExpectSame(r.messages[1], kTwo[1]);
  EXPECT_EQ(r.end, PacketStatus::kEnd);
}

TEST_F(PacketReaderTest, MessageOffsetsAndBlock) {
  PacketReader r;
  ASSERT_TRUE(r.Open(Write(PacketBytes(kTwo))));
  PackedMessage m;
  ASSERT_EQ(r.Next(&m), PacketStatus::kMessage);
  EXPECT_EQ(m.offset, 58);
  EXPECT_EQ(m.block.size(), 34u);
  EXPECT_EQ(m.block.substr(14, 9), "01 Jan 24");
  ASSERT_EQ(r.Next(&m), PacketStatus::kMessage);
  EXPECT_EQ(m.offset, static_cast<int64_t>(58 + fixture::MessageBytes(kTwo[0]).size()));
}

TEST_F(PacketReaderTest, EndingsWithoutDamage) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t messages;
  } cases[] = {
      {"no zero type word: ends at end of file", PacketBytes(kTwo, false), 2},
      {"one stray byte where the type word would be", PacketBytes(kTwo, false) + "\x02", 2},
      {"header only", fixture::PacketHeader(), 0},
      {"shorter than a header", std::string(20, '\x02'), 0},
      {"empty file", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read r = ReadAll(Write(c.bytes));
    EXPECT_EQ(r.messages.size(), c.messages);
    EXPECT_EQ(r.end, PacketStatus::kEnd);
  }
}

// After a bad type word the reader does not look for the next message: the first case has a whole
// one behind it that must not appear.
TEST_F(PacketReaderTest, DamageEndsThePacketAndDropsTheCutMessage) {
  std::string whole = PacketBytes(kTwo, false);
  // Byte 133. The cuts below leave 20 bytes of the second block, then "AL" of its recipient, then
  // the "H" of its subject.
  size_t second = 58 + fixture::MessageBytes(kTwo[0]).size();
  Message bad_type = kTwo[1];
  bad_type.type = 0xFFFF;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage type word", PacketBytes({kTwo[0], bad_type, kTwo[1]})},
      {"type 3", PacketBytes({kTwo[0], Message{"a", "b", "c", "d", 3}})},
      {"block cut off", whole.substr(0, second + 20)},
      {"recipient without its NUL", whole.substr(0, second + 36)},
      {"subject without its NUL", whole.substr(0, second + 34 + kTwo[1].to.size() + kTwo[1].from.size() + 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read r = ReadAll(Write(c.bytes));
    ASSERT_EQ(r.messages.size(), 1u);
    ExpectSame(r.messages[0], kTwo[0]);
    EXPECT_EQ(r.end, PacketStatus::kDamaged);
  }
}

// Cutting one byte from an unterminated packet removes just the last text's NUL. With an empty
// text the file then ends right after the subject's NUL, and the message still counts.
TEST_F(PacketReaderTest, OlderTypeAndATextEndedByTheFileAreMessages) {
  Message old_type = kTwo[1];
  old_type.type = 1;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Message> messages;
  } cases[] = {
      {"type 1 between type 2 messages", PacketBytes({kTwo[0], old_type, kTwo[0]}), {kTwo[0], kTwo[1], kTwo[0]}},
      {"last text without its NUL", PacketBytes(kTwo, false).substr(0, PacketBytes(kTwo, false).size() - 1), kTwo},
      {"last text empty and without its NUL",
       PacketBytes({kTwo[0], Message{"A", "B", "C", ""}}, false).substr(
           0, PacketBytes({kTwo[0], Message{"A", "B", "C", ""}}, false).size() - 1),
       {kTwo[0], Message{"A", "B", "C", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read r = ReadAll(Write(c.bytes));
    ASSERT_EQ(r.messages.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) ExpectSame(r.messages[i], c.messages[i]);
    EXPECT_EQ(r.end, PacketStatus::kEnd);
  }
}

TEST_F(PacketReaderTest, EveryCutGivesWholeHeadersAndATextThatEndsWithTheFile) {
  std::string whole = PacketBytes(kTwo);
  const size_t starts[2] = {58, 58 + fixture::MessageBytes(kTwo[0]).size()};
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    Read r = ReadAll(Write(whole.substr(0, cut)));
    // A message is read once the file holds its subject's NUL; its text is
    // what the file holds of it.
    size_t expected = 0;
    for (size_t i = 0; i < 2; ++i) {
      const Message& m = kTwo[i];
      // The thresholds are bytes 114 and 187, where each text starts. They rise with i, so the
      // last one passed gives the count.
      if (cut >= starts[i] + 34 + m.to.size() + m.from.size() + m.subject.size() + 3) expected = i + 1;
    }
    ASSERT_EQ(r.messages.size(), expected);
    for (size_t i = 0; i < expected; ++i) {
      Message want = kTwo[i];
      size_t text_at = starts[i] + 34 + want.to.size() + want.from.size() + want.subject.size() + 3;
      // The subtraction cannot wrap, as a message is expected only once cut has reached text_at. A
      // cut at 120 leaves 6 bytes of the first text, "+SAUCE"; for later cuts the minimum stops at
      // the text's full length.
      want.text = want.text.substr(0, std::min(want.text.size(), cut - text_at));
      ExpectSame(r.messages[i], want);
    }
  }
}

// A changed byte may legitimately shift the strings, so only their total size is bounded here,
// while ReadAll checks that the reader ends. With 'A' over the NUL at byte 99, the recipient
// becomes "KESTRIXAKESTRIX" and each later string moves up one field.
TEST_F(PacketReaderTest, FlippedBytesNeverEscapeTheFile) {
  std::string whole = PacketBytes(kTwo);
  for (size_t at = 0; at < whole.size(); ++at) {
    for (char v : {'\0', '\x02', '\xff', 'A'}) {
      std::string b = whole;
      b[at] = v;
      Read r = ReadAll(Write(b));
      size_t text_bytes = 0;
      for (const Message& m : r.messages) text_bytes += m.to.size() + m.from.size() + m.subject.size() + m.text.size();
      EXPECT_LE(text_bytes, b.size()) << "at " << at;
    }
  }
}

TEST_F(PacketReaderTest, LongTextAcrossManyReads) {
  // More than three chunks, so the buffer must grow and its unread bytes move to the front while
  // the text's NUL is still being sought. The message after it shows that reading resumes at the
  // right byte.
  std::string text(3 * PacketReader::kChunk + 123, 'x');
  Read r = ReadAll(Write(PacketBytes({kTwo[0], Message{"A", "B", "C", text}, kTwo[1]})));
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[1].text, text);
  ExpectSame(r.messages[2], kTwo[1]);
}

TEST_F(PacketReaderTest, StringRunningToTheEndOfALargeFile) {
  // 64 MiB with no NUL after the subject: the reader reads what the file holds
  // and reports damage, handing out nothing.
  std::string p = PacketBytes({}, false) + fixture::MessageBytes(kTwo[0]).substr(0, 34) + "TO";
  // This NUL ends the recipient, so the long run is read as the sender name. Reaching the end of
  // the file there is damage, whereas in the text it would end a message.
  p += '\0';
  p += std::string(64u << 20, 'A');
  Read r = ReadAll(Write(p));
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(r.end, PacketStatus::kDamaged);
}

TEST_F(PacketReaderTest, OnlyPlainFilesOpen) {
  std::string target = Write(PacketBytes(kTwo));
  std::filesystem::create_symlink(target, dir_ / "L.PKT");
  // Nothing opens the FIFO for writing, so a blocking open would hang the test here.
  ASSERT_EQ(mkfifo((dir_ / "F.PKT").c_str(), 0600), 0);
  PacketReader r;
  EXPECT_FALSE(r.Open((dir_ / "L.PKT").string()));
  EXPECT_FALSE(r.Open((dir_ / "F.PKT").string()));
  EXPECT_FALSE(r.Open((dir_ / "missing.PKT").string()));
  // The same reader has just failed three times; Open() must reset its state for this one to
  // succeed.
  EXPECT_TRUE(r.Open(target));
}

}  // namespace
}  // namespace kx
