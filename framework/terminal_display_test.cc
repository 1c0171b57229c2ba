/*
 * Feeds the display's output to a libvterm emulator and compares the result with the Screen it
 * came from. Show is the common path: it takes one frame's bytes, writes them to the emulator and
 * checks glyphs, colours, blink, cursor and the area around the PC screen. The same display_ lives
 * through a test, so later frames exercise the incremental path and depend on the earlier ones
 * having been fed.
 */
#include "framework/terminal_display.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>

#include "common/cp437.h"

namespace kx {
namespace {

constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A terminal emulator the display's output is fed into, larger than the PC screen.
class TerminalDisplayTest : public testing::Test {
 protected:
  static constexpr int kTermRows = 30, kTermCols = 100;

  void SetUp() override {
    vt_ = vterm_new(kTermRows, kTermCols);
    vterm_set_utf8(vt_, 1);
    vscreen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(vscreen_, 1);
    callbacks_.settermprop = &TerminalDisplayTest::OnTermProp;
    vterm_screen_set_callbacks(vscreen_, &callbacks_, this);
    vterm_screen_reset(vscreen_, 1);
    // Mark the area outside the PC screen so stray writes there show.
    Feed("\x1b[H");
    // Thirty rows of 100 dots fill the emulator exactly. The last dot leaves the wrap pending, so
    // nothing scrolls.
    for (int r = 0; r < kTermRows; ++r) Feed(std::string(kTermCols, '.'));
  }
  void TearDown() override { vterm_free(vt_); }

  static int OnTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<TerminalDisplayTest*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) self->altscreen_ = val->boolean != 0;
    return 1;
  }

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // Sends one frame to the emulator and checks it shows `s` exactly.
  std::string Show(const Screen& s) {
    const std::string bytes = display_.NewFrame(s);
    Feed(bytes);
    ExpectMatches(s);
    return bytes;
  }

  void ExpectMatches(const Screen& s) {
    int bad = 0;
    for (int r = 1; r <= kScreenRows && bad < 5; ++r) {
      for (int c = 1; c <= kScreenCols && bad < 5; ++c) {
        VTermScreenCell vc;
        vterm_screen_get_cell(vscreen_, VTermPos{r - 1, c - 1}, &vc);
        const Cell& want = s.at(r, c);
        // The emulator reports an erased cell as 0, which looks the same as a space.
        const char32_t ch = vc.chars[0] == 0 ? U' ' : vc.chars[0];
        // Attribute 0x1E expects foreground 8 + 3 = 11 and background 4, the emulator's palette
        // indexes for bright yellow on blue.
        const int fg = (want.attr & 0x08 ? 8 : 0) + kAnsi[want.attr & 7];
        const int bg = kAnsi[(want.attr >> 4) & 7];
        const bool ok = ch == Cp437ToUnicode(want.ch) && vc.width == 1 &&
                        VTERM_COLOR_IS_INDEXED(&vc.fg) && vc.fg.indexed.idx == fg &&
                        VTERM_COLOR_IS_INDEXED(&vc.bg) && vc.bg.indexed.idx == bg &&
                        vc.attrs.blink == ((want.attr & 0x80) != 0);
        if (!ok) {
          ++bad;
          ADD_FAILURE() << "cell " << r << "," << c << ": want ch " << int(want.ch) << " attr "
                        << int(want.attr) << ", terminal has U+" << std::hex << uint32_t(ch) << " fg "
                        << std::dec << int(vc.fg.indexed.idx) << " bg " << int(vc.bg.indexed.idx)
                        << " blink " << vc.attrs.blink;
        }
      }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    EXPECT_EQ(pos.row + 1, s.row());
    EXPECT_EQ(pos.col + 1, s.col());
    EXPECT_EQ(cursor_visible_, s.cursor_visible());
    // Nothing outside rows 1-25, columns 1-80 was touched.
    for (int r = 0; r < kTermRows; ++r) {
      // Rows 0 to 24 are checked from column 80 on, and rows 25 to 29 in full. On the main screen
      // the dots must still be there; the alternate screen was cleared, so its cells read 0.
      for (int c = (r < kScreenRows ? kScreenCols : 0); c < kTermCols; ++c) {
        VTermScreenCell vc;
        vterm_screen_get_cell(vscreen_, VTermPos{r, c}, &vc);
        ASSERT_EQ(vc.chars[0], static_cast<uint32_t>(altscreen_ ? 0 : '.')) << r << "," << c;
      }
    }
  }

  VTerm* vt_ = nullptr;
  VTermScreen* vscreen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  bool altscreen_ = false;
  TerminalDisplay display_;
};

// Fills a screen from a simple pseudo-random sequence.
void Scribble(Screen& s, uint32_t& seed, int cells) {
  // Two generator steps per cell, one for the position and one for the character and attribute.
  // Positions can repeat, so fewer than `cells` may change. The seed is passed by reference, so
  // the next call continues the sequence.
  for (int i = 0; i < cells; ++i) {
    seed = seed * 1664525 + 1013904223;
    const int row = 1 + static_cast<int>((seed >> 8) % kScreenRows);
    const int col = 1 + static_cast<int>((seed >> 16) % kScreenCols);
    seed = seed * 1664525 + 1013904223;
    s.at(row, col) = Cell{static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16)};
  }
}

