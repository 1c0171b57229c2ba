// The local keyboard joined with a watching sysop's keys: a chat the watcher
// opened ends when they leave, and gives its minutes back like a local one.
#include "framework/spy_keyboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "framework/console_socket.h"
#include "framework/fake_platform.h"
#include "framework/input.h"
#include "framework/spy_input.h"
#include "framework/sysop_keys.h"

namespace kx {
namespace {

// The fake door's waits; the watcher's end of the socket closes at a set time.
class LeaveAtWaiter : public Waiter {
 public:
  LeaveAtWaiter(FakeWaiter* inner, FakeClock* clock, int* peer, int64_t at_ms)
      : inner_(inner), clock_(clock), peer_(peer), at_ms_(at_ms) {}
  bool Wait(int timeout_ms, int sources) override {
    const bool ready = inner_->Wait(timeout_ms, sources);
    if (*peer_ >= 0 && clock_->MonotonicMs() >= at_ms_) {
      close(*peer_);
      *peer_ = -1;
    }
    return ready;
  }

 private:
  FakeWaiter* inner_;
  FakeClock* clock_;
  int* peer_;
  int64_t at_ms_;
};

int ConnectWatcher(int node) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = ConsoleSocketName(node);
  std::memcpy(addr.sun_path, name.data(), name.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;
  if (write(fd, kSpyHello.data(), kSpyHello.size()) != static_cast<ssize_t>(kSpyHello.size())) return -1;
  return fd;
}

TEST(SpyKeyboardTest, AChatEndsWithTheWatcherWhoOpenedItAndGivesItsMinutesBack) {
  struct Case {
    const char* name;
    bool watcher_opens;     // F10 typed over the socket (else at the local keyboard)
    int minutes_given;      // the chat's length: 3 when the watcher leaves, 4 at the local ESC
    const char* ended_at;
  };
  const Case cases[] = {
      {"opened over the socket: ends when the watcher leaves", true, 3, "Sysop CHAT ended at 11:08"},
      {"opened at the console: goes on to the local ESC", false, 4, "Sysop CHAT ended at 11:09"},
  };
  const std::string f10("\0\x44", 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/kx_spykb_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(tmpl);
    {
      FakeDoor d;
      auto socket = ConsoleSocket::Open(1, nullptr);
      ASSERT_NE(socket, nullptr);
      int peer = ConnectWatcher(1);
      ASSERT_GE(peer, 0);
      bool attached = false;
      SpyKeyboard spy(&d.keyboard, socket.get(), [&](bool a) { attached = a; }, {},
                      [&] { return d.s.con.chatActive == 1; });
      LeaveAtWaiter waiter(&d.waiter, &d.clock, &peer, 3 * 60000);
      d.s.keyboard = &spy;
      d.s.waiter = &waiter;
      for (int i = 0; i < 100 && !attached; ++i) {
        spy.KeyWaiting();
        if (!attached) poll(nullptr, 0, 10);
      }
      ASSERT_TRUE(attached);
      if (c.watcher_opens) {
        ASSERT_EQ(write(peer, "\x1b[21~", 5), 5);
      } else {
        d.keyboard.Press(f10);
        d.keyboard.Press("\x1b", 4 * 60000);
      }
      d.line.Type("\r", 5 * 60000);  // the caller's Enter after the chat
      for (int i = 0; i < 100 && !spy.KeyWaiting(); ++i) poll(nullptr, 0, 10);
      const std::string key = spy.ReadKey();
      ASSERT_EQ(key, f10);
      HandleSysopKey(d.s, KeyCode(d.s, key));

      EXPECT_FALSE(attached);
      EXPECT_EQ(d.s.con.chatActive, 0);
      EXPECT_EQ(d.s.caller.timeAdjustment, -c.minutes_given);
      EXPECT_NE(d.line.sent.find(c.ended_at), std::string::npos) << d.line.sent;
      if (peer >= 0) close(peer);
    }
    std::filesystem::current_path(old);
    std::filesystem::remove_all(tmpl);
  }
}

}  // namespace
}  // namespace kx
