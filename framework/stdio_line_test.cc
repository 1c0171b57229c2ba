/*
 * Exercises StdioLine over a pseudo-terminal and over pipes, and checks which kind of line
 * MakeStdioLine picks for fd 0. In the pty tests the master end plays the caller: it types, reads
 * the output and hangs up by closing. The pipe tests keep both ends in one process, so closing the
 * far end gives end of file or a broken pipe on demand. Signal flags and fd 0 belong to the whole
 * process, so Open clears the former and StdinSwap restores the latter.
 */
#include "framework/stdio_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "framework/socket_line.h"

namespace kx {
namespace {

// Reads from fd until `want` bytes came or 2 s passed.
std::string ReadFor(int fd, size_t want) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    // The 2 s start anew with each poll, so a stream that keeps moving may take longer in all.
    if (poll(&p, 1, 2000) <= 0) break;
    char buf[4096];
    // Reads whatever is there, not just what is still wanted, so an unexpected echo or CR shows up
    // in the comparison.
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A pty whose slave plays the door's stdin and stdout, in cooked mode with
// echo as a login shell would leave it.
class StdioPtyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    // Sets the cooked flags outright, so the tests that look for them after Close do not depend on
    // the defaults of openpty.
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    // Stdin and stdout get separate numbers on one terminal, as SetDtr redirects each of them.
    out_ = dup(slave_);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
    close(out_);
  }
  termios SlaveModes() {
    termios t{};
    EXPECT_EQ(tcgetattr(master_, &t), 0);  // a pty master reports its slave's modes
    return t;
  }

  int master_ = -1, slave_ = -1, out_ = -1;
};

TEST_F(StdioPtyTest, RawWhileOpenAndRestoredAtClose) {
  StdioLine line(slave_, out_);
  ASSERT_TRUE(line.Open());
  termios t = SlaveModes();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

  // Someone (a shelled-out program) cooks the line; Reopen makes it raw again.
  t.c_lflag |= ECHO | ICANON;
  // Goes past the line object, which still holds the raw modes to apply again.
  tcsetattr(slave_, TCSANOW, &t);
  line.Reopen();
  EXPECT_EQ(SlaveModes().c_lflag & (ICANON | ECHO), 0u);

  line.Close();
  t = SlaveModes();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  EXPECT_EQ(t.c_oflag & OPOST, static_cast<tcflag_t>(OPOST));
}

