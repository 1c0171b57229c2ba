#include "framework/waiter.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "framework/keyboard.h"
#include "framework/socket_line.h"
#include "framework/stdio_line.h"
#include "framework/telnet.h"

namespace kx {
namespace {

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// A keyboard whose keys are the bytes written to a pipe; EOF gives no key.
class PipeKeyboard : public Keyboard {
 public:
  explicit PipeKeyboard(int fd) : fd_(fd) {}
  bool KeyWaiting() override {
    if (!pending_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    char c;
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && read(fd_, &c, 1) == 1) pending_ = std::string(1, c);
    return !pending_.empty();
  }
  std::string ReadKey() override {
    KeyWaiting();
    return std::exchange(pending_, "");
  }
  void Flush() override { pending_.clear(); }
  int PollFd() const override { return fd_; }

 private:
  int fd_;
  std::string pending_;
};

// CPU time this thread has used, in milliseconds.
double ThreadCpuMs() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

// A door line on a pipe pair and a sysop keyboard on another pipe; the test
// holds the caller's and the sysop's ends.
class WaiterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(to_door_), 0);
    ASSERT_EQ(pipe(from_door_), 0);
    ASSERT_EQ(pipe(keys_), 0);
    line_ = std::make_unique<StdioLine>(to_door_[0], from_door_[1]);
    ASSERT_TRUE(line_->Open());
    keyboard_ = std::make_unique<PipeKeyboard>(keys_[0]);
    waiter_ = std::make_unique<PollWaiter>(line_.get(), keyboard_.get());
  }
  void TearDown() override {
    waiter_.reset();
    line_.reset();
    for (int fd : {to_door_[0], to_door_[1], from_door_[0], from_door_[1], keys_[0], keys_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  // Runs one wait; returns its result and sets elapsed_ms_ and cpu_ms_.
  bool TimedWait(int timeout_ms, int sources) {
    const double cpu0 = ThreadCpuMs();
    const auto t0 = SteadyClock::now();
    const bool r = waiter_->Wait(timeout_ms, sources);
    elapsed_ms_ = std::chrono::duration_cast<Ms>(SteadyClock::now() - t0).count();
    cpu_ms_ = ThreadCpuMs() - cpu0;
    return r;
  }
  // Writes `bytes` to fd from another thread after `after_ms`.
  std::thread WriteLater(int fd, std::string bytes, int after_ms) {
    return std::thread([=] {
      std::this_thread::sleep_for(Ms(after_ms));
      (void)!write(fd, bytes.data(), bytes.size());
    });
  }

  int to_door_[2] = {-1, -1}, from_door_[2] = {-1, -1}, keys_[2] = {-1, -1};
  std::unique_ptr<StdioLine> line_;
  std::unique_ptr<PipeKeyboard> keyboard_;
  std::unique_ptr<PollWaiter> waiter_;
  long elapsed_ms_ = 0;
  double cpu_ms_ = 0;
};

TEST_F(WaiterTest, PendingInputEndsTheWaitAtOnce) {
  ASSERT_EQ(write(to_door_[1], "x", 1), 1);
  EXPECT_TRUE(TimedWait(5000, kWaitLine));
  EXPECT_LT(elapsed_ms_, 100);
  EXPECT_EQ(line_->ReadChar(), 'x');

  ASSERT_EQ(write(keys_[1], "k", 1), 1);
  EXPECT_TRUE(TimedWait(5000, kWaitAny));
  EXPECT_LT(elapsed_ms_, 100);
  EXPECT_EQ(keyboard_->ReadKey(), "k");
}

TEST_F(WaiterTest, InputFromAnotherThreadEndsTheWaitPromptly) {
  std::thread writer = WriteLater(to_door_[1], "y", 100);
  EXPECT_TRUE(TimedWait(5000, kWaitAny));
  writer.join();
  EXPECT_GE(elapsed_ms_, 90);
  EXPECT_LT(elapsed_ms_, 600);
  EXPECT_EQ(line_->ReadChar(), 'y');

  writer = WriteLater(keys_[1], "z", 100);
  EXPECT_TRUE(TimedWait(5000, kWaitKeyboard));
  writer.join();
  EXPECT_LT(elapsed_ms_, 600);
  EXPECT_EQ(keyboard_->ReadKey(), "z");
}

TEST_F(WaiterTest, TimesOutWithoutSpinning) {
  EXPECT_FALSE(TimedWait(300, kWaitAny));
  EXPECT_GE(elapsed_ms_, 295);
  EXPECT_LT(elapsed_ms_, 800);
  EXPECT_LT(cpu_ms_, 30);
  EXPECT_FALSE(TimedWait(0, kWaitAny));
}

TEST_F(WaiterTest, UnchosenSourceDoesNotEndTheWait) {
  ASSERT_EQ(write(to_door_[1], "x", 1), 1);
  EXPECT_FALSE(TimedWait(100, kWaitKeyboard));
  ASSERT_EQ(write(keys_[1], "k", 1), 1);
  EXPECT_FALSE(TimedWait(100, kWaitNothing));
  EXPECT_GE(elapsed_ms_, 95);
  EXPECT_LT(cpu_ms_, 30);
}

TEST_F(WaiterTest, HangupEndsTheWait) {
  std::thread closer([this] {
    std::this_thread::sleep_for(Ms(100));
    close(to_door_[1]);
    to_door_[1] = -1;
  });
  EXPECT_TRUE(TimedWait(5000, kWaitLine));
  closer.join();
  EXPECT_LT(elapsed_ms_, 600);
  EXPECT_TRUE(line_->CarrierLost());
}

TEST_F(WaiterTest, HangupSignalEndsTheWait) {
  const pthread_t self = pthread_self();
  std::thread signaller([self] {
    std::this_thread::sleep_for(Ms(100));
    pthread_kill(self, SIGHUP);
  });
  EXPECT_TRUE(TimedWait(5000, kWaitLine));
  signaller.join();
  EXPECT_LT(elapsed_ms_, 600);
}

// A keyboard whose terminal went away reports POLLHUP for ever but never has a key.
TEST_F(WaiterTest, DeadKeyboardIsNotSpunOn) {
  close(keys_[1]);
  keys_[1] = -1;
  EXPECT_FALSE(TimedWait(300, kWaitKeyboard));
  EXPECT_GE(elapsed_ms_, 295);
  EXPECT_LT(cpu_ms_, 30);
}

// The bytes the caller can read now, without waiting.
std::string ReadyBytes(int fd) {
  std::string got;
  char buf[4096];
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A prompt the line still holds when the door goes to sleep would never be
// answered: every wait sends it first, whichever sources it waits on.
TEST_F(WaiterTest, HeldOutputIsSentBeforeEveryWait) {
  for (int sources : {kWaitNothing, kWaitLine, kWaitKeyboard, kWaitAny}) {
    SCOPED_TRACE(sources);
    line_->SendText("More : ");
    line_->SendText("[Y]es");
    EXPECT_FALSE(TimedWait(0, sources));
    EXPECT_EQ(ReadyBytes(from_door_[0]), "More : [Y]es");
  }
}

TEST(PollWaiterTest, WithoutSourcesItSleeps) {
  PollWaiter waiter(nullptr, nullptr);
  const double cpu0 = ThreadCpuMs();
  const auto t0 = SteadyClock::now();
  EXPECT_FALSE(waiter.Wait(150, kWaitAny));
  const long elapsed = std::chrono::duration_cast<Ms>(SteadyClock::now() - t0).count();
  EXPECT_GE(elapsed, 145);
  EXPECT_LT(ThreadCpuMs() - cpu0, 30);
}

// Telnet negotiation wakes poll() but gives the door nothing to read.
TEST(PollWaiterTest, TelnetNegotiationAloneKeepsWaiting) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  {
    SocketLine line(sv[0]);
    ASSERT_TRUE(line.Open());
    PollWaiter waiter(&line, nullptr);
    const std::string negotiation = {static_cast<char>(telnet::kIac), static_cast<char>(telnet::kDo), 24};
    std::thread peer([&] {
      std::this_thread::sleep_for(Ms(50));
      (void)!write(sv[1], negotiation.data(), negotiation.size());
      std::this_thread::sleep_for(Ms(300));
      (void)!write(sv[1], "k", 1);
    });
    const auto t0 = SteadyClock::now();
    EXPECT_FALSE(waiter.Wait(200, kWaitLine));
    EXPECT_GE(std::chrono::duration_cast<Ms>(SteadyClock::now() - t0).count(), 195);
    EXPECT_TRUE(waiter.Wait(5000, kWaitLine));
    peer.join();
    EXPECT_EQ(line.ReadChar(), 'k');
  }
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
}  // namespace kx
