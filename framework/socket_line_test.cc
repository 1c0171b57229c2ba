#include "framework/socket_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace kx {
namespace {

using namespace telnet;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Reads from fd until `want` bytes came or `ms` passed without any.
std::string ReadFor(int fd, size_t want, int ms = 2000) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// An opened line on one end of a socket pair; the test is the caller's telnet client.
class SocketLineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    line_ = std::make_unique<SocketLine>(sv_[0]);
    ASSERT_TRUE(line_->Open());
    ASSERT_EQ(ReadFor(sv_[1], 6), TelnetCodec::Greeting());
  }
  void TearDown() override {
    line_.reset();
    close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
  }
  void Send(const std::string& s) { ASSERT_EQ(write(sv_[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Everything the line has for the door within a short while.
  std::string Drain() {
    std::string got;
    for (int i = 0; i < 20; ++i) {
      while (line_->CharWaiting()) got.push_back(static_cast<char>(line_->ReadChar()));
      usleep(2000);
    }
    return got;
  }

  int sv_[2] = {-1, -1};
  std::unique_ptr<SocketLine> line_;
};

TEST_F(SocketLineTest, OutputEscapesIac) {
  line_->SendText(B({'a', 0xFF, 'b'}));
  line_->Flush();
  EXPECT_EQ(ReadFor(sv_[1], 4), B({'a', 0xFF, 0xFF, 'b'}));
}

TEST_F(SocketLineTest, InputIsDecodedAndNegotiationAnswered) {
  Send(B({'a', kIac, kDo, 24, kIac, kIac, '\r', 0, kIac, kWill, 31}));
  EXPECT_EQ(Drain(), B({'a', 0xFF, '\r'}));
  EXPECT_EQ(ReadFor(sv_[1], 6), B({kIac, kWont, 24, kIac, kDont, 31}));
}

// A negotiation reply is sent at once, but after the text the line still held:
// the caller's client sees the bytes in the order the door produced them.
TEST_F(SocketLineTest, ReplyFollowsHeldText) {
  line_->SendText("Menu");
  Send(B({kIac, kDo, 24}));
  EXPECT_EQ(Drain(), "");
  EXPECT_EQ(ReadFor(sv_[1], 7), "Menu" + B({kIac, kWont, 24}));
  line_->SendText("Bye");
  line_->Close();
  EXPECT_EQ(ReadFor(sv_[1], 3), "Bye");
}

TEST_F(SocketLineTest, SequenceSplitAcrossReads) {
  Send(B({'x', kIac}));
  EXPECT_EQ(Drain(), "x");
  Send(B({kDo}));
  EXPECT_EQ(Drain(), "");
  Send(B({24, 'y'}));
  EXPECT_EQ(Drain(), "y");
  EXPECT_EQ(ReadFor(sv_[1], 3), B({kIac, kWont, 24}));
}

TEST_F(SocketLineTest, NegotiationAloneIsNoInput) {
  Send(B({kIac, kDo, kOptEcho, kIac, kDo, kOptSga}));
  EXPECT_EQ(Drain(), "");
  EXPECT_FALSE(line_->CarrierLost());
  EXPECT_EQ(ReadFor(sv_[1], 1, 50), "");  // accepted, so nothing said back
}

TEST_F(SocketLineTest, PurgeDropsPendingInput) {
  Send("typed ahead");
  usleep(10000);
  line_->PurgeInput();
  EXPECT_EQ(Drain(), "");
  Send("z");
  EXPECT_EQ(Drain(), "z");
}

TEST_F(SocketLineTest, PeerCloseIsCarrierLoss) {
  close(sv_[1]);
  sv_[1] = -1;
  EXPECT_FALSE(line_->CharWaiting());
  EXPECT_TRUE(line_->CarrierLost());
  line_->SendText("gone");  // EPIPE without a SIGPIPE
}

TEST_F(SocketLineTest, DtrDropShutsTheConnectionButKeepsTheDescriptor) {
  line_->SetDtr(false);
  EXPECT_TRUE(line_->CarrierLost());
  EXPECT_EQ(line_->PollFd(), -1);
  EXPECT_EQ(ReadFor(sv_[1], 1), "");  // EOF at the caller's end
  line_->Close();
  EXPECT_GE(fcntl(sv_[0], F_GETFD), 0);
}

TEST_F(SocketLineTest, CloseLeavesTheSocketUsable) {
  line_->Close();
  line_.reset();
  ASSERT_EQ(write(sv_[0], "bbs", 3), 3);
  EXPECT_EQ(ReadFor(sv_[1], 3), "bbs");
}

// The socket buffer fills long before 2 MB; the rest must wait for the reader.
TEST_F(SocketLineTest, BackPressureLosesNothing) {
  std::string big;
  for (int i = 0; i < 2 * 1024 * 1024; ++i) big.push_back(static_cast<char>(i * 7 % 251));
  std::string got;
  std::thread reader([&] {
    usleep(50000);
    got = ReadFor(sv_[1], big.size());
  });
  line_->SendText(big);
  reader.join();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
}

TEST(SocketLineOpenTest, RefusesNonSockets) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  SocketLine on_pipe(p[0]);
  EXPECT_FALSE(on_pipe.Open());
  SocketLine invalid(-1);
  EXPECT_FALSE(invalid.Open());
  close(p[0]);
  close(p[1]);
}

}  // namespace
}  // namespace kx
