#include "framework/display_files.h"

#include "common/files.h"
#include "common/text.h"
#include "framework/display.h"
#include "framework/input.h"
#include "framework/status_line.h"

namespace kx {
namespace {

constexpr size_t kBlock = 256;
// Display files larger than this are not what a sysop means to send.
constexpr size_t kMaxDisplayFile = 8u << 20;

bool LocalScreen(const Session& s) { return s.caller.screenOn == -1 && s.local; }
bool Remote(const Session& s) { return s.caller.localMode != 1; }

// "File not found!" for a missing display file; true when the file is missing.
bool Missing(Session& s, const std::string& name, std::optional<std::string>& bytes) {
  bytes = ReadFileBytes(Trim(name), kMaxDisplayFile);
  if (bytes) return false;
  NewLines(s, 1);
  DisplayText(s, "File not found!", 12, 0, 0, 1, 0, 0, 1, 1, 0, 1);
  Pause(s, 2000);
  return true;
}

constexpr std::string_view kClear = "\x1b[2J";
constexpr std::string_view kHome = "\x1b[H";

// The bytes data[pos, pos + len) as the caller gets them: each clear that ends
// among them is followed by a home (today's terminals clear without moving the
// cursor). Looking back into data finds a clear split across two blocks.
std::string HomedAfterClears(std::string_view data, size_t pos, size_t len) {
  std::string out;
  out.reserve(len);
  for (size_t i = pos; i < pos + len && i < data.size(); ++i) {
    out += data[i];
    if (data[i] == 'J' && i + 1 >= kClear.size() && data.compare(i + 1 - kClear.size(), kClear.size(), kClear) == 0)
      out += kHome;
  }
  return out;
}

// Only sequences without a number match: ESC [ A does, ESC [ 5 A does not. Upper lets a lower-case
// final letter match as well.
bool IsScreenFile(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    std::string up = Upper(line);
    for (const char* seq : {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[S"})
      if (up.find(seq) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void ShowFile(Session& s, const std::string& name, int pauseAfter, int nonstop) {
  std::optional<std::string> bytes;
  if (Missing(s, name, bytes)) return;
  if (s.local) s.local->SetWindow(1, 25);
  const std::string& data = *bytes;
  for (size_t pos = 0; pos < data.size(); pos += kBlock) {
    if (Remote(s) && s.line && s.portOpen) {
      // Q, X or a blank stops the file; any other key waits for the next prompt.
      int c = s.line->ReadChar();
      if (c == 'Q' || c == 'q' || c == 'X' || c == 'x' || c == ' ') break;
      if (c != 0) s.typeAhead += static_cast<char>(c);
    }
    if (s.keyboard && s.keyboard->KeyWaiting()) {
      s.keyboard->ReadKey();
      break;
    }
    std::string_view block = std::string_view(data).substr(pos, kBlock);
    if (LocalScreen(s)) s.local->Write(block);
    if (Remote(s)) SendToCaller(s, HomedAfterClears(data, pos, block.size()));
  }
  if (s.local) s.local->SetWindow(1, 23);
  RepaintBarsIfWiped(s);
}

void ShowPagedFile(Session& s, const std::string& name, int pauseAfter, int mode) {
  DisplayText(s, "", 15, 0, 0, 0, 1, 1, 0, 0, 0, 0);
  std::optional<std::string> bytes;
  if (Missing(s, name, bytes)) return;
  std::vector<std::string> lines = SplitLines(*bytes);
  if (IsScreenFile(lines)) {
    std::string joined;
    for (const auto& line : lines) joined += line;
    if (LocalScreen(s)) {
      s.local->Write(joined);
      s.local->NewLine();
    }
    if (Remote(s)) SendToCaller(s, HomedAfterClears(joined, 0, joined.size()) + std::string(1, '\0'));
    s.con.cursorRow = static_cast<int16_t>(std::min<size_t>(lines.size(), 23));
    RepaintBarsIfWiped(s);
    return;
  }
  int count = 0;
  for (const auto& line : lines) {
    if (LocalScreen(s)) {
      s.local->SetColour(15, 0);
      s.local->Write(line);
      s.local->NewLine();
    }
    if (Remote(s)) SendToCaller(s, HomedAfterClears(line, 0, line.size()) + std::string("\0\r\n", 3));
    if (s.con.cursorRow < 23) ++s.con.cursorRow;
    s.con.cursorCol = 1;
    if (++count == 21) {
      RepaintBarsIfWiped(s);
      PressEnterOrExit(s);
      if (EqualsNoCase(s.con.inputText, "E")) return;
      ClearScreen(s, 0);
      count = 0;
    }
  }
  RepaintBarsIfWiped(s);
}

}  // namespace kx
