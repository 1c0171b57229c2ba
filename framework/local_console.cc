/*
 * Keeps a text screen in memory and sends frames of it to up to two viewers, the terminal on
 * out_fd_ and a mirror. Drawing calls change only screen_; Present turns it into bytes through a
 * TerminalDisplay, one per viewer, since each may have seen different frames. entered_ and
 * released_ track who holds the terminal: Present or Resume enters it, Release leaves it. A write
 * that fails for good drops display_, after which the terminal gets nothing until AttachTerminal
 * supplies another.
 */
#include "framework/local_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/cp437.h"

#include "framework/terminal_display.h"

namespace kx {
namespace {

// How long one write waits for a full terminal to take more bytes.
constexpr int kWriteWaitMs = 200;
// A watcher's notice: bright white on red.
constexpr uint8_t kNoticeAttr = 0x4F;

bool InScreen(int row, int col) {
  return row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenCols;
}

}  // namespace

LocalConsole::LocalConsole(int out_fd) : out_fd_(out_fd) {
  if (out_fd_ >= 0) display_ = std::make_unique<TerminalDisplay>();
}

LocalConsole::~LocalConsole() = default;

void LocalConsole::AttachTerminal(int out_fd) {
  out_fd_ = out_fd;
  entered_ = false;
  released_ = false;
  if (out_fd_ >= 0) display_ = std::make_unique<TerminalDisplay>();
  else display_.reset();
}

void LocalConsole::Write(std::string_view bytes) { screen_.Write(bytes); }

void LocalConsole::NewLine() { screen_.NewLine(); }

void LocalConsole::MoveCursor(int row, int col) { screen_.MoveCursor(row, col); }

void LocalConsole::SetColour(int fg, int bg) {
  // Foreground 30 on background 1 gives (1 << 4) | 14 = 0x1E, and since 30 is at least 16 the
  // blink bit makes it 0x9E.
  uint8_t attr = static_cast<uint8_t>(((bg & 7) << 4) | (fg & 15));
  if (fg >= 16) attr |= 0x80;
  screen_.SetAttr(attr);
}

void LocalConsole::SetWindow(int top, int bottom) { screen_.SetWindow(top, bottom); }

void LocalConsole::ClearWindow() { screen_.ClearWindow(); }

void LocalConsole::PutCell(int row, int col, uint8_t ch, uint8_t attr) {
  if (InScreen(row, col)) screen_.at(row, col) = Cell{ch, attr};
}

void LocalConsole::PutText(int row, int col, std::string_view text, uint8_t attr) {
  if (row < 1 || row > kScreenRows) return;
  for (char c : text) {
    if (col > kScreenCols) break;
    // Characters left of column 1 are skipped but still use up a column: "ABCD" at column -1 shows
    // C in column 1 and D in column 2.
    if (col >= 1) screen_.at(row, col) = Cell{static_cast<uint8_t>(c), attr};
    ++col;
  }
}

Cell LocalConsole::GetCell(int row, int col) const {
  if (!InScreen(row, col)) return Cell{};
  return screen_.at(row, col);
}

void LocalConsole::MarkBarsDrawn() {
  for (int col = 1; col <= kScreenCols; ++col) {
    bars_[col - 1] = screen_.at(24, col);
    bars_[kScreenCols + col - 1] = screen_.at(25, col);
  }
  bars_drawn_ = true;
}

bool LocalConsole::BarsWiped() const {
  if (!bars_drawn_) return false;
  for (int col = 1; col <= kScreenCols; ++col) {
    // Whole cells are compared, so a change of attribute alone counts as wiped.
    if (!(bars_[col - 1] == screen_.at(24, col)) || !(bars_[kScreenCols + col - 1] == screen_.at(25, col)))
      return true;
  }
  return false;
}

void LocalConsole::ShowCursor(bool on) { screen_.set_cursor_visible(on); }

void LocalConsole::SetTerminalEnabled(bool on) {
  if (on && !enabled_ && display_) display_->Invalidate();
  enabled_ = on;
}

void LocalConsole::SetMirror(ScreenMirror* mirror) {
  mirror_ = mirror;
  mirror_display_ = mirror ? std::make_unique<TerminalDisplay>() : nullptr;
}

void LocalConsole::Present() {
  // The mirror is served before the terminal check below, so a watcher gets frames even with no
  // terminal attached.
  if (mirror_ && mirror_->Watching() && enabled_ && !released_) {
    std::string bytes;
    if (mirror_->TakeRedraw()) {
      mirror_display_->Invalidate();
      bytes = TerminalDisplay::Enter();
    }
    const std::string notice = mirror_->Notice();
    if (notice.empty()) {
      bytes += mirror_display_->NewFrame(screen_);
    } else {
      // The notice goes on a copy, so screen_, the terminal and BarsWiped never see it. A short
      // notice is padded with blanks to column 80 and a longer one is cut there.
      Screen shown = screen_;
      for (int col = 1; col <= kScreenCols; ++col) {
        const size_t i = static_cast<size_t>(col - 1);
        shown.at(kScreenRows, col) = Cell{static_cast<uint8_t>(i < notice.size() ? notice[i] : ' '), kNoticeAttr};
      }
      bytes += mirror_display_->NewFrame(shown);
    }
    mirror_->Send(bytes);
  }
  if (!HasTerminal() || released_) return;
  if (!entered_) {
    display_->Invalidate();
    entered_ = true;
    Send(TerminalDisplay::Enter());
  }
  // Sending Enter above may have met a hard error and reset display_, so it is tested again.
  if (display_) Send(display_->NewFrame(screen_));
}

bool LocalConsole::HasTerminal() const { return display_ != nullptr && enabled_; }

void LocalConsole::Release() {
  if (!display_ || released_) return;
  released_ = true;
  if (entered_) Send(TerminalDisplay::Leave());
  entered_ = false;
}

void LocalConsole::ReleaseKeepingLastScreen() {
  // Taken before Release, which clears entered_ and sets released_.
  const bool shown = display_ && entered_ && !released_;
  Release();
  if (!shown) return;
  std::vector<std::string> rows;
  for (int r = 1; r <= kScreenRows; ++r) {
    std::string text;
    for (int col = 1; col <= kScreenCols; ++col) {
      uint8_t ch = screen_.at(r, col).ch;
      text += static_cast<char>(ch == 0 ? ' ' : ch);
    }
    // "Hi" followed by blanks is cut to length 1 + 1 = 2. For a blank row the search gives npos,
    // and npos + 1 wraps to 0, which empties the string.
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(Cp437ToUtf8(text));
  }
  size_t first = 0, last = rows.size();
  while (first < last && rows[first].empty()) ++first;
  while (last > first && rows[last - 1].empty()) --last;
  std::string out;
  for (size_t i = first; i < last; ++i) out += rows[i] + "\r\n";
  if (!out.empty()) Send(out);
}

void LocalConsole::Resume() {
  if (!display_) return;
  released_ = false;
  if (!enabled_) return;  // Enter is sent by the next Present once enabled again
  display_->Invalidate();
  entered_ = true;
  Send(TerminalDisplay::Enter());
}

void LocalConsole::Send(const std::string& bytes) {
  size_t done = 0;
  while (display_ && done < bytes.size()) {
    // A write may take only part of the bytes, so done marks where the next one begins. The wait
    // below applies to each stall and not to the whole frame.
    const ssize_t n = write(out_fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{out_fd_, POLLOUT, 0};
      const int r = poll(&p, 1, kWriteWaitMs);
      if (r > 0 && (p.revents & POLLOUT)) continue;
      if (r < 0 && errno == EINTR) continue;
      // The terminal is not draining: drop the rest and redraw whole next time.
      display_->Invalidate();
      return;
    }
    // A hard error: the terminal is gone.
    display_.reset();
    return;
  }
}

}  // namespace kx
