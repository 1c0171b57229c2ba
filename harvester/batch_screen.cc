/*
 * Turns the batch programs' screen calls into bytes on a FILE that the caller owns. The ANSI
 * variant translates positions and PC colours into escape sequences, while the plain one drops
 * both and keeps just the text, in call order. Both convert text from CP437 to UTF-8 and write
 * through stdio, so output may wait in the buffer until Flush or the destructor. The stream must
 * therefore outlive the screen.
 */
#include "harvester/batch_screen.h"

#include <unistd.h>

#include "common/cp437.h"

namespace kx {
namespace {

// PC colour number (0-7) to the ANSI colour number.
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Foregrounds 8-15 use the bright codes from 90 up. Colour 12 on 0 gives 12 & 7 = 4, kAnsiOf[4] =
// 1, so "0;91;40"; the leading 0 drops attributes left by earlier text.
std::string Sgr(int fg, int bg) {
  fg &= 15;
  bg &= 7;
  int f = kAnsiOf[fg & 7] + (fg >= 8 ? 90 : 30);
  return "\x1b[0;" + std::to_string(f) + ";" + std::to_string(40 + kAnsiOf[bg]) + "m";
}

class AnsiScreen : public BatchScreen {
 public:
  explicit AnsiScreen(FILE* out) : out_(out) {}
  ~AnsiScreen() override {
    // Back to the whole screen and the default colours, the cursor on the
    // bottom row (nothing scrolls).
    Write("\x1b[r\x1b[0m\x1b[25;1H");
    Flush();
  }
  void Clear() override { Write(Sgr(7, 0) + "\x1b[2J\x1b[H"); }
  void Banner(std::string_view title) override {
    static const struct {
      int fg;
      uint8_t glyph;
    } rows[3] = {{8, 0xDC}, {7, 0xDB}, {8, 0xDF}};
    for (int r = 0; r < 3; ++r) {
      // The glyph is a raw CP437 byte, repeated to the full 80 columns; Put converts it.
      std::string line(80, static_cast<char>(rows[r].glyph));
      Put(r + 1, 1, {{rows[r].fg, 0, line}});
    }
    // Comes after the bars, because it overwrites part of the solid middle row.
    Put(2, 15, {{1, 7, title}});
  }
  void Window(int top, int bottom) override {
    Write("\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r");
  }
  void BlankRow(int row, int bg) override {
    // The colour is set before the erase, since terminals that erase with the current background
    // take it from there.
    Write("\x1b[" + std::to_string(row) + ";1H" + Sgr(7, bg) + "\x1b[2K");
  }
  void Put(int row, int col, std::initializer_list<ScreenText> pieces) override {
    std::string s = "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
    for (const ScreenText& p : pieces) s += Sgr(p.fg, p.bg) + Cp437ToUtf8(p.text);
    Write(s);
  }
  void Flush() override { fflush(out_); }

 private:
  void Write(const std::string& s) { fwrite(s.data(), 1, s.size(), out_); }
  FILE* out_;
};

class PlainScreen : public BatchScreen {
 public:
  explicit PlainScreen(FILE* out) : out_(out) {}
  ~PlainScreen() override { Flush(); }
  void Clear() override {}
  void Banner(std::string_view title) override { Line(Cp437ToUtf8(title)); }
  void Window(int, int) override {}
  void BlankRow(int, int) override {}
  void Put(int, int, std::initializer_list<ScreenText> pieces) override {
    std::string s;
    for (const ScreenText& p : pieces) s += Cp437ToUtf8(p.text);
    Line(s);
  }
  void Flush() override { fflush(out_); }

 private:
  void Line(std::string s) {
    s += '\n';
    fwrite(s.data(), 1, s.size(), out_);
  }
  FILE* out_;
};

}  // namespace

std::unique_ptr<BatchScreen> MakeAnsiScreen(FILE* out) { return std::make_unique<AnsiScreen>(out); }
std::unique_ptr<BatchScreen> MakePlainScreen(FILE* out) { return std::make_unique<PlainScreen>(out); }
std::unique_ptr<BatchScreen> MakeBatchScreen(FILE* out) {
  if (isatty(fileno(out))) return MakeAnsiScreen(out);
  return MakePlainScreen(out);
}

}  // namespace kx
