// The batch programs' console: a framed 80 x 25 screen drawn with ANSI when
// stdout is a terminal (title on row 1, rules on rows 4 and 21, progress lines
// scrolling in rows 5-20), or the same progress lines as plain text, one per
// line and in the same order, when stdout is a file or a pipe (a mail event's log).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error_copy.h"

namespace kx {

// Where console bytes go; an empty piece asks a buffering sink to write out
// what it holds.
using ConsoleSink = std::function<void(std::string_view)>;
// A sink writing to a descriptor (whole writes, EINTR retried, errors ignored).
// It gathers bytes and writes them once 16 KiB are waiting, 50 ms after its
// last write, on an empty piece, and when the last copy of it is destroyed.
ConsoleSink DescriptorSink(int fd);

// PC text colours for progress lines (foreground 0-15, +16 blinks; background 0-7).
struct ConsoleColour {
  int fg = 7, bg = 0;
};

// The SGR sequence for a PC colour pair: "\x1b[0;1;5;31;43m" for 28 on 6.
std::string AnsiColour(ConsoleColour c);

class BatchConsole {
 public:
  enum class Mode { kAnsi, kPlain };
  // kAnsi when fd is a terminal, else kPlain.
  static Mode ModeFor(int fd);

  BatchConsole(ConsoleSink sink, Mode mode);
  // Clears the screen and draws the frame with the title on row 1 (80
  // characters, colour 1 on 7); plain mode prints the title without its blanks.
  void Open(std::string_view title);
  // One progress line in a colour (plain mode: the text alone).
  void Line(std::string_view text, ConsoleColour colour = {});
  // Clears the scrolling area and starts again at its top (plain mode: nothing).
  void ClearArea();
  // The closing line in colour 28 on 6; the colour goes back to 7 on 0, the
  // scrolling area is released and the cursor left below the frame.
  void Done(std::string_view text = "DONE! No Errors Detected");
  // An error line in colour 12 on 0, copied to the error copy when there is one.
  void Problem(std::string_view text);
  // A closing error line in colour 12 on 0 (copied as Problem's), then as Done.
  void Fail(std::string_view text);
  // Where Problem and Fail copy their lines besides the screen (none by default).
  void SetErrorCopy(ErrorCopy copy) { errors_ = std::move(copy); }
  // Has the sink write out what it holds (before a wait or an outside program).
  void Flush();
  Mode mode() const { return mode_; }

 private:
  void Close();

  ConsoleSink sink_;
  Mode mode_;
  bool open_ = false;
  std::optional<ErrorCopy> errors_;
  std::string line_;  // reused for every line
};

}  // namespace kx
