/*
 * Turns progress messages into console bytes and hands them to a sink function, as escape
 * sequences for a framed screen or as bare lines of text, depending on the mode. The descriptor
 * sink gathers the pieces in a buffer, and an empty piece tells it to write. A run opens the
 * screen, prints lines and ends with a closing line that also releases the scrolling area.
 */
#include "interbbs/batch_console.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

namespace kx {
namespace {

constexpr int kWidth = 80;
constexpr const char* kEsc = "\x1b[";
// PC colour number (0-7) to the ANSI colour digit.
constexpr char kAnsiDigit[] = {'0', '4', '2', '6', '1', '5', '3', '7'};

std::string At(int row, int col) { return std::string(kEsc) + std::to_string(row) + ";" + std::to_string(col) + "H"; }

std::string Fit(std::string_view text) {
  std::string s(text.substr(0, kWidth));
  s.resize(kWidth, ' ');
  return s;
}

std::string Trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return std::string();
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// The descriptor sink's buffer: one write for many progress lines.
class BufferedOutput {
 public:
  explicit BufferedOutput(int fd) : fd_(fd) {}
  ~BufferedOutput() { Write(); }
  // The first counted piece and each sixteenth after it look at the clock; an empty piece or a
  // full buffer does not wait for that turn. Bytes held when output pauses stay here until another
  // piece comes or the buffer is destroyed.
  void Take(std::string_view bytes) {
    held_.append(bytes);
    // The clock is read every few pieces only: progress lines come in bursts.
    if (bytes.empty() || held_.size() >= kHoldBytes || ++pieces_ % 16 == 1) {
      auto now = std::chrono::steady_clock::now();
      if (bytes.empty() || held_.size() >= kHoldBytes || now - last_ >= kHoldTime) {
        Write();
        last_ = now;
      }
    }
  }

 private:
  static constexpr size_t kHoldBytes = 16 << 10;
  static constexpr std::chrono::milliseconds kHoldTime{50};

  // One write may take only part of the bytes, so the loop goes on with the rest. The view points
  // into held_, which must stay unchanged until the loop ends; after an error other than EINTR the
  // remainder is dropped.
  void Write() {
    std::string_view bytes = held_;
    while (!bytes.empty()) {
      ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    held_.clear();
  }

  int fd_;
  std::string held_;
  std::chrono::steady_clock::time_point last_{};
  unsigned pieces_ = 0;
};

}  // namespace

ConsoleSink DescriptorSink(int fd) {
  // Copies of the sink share this one buffer, so their bytes stay in order. The descriptor is not
  // closed here and must stay open until the last copy is gone.
  auto out = std::make_shared<BufferedOutput>(fd);
  return [out](std::string_view bytes) { out->Take(bytes); };
}

std::string AnsiColour(ConsoleColour c) {
  // The leading 0 clears bold and blink left by an earlier colour. Foreground 28 is 16 + 8 + 4:
  // blink, bold and colour 4, whose ANSI digit is 1.
  std::string s = std::string(kEsc) + "0;";
  if (c.fg & 8) s += "1;";
  if (c.fg & 16) s += "5;";
  s += '3';
  s += kAnsiDigit[c.fg & 7];
  s += ";4";
  s += kAnsiDigit[c.bg & 7];
  s += 'm';
  return s;
}

BatchConsole::Mode BatchConsole::ModeFor(int fd) { return isatty(fd) ? Mode::kAnsi : Mode::kPlain; }

BatchConsole::BatchConsole(ConsoleSink sink, Mode mode) : sink_(std::move(sink)), mode_(mode) {}

void BatchConsole::Open(std::string_view title) {
  open_ = true;
  if (mode_ == Mode::kPlain) {
    sink_(Trimmed(title) + "\n");
    return;
  }
  std::string s = AnsiColour({7, 0}) + std::string(kEsc) + "2J";
  s += At(1, 1) + AnsiColour({1, 7}) + Fit(title);
  std::string rule(kWidth, '-');
  s += At(4, 1) + AnsiColour({15, 7}) + rule;
  s += At(21, 1) + rule;
  s += At(22, 1) + AnsiColour({7, 7}) + std::string(kWidth, ' ');
  s += At(23, 1) + std::string(kWidth, ' ');
  // Setting the scrolling region moves the cursor to the corner of the screen, so the move to row
  // 5 must follow it.
  s += AnsiColour({7, 0}) + std::string(kEsc) + "5;20r" + At(5, 1);
  sink_(s);
}

void BatchConsole::Line(std::string_view text, ConsoleColour colour) {
  line_.clear();
  if (mode_ == Mode::kPlain) {
    line_.append(text);
    line_ += '\n';
  } else {
    line_ = AnsiColour(colour);
    line_.append(text);
    line_ += AnsiColour({7, 0});
    line_ += "\r\n";
  }
  sink_(line_);
}

void BatchConsole::ClearArea() {
  if (mode_ == Mode::kPlain) return;
  std::string s = AnsiColour({7, 0});
  for (int row = 5; row <= 20; ++row) s += At(row, 1) + std::string(kEsc) + "2K";
  s += At(5, 1);
  sink_(s);
}

void BatchConsole::Done(std::string_view text) {
  Line(text, {28, 6});
  Close();
}

void BatchConsole::Problem(std::string_view text) {
  Line(text, {12, 0});
  if (errors_) errors_->Write(text);
}

void BatchConsole::Fail(std::string_view text) {
  Problem(text);
  Close();
}

void BatchConsole::Flush() { sink_(std::string_view()); }

// open_ makes a second call skip the release of the region; the flush happens even when Open was
// never called.
void BatchConsole::Close() {
  if (open_) {
    open_ = false;
    if (mode_ == Mode::kAnsi) sink_(AnsiColour({7, 0}) + std::string(kEsc) + "r" + At(24, 1));
  }
  Flush();
}

}  // namespace kx
