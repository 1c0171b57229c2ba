/*
 * Runs LocalConsole against a pipe in place of a terminal and checks the bytes that reach it. The
 * fixture hands the write end to the console and Output drains the read end, so a test empties the
 * pipe before the step whose bytes it wants to see alone. The last test uses a console with no
 * terminal and looks at cells, attributes and the cursor directly.
 */
#include "framework/local_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "framework/terminal_display.h"

namespace kx {
namespace {

// A console whose terminal is the write end of a pipe the test reads back.
class LocalConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    // An empty pipe then ends the loop in Output with an error from read; a blocking read would
    // wait for ever, since the write end stays open.
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    console_ = std::make_unique<LocalConsole>(fds_[1]);
  }
  void TearDown() override {
    // The console goes first, while the descriptor it was given is still open.
    console_.reset();
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Output() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  static bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<LocalConsole> console_;
};

TEST_F(LocalConsoleTest, EntersOnFirstPresentOnly) {
  console_->Write("hi");
  EXPECT_EQ(Output(), "");
  console_->Present();
  const std::string first = Output();
  EXPECT_EQ(first.rfind(TerminalDisplay::Enter(), 0), 0u);
  EXPECT_TRUE(Contains(first, "hi"));
  console_->Write("!");
  console_->Present();
  const std::string second = Output();
  EXPECT_FALSE(Contains(second, "\x1b[?1049h"));
  EXPECT_TRUE(Contains(second, "!"));
  EXPECT_FALSE(Contains(second, "hi"));
}

TEST_F(LocalConsoleTest, DisabledTerminalGetsNothingAndRedrawsWhenBack) {
  console_->Present();
  Output();
  console_->SetTerminalEnabled(false);
  EXPECT_FALSE(console_->HasTerminal());
  console_->Write("quiet");
  console_->Present();
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(console_->GetCell(1, 1).ch, 'q');
  console_->SetTerminalEnabled(true);
  console_->Present();
  // The screen has 2000 cells, so this much output means a full redraw, not just the five letters
  // of quiet.
  EXPECT_GT(Output().size(), 2000u);
}

TEST_F(LocalConsoleTest, ReleaseAndResume) {
  console_->Write("abc");
  console_->Present();
  Output();
  console_->Release();
  EXPECT_EQ(Output(), TerminalDisplay::Leave());
  console_->Write("def");
  console_->Present();  // released: the terminal belongs to someone else
  EXPECT_EQ(Output(), "");
  console_->Resume();
  const std::string back = Output();
  EXPECT_EQ(back, TerminalDisplay::Enter());
  console_->Present();
  EXPECT_TRUE(Contains(Output(), "abcdef"));
}

TEST_F(LocalConsoleTest, FullTerminalDoesNotBlock) {
  // Lets the filler loop stop at a full pipe instead of hanging in write.
  fcntl(fds_[1], F_SETFL, O_NONBLOCK);
  std::string filler(4096, 'x');
  while (write(fds_[1], filler.data(), filler.size()) > 0) {
  }
  console_->Write("blocked");
  console_->Present();  // returns after a short wait
  Output();
  console_->Present();  // drawn whole again once there is room
  EXPECT_TRUE(Contains(Output(), "blocked"));
}

TEST(LocalConsoleCells, ColoursAndDirectCells) {
  LocalConsole c;
  EXPECT_FALSE(c.HasTerminal());
  c.Present();
  c.SetColour(14, 1);
  c.Write("A");
  EXPECT_EQ(c.GetCell(1, 1), (Cell{'A', 0x1E}));
  // Blink is bit 7: 16 + 12 gives 0x80 | 0x0C.
  c.SetColour(16 + 12, 0);
  c.Write("B");
  EXPECT_EQ(c.GetCell(1, 2), (Cell{'B', 0x8C}));
  c.SetColour(7, 9);  // background is 3 bits
  EXPECT_EQ(c.screen().attr(), 0x17);

  c.PutText(25, 79, "xyz", 0x70);
  EXPECT_EQ(c.GetCell(25, 79), (Cell{'x', 0x70}));
  EXPECT_EQ(c.GetCell(25, 80), (Cell{'y', 0x70}));
  EXPECT_EQ(c.screen().row(), 1);
  c.PutText(0, 1, "no", 0x70);
  // a and b fall on columns -1 and 0 and are dropped; c lands on column 1.
  c.PutText(3, -1, "abc", 0x70);
  EXPECT_EQ(c.GetCell(3, 1).ch, 'c');
  c.PutCell(26, 1, 'q', 0x07);
  c.PutCell(2, 5, 0xDB, 0x4F);
  EXPECT_EQ(c.GetCell(2, 5), (Cell{0xDB, 0x4F}));
  EXPECT_EQ(c.GetCell(0, 0), Cell{});

  c.SetWindow(2, 24);
  c.MoveCursor(24, 1);
  // Row 24 is the window's bottom, so rows 3 to 24 move up one and row 25 stays.
  c.NewLine();
  EXPECT_EQ(c.GetCell(2, 5).ch, ' ');  // scrolled out of the window
  EXPECT_EQ(c.GetCell(25, 80).ch, 'y');
  c.ClearWindow();
  EXPECT_EQ(c.screen().row(), 2);
  c.ShowCursor(false);
  EXPECT_FALSE(c.screen().cursor_visible());
}

}  // namespace
}  // namespace kx
