#include "framework/console_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/spy_input.h"

namespace kx {
namespace {

struct SpyCase {
  const char* name;
  std::vector<std::string> pieces;  // fed one after another
  std::vector<std::string> keys;    // what the door may take
  std::vector<std::string> refused;
  bool detach;
};

TEST(SpyInputTest, DecodesKeysRefusesTheShellKeyAndDetachesOnCtrlBracket) {
  using namespace std::string_literals;
  const SpyCase cases[] = {
      {"plain text", {"hi\r"}, {"h", "i", "\r"}, {}, false},
      {"cursor keys", {"\x1b[A\x1b[B"}, {"\0\x48"s, "\0\x50"s}, {}, false},
      {"F10", {"\x1b[21~"}, {"\0\x44"s}, {}, false},
      {"F5 is a shell: refused", {"a\x1b[15~b"}, {"a", "b"}, {"\0\x3F"s}, false},
      {"a sequence split across reads", {"\x1b[", "2", "1~"}, {"\0\x44"s}, {}, false},
      {"Ctrl-] ends it and drops what follows", {"ab\x1d" "cd", "ef"}, {"a", "b"}, {}, true},
      {"Ctrl-] inside a sequence", {"\x1b[2\x1d" "1~"}, {}, {}, true},
  };
  for (const SpyCase& c : cases) {
    SpyInput in;
    for (const std::string& p : c.pieces) in.Feed(p);
    std::vector<std::string> keys;
    while (in.HasKey()) keys.push_back(in.NextKey());
    std::vector<std::string> refused;
    for (const std::string& k : in.TakeRefused()) refused.push_back(k);
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(refused, c.refused) << c.name;
    EXPECT_EQ(in.detach(), c.detach) << c.name;
  }
}

TEST(SpyInputTest, ResetDropsAHalfSequence) {
  SpyInput in;
  in.Feed("\x1b[2");
  in.Reset();
  in.Feed("1~");
  std::vector<std::string> keys;
  while (in.HasKey()) keys.push_back(in.NextKey());
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "~"}));
}

// A console socket in a scratch current directory, and peers that connect to it.
class ConsoleSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_spy_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    for (int fd : peers_) close(fd);
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // A peer that comes to watch, as `kestrix --spy N` does.
  int Connect(int node) {
    const int fd = ConnectOnly(node);
    EXPECT_EQ(write(fd, kSpyHello.data(), kSpyHello.size()), static_cast<ssize_t>(kSpyHello.size()));
    return fd;
  }
  int ConnectOnly(int node) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = ConsoleSocketName(node);
    std::memcpy(addr.sun_path, name.data(), name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    peers_.push_back(fd);
    return fd;
  }
  // What the peer has been sent so far, read without waiting.
  static std::string Drain(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  std::string Log() const {
    std::string text;
    FILE* f = std::fopen("kxspy.log", "r");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
  }

  std::string dir_;
  std::filesystem::path old_;
  std::vector<int> peers_;
};

TEST_F(ConsoleSocketTest, OneDoorPerNodeAndAStaleSocketIsReplaced) {
  std::string why;
  auto first = ConsoleSocket::Open(7, &why);
  ASSERT_NE(first, nullptr) << why;
  struct stat st{};
  ASSERT_EQ(lstat("kxnode7.sock", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(ConsoleSocket::Open(7, &why), nullptr);
  EXPECT_NE(why.find("another door holds node 7"), std::string::npos) << why;
  EXPECT_NE(Log().find("another door holds node 7"), std::string::npos);

  first.reset();
  EXPECT_NE(lstat("kxnode7.sock", &st), 0) << "removed when the door ends";

  // A socket file nobody listens on (a door that was killed) is taken over.
  const int dead = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "kxnode7.sock");
  ASSERT_EQ(bind(dead, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  close(dead);
  EXPECT_NE(ConsoleSocket::Open(7, &why), nullptr) << why;
}

TEST_F(ConsoleSocketTest, APeerThatLeavesMidSequenceChangesNothing) {
  auto socket = ConsoleSocket::Open(2, nullptr);
  ASSERT_NE(socket, nullptr);
  const int peer = Connect(2);
  socket->Service();
  ASSERT_TRUE(socket->attached());
  EXPECT_TRUE(socket->TakeRedraw());
  EXPECT_FALSE(socket->TakeRedraw());
  ASSERT_EQ(write(peer, "\x1b[2", 3), 3);
  close(peer);
  peers_.clear();
  socket->Service();
  EXPECT_FALSE(socket->attached());
  EXPECT_FALSE(socket->HasKey());
  EXPECT_NE(Log().find("detach (the spy closed the connection)"), std::string::npos) << Log();
}

TEST_F(ConsoleSocketTest, ASecondPeerIsRefusedWithALine) {
  auto socket = ConsoleSocket::Open(4, nullptr);
  ASSERT_NE(socket, nullptr);
  Connect(4);
  socket->Service();
  ASSERT_TRUE(socket->attached());
  const int second = Connect(4);
  socket->Service();
  EXPECT_EQ(Drain(second), "Refused: another sysop is watching node 4.\r\n");
  EXPECT_TRUE(socket->attached());
}

TEST_F(ConsoleSocketTest, APeerThatOnlyLooksIsNotLoggedAndARefusedKeyIsNoticedUntilTheNextKey) {
  auto socket = ConsoleSocket::Open(6, nullptr);
  ASSERT_NE(socket, nullptr);
  close(ConnectOnly(6));  // the node listing
  peers_.clear();
  socket->Service();
  EXPECT_FALSE(socket->attached());
  EXPECT_EQ(Log(), "");

  const int peer = Connect(6);
  socket->Service();
  ASSERT_TRUE(socket->attached());
  ASSERT_EQ(write(peer, "\x1b[15~", 5), 5);  // F5
  socket->Service();
  EXPECT_NE(socket->Notice().find("F5 is refused"), std::string::npos);
  EXPECT_TRUE(socket->TakeShowWanted());
  EXPECT_FALSE(socket->TakeShowWanted());
  ASSERT_EQ(write(peer, "a", 1), 1);
  socket->Service();
  EXPECT_EQ(socket->Notice(), "");
  EXPECT_TRUE(socket->TakeShowWanted());
  EXPECT_EQ(socket->NextKey(), "a");
  EXPECT_EQ(Log().find("refused uid"), std::string::npos) << Log();
}

TEST_F(ConsoleSocketTest, ASlowPeerNeverBlocksAndGetsAWholeFrameLater) {
  auto socket = ConsoleSocket::Open(5, nullptr);
  ASSERT_NE(socket, nullptr);
  const int peer = Connect(5);
  socket->Service();
  ASSERT_TRUE(socket->TakeRedraw());
  // The peer reads nothing: far more than the socket and the bound can hold.
  const std::string frame(64 * 1024, 'x');
  for (int i = 0; i < 16; ++i) socket->Send(frame);
  EXPECT_TRUE(socket->TakeRedraw()) << "an overflow asks for a whole frame";
  EXPECT_TRUE(socket->attached());
  EXPECT_FALSE(Drain(peer).empty());
}

}  // namespace
}  // namespace kx
