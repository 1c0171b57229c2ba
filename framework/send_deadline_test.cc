#include "framework/send_deadline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/files.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"
#include "framework/input.h"
#include "framework/serial_line.h"
#include "framework/socket_line.h"
#include "framework/stdio_line.h"

namespace kx {
namespace {

using namespace telnet;

constexpr int64_t kShortTimeoutMs = 300;

// Reads what is there on fd now, without waiting.
std::string ReadNow(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// One kind of caller's line with its far end, which the test reads or leaves alone.
struct LineUnderTest {
  std::unique_ptr<CallerLine> line;
  int far = -1;      // the caller's end
  int near_ = -1;    // the door's descriptor (closed by the test)
  int near2 = -1;
  int typing = -1;   // a pipe caller's input end
  ~LineUnderTest() {
    line.reset();
    for (int fd : {far, near_, near2, typing})
      if (fd >= 0) close(fd);
  }
};

std::unique_ptr<LineUnderTest> SocketCase() {
  auto t = std::make_unique<LineUnderTest>();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return nullptr;
  const int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  t->near_ = sv[0];
  t->far = sv[1];
  t->line = std::make_unique<SocketLine>(sv[0]);
  return t;
}

std::unique_ptr<LineUnderTest> PipeCase() {
  auto t = std::make_unique<LineUnderTest>();
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return nullptr;
  fcntl(out[1], F_SETPIPE_SZ, 4096);  // a small buffer, as on the socket
  t->near_ = in[0];
  t->near2 = out[1];
  t->far = out[0];
  t->typing = in[1];  // nothing is typed, but the caller's end stays open
  t->line = std::make_unique<StdioLine>(in[0], out[1]);
  return t;
}

std::unique_ptr<LineUnderTest> PtyCase(bool serial) {
  auto t = std::make_unique<LineUnderTest>();
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return nullptr;
  t->far = master;
  t->near_ = slave;
  if (serial) {
    t->line = std::make_unique<SerialLine>(slave);
  } else {
    t->near2 = dup(slave);
    t->line = std::make_unique<StdioLine>(slave, t->near2);
  }
  return t;
}

struct LineKindCase {
  const char* name;
  std::function<std::unique_ptr<LineUnderTest>()> make;
};

class SendDeadlineLineTest : public testing::TestWithParam<LineKindCase> {};

// A caller who reads nothing: the write gives up after the time-out, the line
// counts as lost, and the next write (the goodbye) does not wait again.
TEST_P(SendDeadlineLineTest, WriteNobodyReadsGivesUpAndMarksTheLineLost) {
  auto t = GetParam().make();
  ASSERT_TRUE(t && t->line->Open());
  RealClock clock;
  t->line->SetSendTimeout(&clock, kShortTimeoutMs);
  const int64_t start = clock.MonotonicMs();
  t->line->SendText(std::string(4 << 20, 'x'));
  t->line->Flush();
  const int64_t took = clock.MonotonicMs() - start;
  EXPECT_GE(took, kShortTimeoutMs);
  EXPECT_LT(took, 10 * kShortTimeoutMs);
  EXPECT_TRUE(t->line->SendTimedOut());
  EXPECT_TRUE(t->line->CarrierLost());
  const int64_t again = clock.MonotonicMs();
  t->line->SendText(std::string(100000, 'y'));
  t->line->Flush();
  t->line->Close();
  EXPECT_LT(clock.MonotonicMs() - again, kShortTimeoutMs);
}

// A caller who reads slowly, but keeps reading, gets every byte: the time-out
// runs from the last byte taken, not from the start of the write.
TEST_P(SendDeadlineLineTest, SlowReaderGetsEverything) {
  auto t = GetParam().make();
  ASSERT_TRUE(t && t->line->Open());
  RealClock clock;
  // Ten times the reader's pace, so a busy machine does not look like a stall.
  constexpr int64_t kTimeoutMs = 1000;
  t->line->SetSendTimeout(&clock, kTimeoutMs);
  ReadNow(t->far);  // a socket's greeting
  const std::string text(96 * 1024, 'z');
  std::atomic<bool> done{false};
  std::string got;
  std::thread reader([&] {
    // Reads 4 KiB every 100 ms: the whole write takes longer than the time-out.
    while (!done.load() || got.size() < text.size()) {
      pollfd p{t->far, POLLIN, 0};
      if (poll(&p, 1, 100) < 0) break;
      usleep(100 * 1000);
      char buf[4096];
      const ssize_t n = read(t->far, buf, sizeof buf);
      if (n <= 0) {
        if (done.load()) break;
        continue;
      }
      got.append(buf, static_cast<size_t>(n));
    }
  });
  const int64_t start = clock.MonotonicMs();
  t->line->SendText(text);
  t->line->Flush();
  const int64_t took = clock.MonotonicMs() - start;
  done = true;
  reader.join();
  EXPECT_GT(took, kTimeoutMs);  // else the case shows nothing
  EXPECT_FALSE(t->line->SendTimedOut());
  EXPECT_FALSE(t->line->CarrierLost());
  EXPECT_EQ(got.size(), text.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, SendDeadlineLineTest,
                         testing::Values(LineKindCase{"socket", SocketCase}, LineKindCase{"pipe", PipeCase},
                                         LineKindCase{"pty", [] { return PtyCase(false); }},
                                         LineKindCase{"serial_pty", [] { return PtyCase(true); }}),
                         [](const auto& kind) { return std::string(kind.param.name); });

// A clock that moves 100 seconds each time it is looked at, so a 5-minute
// time-out passes within a few looks.
class JumpingClock : public FakeClock {
 public:
  int64_t MonotonicMs() override {
    Advance(100000);
    return FakeClock::MonotonicMs();
  }
};

// A telnet caller floods option requests and then reads nothing while the door
// shows a long screen: the replies stay bounded, the door gives up after the
// keyboard time-out (on the session's clock), ends the call as a lost carrier,
// writes the drop file back and says why.
TEST(SendDeadlineSessionTest, TelnetCallerWhoFloodsAndStopsReadingIsLoggedOff) {
  char tmpl[] = "/tmp/kx_send_deadline_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(tmpl);
  auto t = SocketCase();
  ASSERT_TRUE(t);
  FakeDoor d;
  JumpingClock clock;
  d.s.clock = &clock;
  d.s.caller.dropFormat = kDropDoorSys;
  d.s.caller.dropFilePath = "DOOR.SYS";
  d.s.caller.minutesRemaining = 42;
  d.s.line = t->line.get();
  ASSERT_TRUE(OpenCallerLine(d.s));

  // Every option asked for 40 times: 30 KiB of requests, far more than the
  // buffers between the two ends hold.
  std::string flood;
  for (int round = 0; round < 40; ++round)
    for (int opt = 0; opt < 256; ++opt)
      flood += {static_cast<char>(kIac), static_cast<char>(kDo), static_cast<char>(opt)};
  std::atomic<bool> sent{false};
  std::thread caller([&] {
    for (size_t at = 0; at < flood.size();) {
      const ssize_t n = write(t->far, flood.data() + at, flood.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    sent = true;
  });
  // The door reads the flood as it would at a prompt, answering it.
  for (;;) {
    const bool all_sent = sent.load();
    FlushInput(d.s, 1);
    if (all_sent || d.s.line->CarrierLost()) break;
    pollfd p{t->near_, POLLIN, 0};
    poll(&p, 1, 100);
  }
  caller.join();
  EXPECT_FALSE(d.s.line->CarrierLost());
  // The greeting, and one refusal for each option but ECHO and SGA.
  EXPECT_EQ(ReadNow(t->far).size(), 6u + 254u * 3u);

  int code = -1;
  try {
    SendToCaller(d.s, std::string(1 << 20, 'x'));
    FlushCaller(d.s);
  } catch (const DoorExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(d.s.carrierGone);
  EXPECT_TRUE(d.s.line->SendTimedOut());
  EXPECT_NE(d.s.sysopReport.find("took nothing sent to it for 300 seconds"), std::string::npos) << d.s.sysopReport;
  auto lines = ReadTextLines("DOOR.SYS");
  ASSERT_TRUE(lines);
  ASSERT_GE(lines->size(), 19u);
  EXPECT_EQ((*lines)[9], "Jane Caller");
  std::filesystem::current_path(old);
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace kx
