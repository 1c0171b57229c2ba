// The poster's progress screen: a framed banner and coloured lines in rows 5
// to 20 when its output is a terminal, plain lines when it goes to a file or a
// pipe (a mail event's log).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kx {

// Where the run reports its progress.
class PosterConsole {
 public:
  virtual ~PosterConsole() = default;
  // Clears the screen and shows the banner with its title; later lines go below it.
  virtual void Banner(std::string_view title) = 0;
  // One line of text in a PC foreground colour (0-15) on black.
  virtual void Line(int colour, std::string_view text) = 0;
  // Clears screen row `row` and goes to its start; the next line is shown there.
  virtual void BlankRow(int row) = 0;
  // Waits up to ms milliseconds or until a key is pressed.
  virtual void Pause(int ms) = 0;
  // Leaves the screen as the shell expects it.
  virtual void End() = 0;
};

// The ANSI console: out receives UTF-8 bytes with escape sequences; Pause waits
// for a key on key_fd (-1: never waits).
std::unique_ptr<PosterConsole> MakeAnsiConsole(std::function<void(std::string_view)> out, int key_fd);

// The plain console: one line of text per Line(), the banner as its title line;
// rows and pauses mean nothing.
std::unique_ptr<PosterConsole> MakePlainConsole(std::function<void(std::string_view)> out);

// The console for this process: ANSI on stdout when stdout is a terminal
// (waiting for keys on stdin when that is a terminal too), plain otherwise.
std::unique_ptr<PosterConsole> MakeStdoutConsole();

}  // namespace kx