TEST_F(StdioPtyTest, BytesPassUntranslatedBothWays) {
  StdioLine line(slave_, out_);
  ASSERT_TRUE(line.Open());
  EXPECT_FALSE(line.CharWaiting());
  EXPECT_EQ(line.ReadChar(), 0);

  // Each byte would suffer in cooked mode or from a signed char: ICRNL turns \r into \n, IXON
  // swallows 0x13 as a stop, and 0xFF could come back as -1.
  ASSERT_EQ(write(master_, "a\r\x13\xff", 4), 4);
  std::string got;
  while (got.size() < 4) {
    if (line.CharWaiting()) {
      got.push_back(static_cast<char>(line.ReadChar()));
      continue;
    }
    pollfd p{line.PollFd(), POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;  // the pty has them long before
  }
  EXPECT_EQ(got, "a\r\x13\xff");

  line.SendText("x\ny");
  line.Flush();
  EXPECT_EQ(ReadFor(master_, 3), "x\ny");  // no echo came first, no CR added
  EXPECT_FALSE(line.CarrierLost());
}

TEST_F(StdioPtyTest, LargeOutputArrivesWhole) {
  StdioLine line(slave_, out_);
  ASSERT_TRUE(line.Open());
  std::string big;
  // The pattern repeats every 26 bytes and 4096 leaves a remainder of 14, so a lost write chunk
  // shifts the letters and shows.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>('A' + i % 26));
  std::string got;
  // The reader must run alongside, or the flush would wait for room in the pty. No Flush is called
  // here: the test counts on this text reaching kHoldLimit.
  std::thread reader([&] { got = ReadFor(master_, big.size()); });
  line.SendText(big);
  reader.join();
  EXPECT_EQ(got.size(), big.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
  EXPECT_TRUE(got == big);
}

TEST_F(StdioPtyTest, MasterCloseIsCarrierLoss) {
  StdioLine line(slave_, out_);
  ASSERT_TRUE(line.Open());
  close(master_);
  // Tells TearDown not to close the number a second time.
  master_ = -1;
  EXPECT_FALSE(line.CharWaiting());
  EXPECT_TRUE(line.CarrierLost());
  line.SendText("gone");  // returns instead of blocking
}

TEST_F(StdioPtyTest, DtrDropRestoresModesAndReleasesTheLine) {
  // Once the line is dropped this is the one descriptor here still on the slave.
  const int keep = dup(slave_);  // the BBS's own hold on the tty
  StdioLine line(slave_, out_);
  ASSERT_TRUE(line.Open());
  line.SetDtr(true);
  EXPECT_FALSE(line.CarrierLost());
  line.SetDtr(false);
  EXPECT_TRUE(line.CarrierLost());
  EXPECT_EQ(line.PollFd(), -1);
  EXPECT_EQ(SlaveModes().c_lflag & ECHO, static_cast<tcflag_t>(ECHO));

  struct stat null_st {}, in_st {}, out_st {};
  ASSERT_EQ(stat("/dev/null", &null_st), 0);
  ASSERT_EQ(fstat(slave_, &in_st), 0);
  ASSERT_EQ(fstat(out_, &out_st), 0);
  // st_rdev names the device a node stands for, so equal values mean the descriptor now leads to
  // /dev/null.
  EXPECT_EQ(in_st.st_rdev, null_st.st_rdev);
  EXPECT_EQ(out_st.st_rdev, null_st.st_rdev);
  line.SendText("nothing");
  line.Close();
  // Close after the drop must leave the restored modes alone.
  EXPECT_EQ(SlaveModes().c_lflag & ECHO, static_cast<tcflag_t>(ECHO));
  close(keep);
}

TEST_F(StdioPtyTest, HangupSignalIsCarrierLoss) {
  StdioLine line(slave_, out_);
  ASSERT_TRUE(line.Open());
  EXPECT_FALSE(line.CarrierLost());
  // The handler has run by the time raise returns. No sysop terminal is named in these tests, so
  // the signal counts against the line.
  raise(SIGHUP);
  EXPECT_TRUE(line.CarrierLost());
  StdioLine next(slave_, out_);
  ASSERT_TRUE(next.Open());  // a fresh line starts with the carrier present
  EXPECT_FALSE(next.CarrierLost());
}

TEST(StdioLineTest, PipePairCarriesBytesAndEofIsCarrierLoss) {
  int to_door[2], from_door[2];
  ASSERT_EQ(pipe(to_door), 0);
  ASSERT_EQ(pipe(from_door), 0);
  {
    StdioLine line(to_door[0], from_door[1]);
    ASSERT_TRUE(line.Open());
    ASSERT_EQ(write(to_door[1], "hi", 2), 2);
    // A pipe has the bytes ready once write returns, so no wait is needed as with the pty.
    EXPECT_EQ(line.ReadChar(), 'h');
    EXPECT_EQ(line.ReadChar(), 'i');
    line.SendText("ok");
    line.Flush();
    EXPECT_EQ(ReadFor(from_door[0], 2), "ok");

    ASSERT_EQ(write(to_door[1], "junk", 4), 4);
    line.PurgeInput();
    EXPECT_FALSE(line.CharWaiting());

    // This was the only write end, so the door's side now sees end of file.
    close(to_door[1]);
    EXPECT_FALSE(line.CharWaiting());
    EXPECT_TRUE(line.CarrierLost());
  }
  close(to_door[0]);
  close(from_door[0]);
  close(from_door[1]);
}

// What the door said last (the goodbye) still reaches the caller when the line
// is given back or hung up, and a long stream goes out without waiting for a flush.
TEST(StdioLineTest, HeldOutputIsNotLost) {
  enum class End { kClose, kHangUp, kReopen, kLongStream };
  for (End end : {End::kClose, End::kHangUp, End::kReopen, End::kLongStream}) {
    SCOPED_TRACE(static_cast<int>(end));
    int to_door[2], from_door[2];
    ASSERT_EQ(pipe(to_door), 0);
    ASSERT_EQ(pipe(from_door), 0);
    {
      StdioLine line(to_door[0], from_door[1]);
      ASSERT_TRUE(line.Open());
      std::string said = "Thanks for calling!";
      line.SendText(said);
      switch (end) {
        case End::kClose: line.Close(); break;
        case End::kHangUp: line.SetDtr(false); break;
        case End::kReopen: line.Reopen(); break;
        case End::kLongStream: {
          const std::string rows(kHoldLimit, 'r');
          // The 19 bytes already held plus kHoldLimit more pass the limit, so SendText flushes by
          // itself. Nobody reads meanwhile, so all of it has to fit in the pipe.
          line.SendText(rows);
          said += rows;
          break;
        }
      }
      // Checked while the line still exists, because its destructor flushes too and would hide
      // output left behind.
      EXPECT_EQ(ReadFor(from_door[0], said.size()), said);
    }
    for (int fd : {to_door[0], to_door[1], from_door[0], from_door[1]}) close(fd);
  }
}

TEST(StdioLineTest, WriteToClosedReaderIsCarrierLoss) {
  int to_door[2], from_door[2];
  ASSERT_EQ(pipe(to_door), 0);
  ASSERT_EQ(pipe(from_door), 0);
  StdioLine line(to_door[0], from_door[1]);
  ASSERT_TRUE(line.Open());
  close(from_door[0]);
  // This only holds the byte; the closed reader is not noticed until the flush.
  line.SendText("x");
  line.Flush();  // EPIPE, not a SIGPIPE death
  EXPECT_TRUE(line.CarrierLost());
  close(to_door[0]);
  close(to_door[1]);
  close(from_door[1]);
}

TEST(StdioLineTest, OpenRefusesUnusableDescriptors) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  char file_name[] = "/tmp/kx_stdio_XXXXXX";
  const int file = mkstemp(file_name);
  ASSERT_GE(file, 0);
  // The open descriptor keeps the file alive, and nothing is left in /tmp afterwards.
  unlink(file_name);
  const int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // Gives a number known to be closed. Nothing may open a descriptor between here and the cases,
  // or the number could be in use again.
  const int closed = dup(p[0]);
  close(closed);

  struct Case {
    const char* name;
    int in, out;
  } cases[] = {
      {"closed stdin", closed, p[1]},  {"closed stdout", p[0], closed}, {"write-only stdin", p[1], p[1]},
      {"read-only stdout", p[0], p[0]}, {"regular file stdin", file, p[1]}, {"directory stdin", dir, p[1]},
  };
  for (const Case& c : cases) {
    StdioLine line(c.in, c.out);
    EXPECT_FALSE(line.Open()) << c.name;
  }
  // The same pipe passes with its ends the right way round, which also shows that the refused
  // lines did not close it.
  StdioLine good(p[0], p[1]);
  EXPECT_TRUE(good.Open());
  good.Close();
  close(p[0]);
  close(p[1]);
  close(file);
  close(dir);
}

// Swaps a descriptor onto fd 0 for one test and puts the old one back.
class StdinSwap {
 public:
  explicit StdinSwap(int fd) : saved_(dup(0)) { dup2(fd, 0); }
  ~StdinSwap() {
    dup2(saved_, 0);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(MakeStdioLineTest, SocketStdinGetsTelnetLine) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  {
    StdinSwap swap(sv[0]);
    // Declared after the swap, so the line is destroyed before fd 0 is put back.
    auto line = MakeStdioLine();
    EXPECT_NE(dynamic_cast<SocketLine*>(line.get()), nullptr);
  }
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  {
    StdinSwap swap(p[0]);
    auto line = MakeStdioLine();
    EXPECT_NE(dynamic_cast<StdioLine*>(line.get()), nullptr);
  }
  for (int fd : {sv[0], sv[1], p[0], p[1]}) close(fd);
}

}  // namespace
}  // namespace kx
