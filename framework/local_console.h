// The sysop's local console: an in-memory 80x25 PC text screen fed with the
// same bytes (CP437 text and ANSI sequences) the caller gets, optionally shown
// on the sysop's terminal through a diffing display.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/screen.h"

namespace kx {

class TerminalDisplay;

// A second viewer of the local screen (a sysop watching over the console socket).
class ScreenMirror {
 public:
  virtual ~ScreenMirror() = default;
  // True while someone watches.
  virtual bool Watching() const = 0;
  // True once when the next frame must be drawn whole.
  virtual bool TakeRedraw() = 0;
  // Takes frame bytes without ever blocking the door.
  virtual void Send(std::string_view bytes) = 0;
  // A line shown to the watcher alone over row 25 of the screen; empty for none.
  virtual std::string Notice() const { return {}; }
};

// The local screen and the framework's operations on it. Rows and columns count from 1.
class LocalConsole {
 public:
  // A console whose frames go to the terminal on out_fd; -1 means no terminal.
  explicit LocalConsole(int out_fd = -1);
  ~LocalConsole();

  // Writes bytes at the cursor through the ANSI interpreter, in the current colour.
  void Write(std::string_view bytes);
  // Ends the line: column 1 of the next row, scrolling the text window at its bottom.
  void NewLine();
  // Moves the cursor (clamped to the screen).
  void MoveCursor(int row, int col);
  // The colour plain writes use: foreground 0..15 (16 and up blink), background 0..7.
  void SetColour(int fg, int bg);
  // Rows top..bottom become the text window that writes scroll in.
  void SetWindow(int top, int bottom);
  // Clears the text window in the current colour and homes the cursor to its top.
  void ClearWindow();
  // Stores a cell directly, without moving the cursor or interpreting anything.
  void PutCell(int row, int col, uint8_t ch, uint8_t attr);
  // Writes text as cells of one attribute from (row, col), clipped at column 80.
  void PutText(int row, int col, std::string_view text, uint8_t attr);
  // The cell at (row, col).
  Cell GetCell(int row, int col) const;
  // Remembers rows 24-25 as the framework has just drawn them (its bars).
  void MarkBarsDrawn();
  // True when something else (a display file, a clear) has changed rows 24-25
  // since the last MarkBarsDrawn; false before the bars were ever drawn.
  bool BarsWiped() const;
  // Shows or hides the cursor.
  void ShowCursor(bool on);
  // When off, nothing reaches the terminal (the screen itself is still kept).
  void SetTerminalEnabled(bool on);

  // From now on frames go to the terminal on out_fd (-1: none). The whole screen
  // is drawn at the next Present.
  void AttachTerminal(int out_fd);

  // From now on every Present also draws the screen for `mirror` (null: none),
  // whether or not there is a terminal. The mirror must outlive its use here.
  void SetMirror(ScreenMirror* mirror);

  // Sends what changed since the last call to the terminal, if there is one, and
  // to the mirror while it watches. Nothing goes out between Release and Resume
  // or while the terminal is disabled.
  void Present();
  // True when frames reach a terminal.
  bool HasTerminal() const;
  // Leaves the terminal as it was found (cursor shown, main screen back).
  void Release();
  // The door's last Release: also prints the screen's text (rows from the first
  // to the last one not blank) on the main screen, so the sysop can still read
  // the last thing shown (the carrier-lost text, the error banner).
  void ReleaseKeepingLastScreen();
  // Takes the terminal again after Release, redrawing it whole.
  void Resume();

  const Screen& screen() const { return screen_; }

 private:
  Screen screen_;
  std::unique_ptr<TerminalDisplay> display_;
  ScreenMirror* mirror_ = nullptr;
  std::unique_ptr<TerminalDisplay> mirror_display_;
  bool enabled_ = true;
  int out_fd_ = -1;
  bool entered_ = false;   // the terminal shows our alternate screen
  bool released_ = false;  // given back by Release until Resume
  bool bars_drawn_ = false;
  std::array<Cell, 2 * kScreenCols> bars_{};  // rows 24-25 as last drawn by MarkBarsDrawn

  // Writes every byte to out_fd_; gives the terminal up when it fails for good.
  void Send(const std::string& bytes);
};

}  // namespace kx
