#include "framework/serial_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace kx {
namespace {

TEST(SerialDevicePathTest, ComPortsMapToDevices) {
  // A value inherited from the environment would override the default path, so both variables are
  // cleared first.
  unsetenv("KESTRIX_COM1");
  unsetenv("KESTRIX_COM4");
  EXPECT_EQ(SerialDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(SerialDevicePath(4), "/dev/ttyS3");
  EXPECT_EQ(SerialDevicePath(0), "");
  setenv("KESTRIX_COM4", "/dev/ttyUSB0", 1);
  EXPECT_EQ(SerialDevicePath(4), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDevicePath(1), "/dev/ttyS0");
  setenv("KESTRIX_COM4", "", 1);
  EXPECT_EQ(SerialDevicePath(4), "/dev/ttyS3");
  unsetenv("KESTRIX_COM4");
}

// A pty slave stands in for the serial device: it has termios but no
// modem-control lines. It starts cooked, at 2400 bps, with HUPCL set.
class SerialPtyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    path_ = ttyname(slave_);
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    // The flags start opposite to what Open should leave, so a passing check proves that Open
    // changed them.
    t.c_lflag |= ICANON | ECHO;
    t.c_oflag |= OPOST;
    t.c_cflag |= HUPCL;
    t.c_cflag &= ~(CRTSCTS | CLOCAL);
    t.c_iflag &= ~(IXON | IXOFF);
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
  }
  void TearDown() override {
    // A test that closes the master itself sets master_ to -1, so the same number is not closed
    // twice.
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  termios Modes() {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }
  // Gives up after 2 seconds of silence, at end of file or on an error, so a line that sends too
  // little yields a short string and not a hang.
  std::string ReadMaster(size_t want) {
    std::string got;
    while (got.size() < want) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  int master_ = -1, slave_ = -1;
  std::string path_;
};

TEST_F(SerialPtyTest, OpenAppliesLineSettingsAndKeepsSpeed) {
  SerialLine line(path_);
  ASSERT_TRUE(line.Open());
  EXPECT_TRUE(line.IsModem());
  const termios t = Modes();
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_cflag & (HUPCL | PARENB), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);  // no DCD to watch on a pty
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  EXPECT_EQ(t.c_iflag & ICRNL, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
  // Status flags belong to the line's own open of the device, so slave_ could not show them.
  EXPECT_EQ(fcntl(line.PollFd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(SerialPtyTest, ReopenReappliesOnTheSameDescriptor) {
  SerialLine line(path_);
  ASSERT_TRUE(line.Open());
  const int fd = line.PollFd();
  termios t = Modes();
  // Spoils two settings through the fixture's descriptor, so that Reopen has something to put
  // right.
  t.c_lflag |= ECHO;
  t.c_cflag |= HUPCL;
  tcsetattr(slave_, TCSANOW, &t);
  line.Reopen();
  EXPECT_EQ(line.PollFd(), fd);
  t = Modes();
  EXPECT_EQ(t.c_lflag & ECHO, 0u);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  EXPECT_FALSE(line.CarrierLost());
}

TEST_F(SerialPtyTest, BytesBothWaysAndCarrierUntilEof) {
  SerialLine line(path_);
  ASSERT_TRUE(line.Open());
  EXPECT_FALSE(line.CarrierLost());
  ASSERT_EQ(write(master_, "AT\r", 3), 3);
  std::string got;
  while (got.size() < 3) {
    if (line.CharWaiting()) {
      got.push_back(static_cast<char>(line.ReadChar()));
      continue;
    }
    pollfd p{line.PollFd(), POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;  // the pty has them long before
  }
  EXPECT_EQ(got, "AT\r");
  line.SendText("OK\n");
  line.Flush();
  EXPECT_EQ(ReadMaster(3), "OK\n");
  line.SetDtr(false);  // not supported on a pty: no effect, no failure
  line.SetDtr(true);
  EXPECT_FALSE(line.CarrierLost());

  close(master_);
  master_ = -1;
  EXPECT_FALSE(line.CharWaiting());
  EXPECT_TRUE(line.CarrierLost());
}

TEST_F(SerialPtyTest, CloseRestoresFoundModesWithoutHupclAndClosesItsDevice) {
  SerialLine line(path_);
  ASSERT_TRUE(line.Open());
  // Noted before Close, since PollFd gives -1 afterwards.
  const int fd = line.PollFd();
  line.Close();
  EXPECT_EQ(line.PollFd(), -1);
  EXPECT_LT(fcntl(fd, F_GETFD), 0);
  const termios t = Modes();
  // SetUp had both ECHO and HUPCL on: the first comes back, the second must not, as the last close
  // would then drop DTR.
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  EXPECT_EQ(t.c_cflag & (HUPCL | CRTSCTS), 0u);
}

TEST_F(SerialPtyTest, GivenDescriptorIsRestoredButNotClosed) {
  SerialLine line(slave_);
  ASSERT_TRUE(line.Open());
  EXPECT_EQ(line.PollFd(), slave_);
  line.Close();
  EXPECT_GE(fcntl(slave_, F_GETFD), 0);
  const termios t = Modes();
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  // Here HUPCL comes back too, because the line leaves the descriptor open.
  EXPECT_NE(t.c_cflag & HUPCL, 0u);
}

TEST(SerialLineOpenTest, RefusesMissingDevicesAndNonTerminals) {
  SerialLine missing("/nonexistent/ttyS9");
  EXPECT_FALSE(missing.Open());
  // This one can be opened, so the refusal has to come from the terminal check.
  SerialLine not_tty("/dev/null");
  EXPECT_FALSE(not_tty.Open());
  SerialLine bad_fd(-1);
  EXPECT_FALSE(bad_fd.Open());
}

}  // namespace
}  // namespace kx