TEST_F(TerminalDisplayTest, EveryGlyphAndColourDrawsAsOneCell) {
  Screen s;
  for (int i = 0; i < 256; ++i) {
    // Using i for both character and attribute covers the 256 glyphs and the 256 attributes in one
    // pass, on rows 1 to 4. The second loop pairs the attributes, in reverse, with the full block
    // 0xDB on rows 10 to 13.
    s.at(1 + i / kScreenCols, 1 + i % kScreenCols) = Cell{static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
  }
  for (int i = 0; i < 256; ++i) {
    s.at(10 + i / kScreenCols, 1 + i % kScreenCols) = Cell{0xDB, static_cast<uint8_t>(255 - i)};
  }
  s.at(25, 80) = Cell{'Z', 0x1E};
  s.MoveCursor(12, 34);
  Feed(TerminalDisplay::Enter());
  EXPECT_TRUE(altscreen_);
  Show(s);
}

TEST_F(TerminalDisplayTest, SeriesOfFramesStaysInStep) {
  Feed(TerminalDisplay::Enter());
  Screen s;
  uint32_t seed = 7;
  Show(s);
  for (int frame = 0; frame < 40; ++frame) {
    // Frames 0, 5, 10 and so on get 2000 writes, which is heavy redrawing; the others get few,
    // from 4 in frame 1 to 118 in frame 39, which exercises jumps and short gaps.
    Scribble(s, seed, frame % 5 == 0 ? 2000 : 1 + frame * 3);
    s.MoveCursor(1 + frame % 25, 1 + (frame * 7) % 80);
    s.set_cursor_visible(frame % 3 != 0);
    Show(s);
    // Later frames build on this one, so going on would repeat the same mismatch.
    if (HasFailure()) return;
  }
}

TEST_F(TerminalDisplayTest, PartialChangeSendsLittle) {
  Screen s;
  s.Write("\x1b[1;33;44mKestrix\x1b[0m\r\n");
  s.Write(std::string(80 * 20, 'x'));
  const std::string first = Show(s);
  EXPECT_GT(first.size(), 2000u);

  // No change: at most the cursor needs a word.
  const std::string same = Show(s);
  // Eight bytes is the length of the longest absolute move, such as ESC [25;80H. With the cursor
  // already in place and its visibility unchanged, NewFrame returns an empty string.
  EXPECT_LE(same.size(), 8u);

  // One word changes: the bytes are a small fraction of a full frame.
  s.Write("\x1b[3;10H\x1b[1;31mUFO");
  const std::string small = Show(s);
  EXPECT_LT(small.size(), 60u);

  // Writing the last cell never scrolls the terminal.
  s.Write("\x1b[25;80H\x1b[0;32m#");
  Show(s);
  s.Write("\x1b[1;1H");
  Show(s);
}

TEST_F(TerminalDisplayTest, InvalidateRedrawsWhole) {
  Screen s;
  s.Write("\x1b[2;2H\x1b[1;32mhello");
  Show(s);
  Feed("\x1b[0;35;42m\x1b[2;2Hjunk\x1b[20;70Hmore");  // something else wrote on the terminal
  // The Screen itself has not changed, so without this call NewFrame would find no difference and
  // leave "junk" and "more" on the terminal. Both words lie inside the 25 by 80 area.
  display_.Invalidate();
  Show(s);
}

TEST_F(TerminalDisplayTest, LeaveGivesTheTerminalBack) {
  Feed(TerminalDisplay::Enter());
  Screen s;
  // Hidden first, so that the later check proves Leave turns the cursor back on.
  s.set_cursor_visible(false);
  Show(s);
  EXPECT_FALSE(cursor_visible_);
  Feed(TerminalDisplay::Leave());
  EXPECT_FALSE(altscreen_);
  EXPECT_TRUE(cursor_visible_);
  VTermScreenCell vc;
  vterm_screen_get_cell(vscreen_, VTermPos{0, 0}, &vc);
  // The frame was drawn on the alternate screen, so the dots from SetUp must reappear untouched on
  // the main one.
  EXPECT_EQ(vc.chars[0], static_cast<uint32_t>('.'));
}

}  // namespace
}  // namespace kx
