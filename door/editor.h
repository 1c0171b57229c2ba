// The sysop editor: add, edit, list and delete fixed-form sightings as a plain
// text program on the sysop's terminal. No drop file, no caller, no colour codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kx {

// Where the editor's answers come from: one typed line at a time.
class EditorInput {
 public:
  virtual ~EditorInput() = default;
  // The next line without its line end; nullopt at end of input.
  virtual std::optional<std::string> ReadLine() = 0;
};

// Where the editor's screens go.
class EditorOutput {
 public:
  virtual ~EditorOutput() = default;
  // The foreground colour (0-15) of the text that follows.
  virtual void SetColour(int fg) = 0;
  // Clears the screen and homes the cursor.
  virtual void Clear() = 0;
  // Text at the cursor; "\n" ends a line. Bytes are CP437.
  virtual void Write(std::string_view text) = 0;
};

// Lines read from a descriptor (a terminal in cooked mode, a pipe or a file),
// waiting in poll(); a line ends at LF, CR or CR LF. UTF-8 input becomes CP437.
class FdEditorInput : public EditorInput {
 public:
  explicit FdEditorInput(int fd) : fd_(fd) {}
  std::optional<std::string> ReadLine() override;

 private:
  int fd_;
  std::string buffer_;
  bool eof_ = false;
  bool skip_lf_ = false;  // the last line ended with CR; a following LF belongs to it
};

// Text written to a descriptor as UTF-8. On a terminal, colours and clearing
// are ANSI sequences and lines end with CR LF; elsewhere the text is plain.
class FdEditorOutput : public EditorOutput {
 public:
  FdEditorOutput(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}
  void SetColour(int fg) override;
  void Clear() override;
  void Write(std::string_view text) override;

 private:
  void Send(std::string_view bytes);
  int fd_;
  bool terminal_;
};

// Runs the editor menu on the sighting file at `path` until the sysop quits;
// returns the program's exit code (0, or 1 after a file error it has reported).
int SysopEditor(EditorInput& in, EditorOutput& out, const std::string& path = "ufo.dat");

}  // namespace kx
