/*
 * Shows the poster's progress, either as a coloured screen with a fixed banner and a scrolling
 * area or as plain lines. MakeStdoutConsole picks one by asking whether standard output is a
 * terminal. Both consoles hand finished bytes to an output function, so they can write elsewhere
 * too. On the ANSI console Banner has to come first, because it sets the scrolling area Line
 * relies on, and End gives the whole screen back.
 */
#include "poster/poster_console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "common/cp437.h"
#include "common/text.h"

namespace kx {
namespace {

constexpr int kRegionTop = 5;
constexpr int kRegionBottom = 20;
constexpr int kWidth = 80;
constexpr int kTitleColumn = 15;

// SGR for a PC foreground (0-15) and background (0-7) colour.
std::string Colour(int fg, int bg) {
  // PC colours use bit 0 for blue and bit 2 for red, ANSI the reverse, so 1 maps to 4 and 4 to 1.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string s = "\x1b[0;";
  // The upper eight colours are the lower ones with bold; the leading 0 clears bold left from an
  // earlier call.
  if (fg >= 8) s += "1;";
  s += "3" + NumberText(kAnsi[fg & 7]) + ";4" + NumberText(kAnsi[bg & 7]) + "m";
  return s;
}

std::string At(int row, int col) { return "\x1b[" + NumberText(row) + ";" + NumberText(col) + "H"; }

class AnsiConsole : public PosterConsole {
 public:
  AnsiConsole(std::function<void(std::string_view)> out, int key_fd) : out_(std::move(out)), key_fd_(key_fd) {}

  void Banner(std::string_view title) override {
    std::string s = "\x1b[r" + Colour(7, 0) + "\x1b[2J";
    const char rows[3] = {'\xDC', '\xDB', '\xDF'};
    const int colours[3] = {8, 7, 8};
    for (int r = 0; r < 3; ++r)
      s += At(r + 1, 1) + Colour(colours[r], 0) + Cp437ToUtf8(std::string(kWidth, rows[r]));
    s += At(2, kTitleColumn) + Colour(1, 7) + Cp437ToUtf8(title);
    s += "\x1b[" + NumberText(kRegionTop) + ";" + NumberText(kRegionBottom) + "r";
    // Setting the scrolling area moves the cursor to the home position, so it is placed only
    // afterwards.
    s += At(kRegionTop, 1) + Colour(3, 0);
    out_(s);
  }

  // The line end on the area's last row scrolls that area only, leaving the banner in place.
  void Line(int colour, std::string_view text) override {
    out_(Colour(colour, 0) + Cp437ToUtf8(text) + "\x1b[K\r\n");
  }

  void BlankRow(int row) override { out_(At(row, 1) + Colour(7, 0) + "\x1b[2K"); }

  void Pause(int ms) override {
    // Without a terminal to read keys from, returns at once instead of waiting.
    if (key_fd_ < 0 || !isatty(key_fd_)) return;
    termios saved;
    bool raw = tcgetattr(key_fd_, &saved) == 0;
    if (raw) {
      termios t = saved;
      // Without ICANON a single key wakes poll, with no Enter needed; without ECHO it does not
      // show.
      t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      tcsetattr(key_fd_, TCSANOW, &t);
    }
    pollfd p{key_fd_, POLLIN, 0};
    int n;
    // A signal restarts the wait with the full time.
    do n = poll(&p, 1, ms);
    while (n < 0 && errno == EINTR);
    if (raw) tcsetattr(key_fd_, TCSAFLUSH, &saved);  // drops the key that ended the wait
  }

  void End() override {
    // The reset also moves the cursor home, so the final position follows it.
    out_(At(kRegionBottom, 1) + Colour(7, 0) + "\x1b[2K\x1b[r" + At(kRegionBottom + 1, 1) + "\x1b[0m");
  }

 private:
  std::function<void(std::string_view)> out_;
  int key_fd_;
};

class PlainConsole : public PosterConsole {
 public:
  explicit PlainConsole(std::function<void(std::string_view)> out) : out_(std::move(out)) {}
  void Banner(std::string_view title) override { out_(std::string(title) + "\n"); }
  void Line(int, std::string_view text) override { out_(std::string(text) + "\n"); }
  void BlankRow(int) override {}
  void Pause(int) override {}
  void End() override {}

 private:
  std::function<void(std::string_view)> out_;
};

// Repeats after short writes and signals; on other errors the rest of the output is dropped.
void WriteStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::unique_ptr<PosterConsole> MakeAnsiConsole(std::function<void(std::string_view)> out, int key_fd) {
  return std::make_unique<AnsiConsole>(std::move(out), key_fd);
}

std::unique_ptr<PosterConsole> MakePlainConsole(std::function<void(std::string_view)> out) {
  return std::make_unique<PlainConsole>(std::move(out));
}

std::unique_ptr<PosterConsole> MakeStdoutConsole() {
  if (isatty(STDOUT_FILENO)) return MakeAnsiConsole(WriteStdout, STDIN_FILENO);
  return MakePlainConsole(WriteStdout);
}

}  // namespace kx
