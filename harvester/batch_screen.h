// The batch program's screen: an 80 x 25 text screen addressed by row and
// column in PC colours, shown with ANSI sequences when stdout is a terminal and
// as plain lines (one per text put on the screen) when it is a file or a pipe.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error_copy.h"

namespace kx {

// One piece of coloured text.
struct ScreenText {
  int fg = 7;  // PC colour 0-15
  int bg = 0;  // PC colour 0-7
  std::string_view text;  // CP437 bytes; control bytes are shown as their glyphs
};

// Where the batch programs write their progress.
class BatchScreen {
 public:
  virtual ~BatchScreen() = default;
  // Blanks the whole screen.
  virtual void Clear() = 0;
  // The three-row block banner with the title at row 2, column 15 (1 on 7).
  virtual void Banner(std::string_view title) = 0;
  // Keeps scrolling output inside rows top..bottom.
  virtual void Window(int top, int bottom) = 0;
  // Blanks one row in the colour's background.
  virtual void BlankRow(int row, int bg = 0) = 0;
  // The pieces one after another from row, column (1-based).
  virtual void Put(int row, int col, std::initializer_list<ScreenText> pieces) = 0;
  // Writes out what is buffered.
  virtual void Flush() = 0;

  // An error line: put as Put puts it, and its text copied to the error copy
  // when there is one.
  void Problem(int row, int col, ScreenText text) {
    Put(row, col, {text});
    if (errors_) errors_->Write(text.text);
  }
  // Where Problem copies its lines besides the screen (none by default).
  void SetErrorCopy(ErrorCopy copy) { errors_ = std::move(copy); }

 private:
  std::optional<ErrorCopy> errors_;
};

// A screen drawn with ANSI sequences (text as UTF-8) on `out`.
std::unique_ptr<BatchScreen> MakeAnsiScreen(FILE* out);
// A screen that writes each Put as one plain line (UTF-8) on `out`.
std::unique_ptr<BatchScreen> MakePlainScreen(FILE* out);
// The ANSI screen when `out` is a terminal, else the plain one.
std::unique_ptr<BatchScreen> MakeBatchScreen(FILE* out);

}  // namespace kx
