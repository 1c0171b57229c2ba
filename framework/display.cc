#include "framework/display.h"

#include <algorithm>

#include "common/cp437.h"
#include "common/text.h"
#include "framework/cursor_report.h"
#include "framework/input.h"
#include "framework/status_line.h"

namespace kx {
namespace {

constexpr const char* kForeground[16] = {
    "[0;30;", "[0;34;", "[0;32;", "[0;36;", "[0;31;", "[0;35;", "[0;33;", "[0;37;",
    "[1;30;", "[1;34;", "[1;32;", "[1;36;", "[1;31;", "[1;35;", "[1;33;", "[1;37;"};
constexpr const char* kBackground[8] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};

// Colour of a code character's span; -1 for a byte that is no code.
int SpanColour(char c) {
  // These are all bright colours, 9 to 15, so the 8 that a '*' prefix takes off in BuildCopies
  // leaves 1 to 7, still a valid foreground.
  switch (c) {
    case '@': return 11;
    case '^': return 12;
    case '|': return 13;
    case '{': return 14;
    case '}': return 15;
    case '~': return 9;
    case '`': return 10;
    default: return -1;
  }
}

bool IsPrefix(char c) { return c == '*' || c == '%'; }

// The pair of fg/bg, with blink set as the door does it: the digit after "["
// becomes 5, and for bright colours a second pair in front keeps bold set first.
std::string PairWithBlink(const std::string& pair, int fg, bool blink) {
  if (!blink) return pair;
  std::string out = (fg > 7) ? pair + pair : pair;
  // A pair is ten bytes, ESC, "[" and then the digit at index 2. In the doubled form the second
  // pair's digit is therefore at 10 + 2 = 12. Table entries of another length would break this.
  out[fg > 7 ? 12 : 2] = '5';
  return out;
}

}  // namespace

std::string AnsiPair(int fg, int bg) {
  std::string out = "\x1b";
  out += (fg >= 0 && fg <= 15) ? kForeground[fg] : "[1;37;";
  out += (bg >= 0 && bg <= 7) ? kBackground[bg] : "40m";
  return out;
}

std::string AnsiColour(const Session& s, int fg, int bg) {
  if (s.caller.colorGraphics != -1) return AnsiPair(15, 0);
  return AnsiPair(fg, bg);
}

std::string StripCodes(std::string_view plain) {
  // Two whole-text scans find the first prefix faster than a set search per byte.
  const size_t start = std::min(plain.find('*'), plain.find('%'));
  if (start == std::string_view::npos) return std::string(plain);
  std::string out(plain.substr(0, start));
  out.reserve(plain.size());
  for (size_t i = start; i < plain.size();) {
    // The three-byte group must be tried before the two-byte one: "%*@x" becomes "x", where the
    // shorter test alone would leave "%x". Two equal prefixes are no group, so "**@" keeps its
    // first star. Code characters without a prefix stay, because only BuildCopies knows whether
    // they pair up.
    if (i + 2 < plain.size() && IsPrefix(plain[i]) && IsPrefix(plain[i + 1]) && plain[i] != plain[i + 1] &&
        SpanColour(plain[i + 2]) >= 0) {
      i += 3;
    } else if (i + 1 < plain.size() && IsPrefix(plain[i]) && SpanColour(plain[i + 1]) >= 0) {
      i += 2;
    } else {
      out += plain[i++];
    }
  }
  return out;
}

namespace {

// Both copies at once, as DisplayText builds them.
struct Copies {
  std::string coloured;
  std::string plain;
};

Copies BuildCopies(const Session* s, std::string_view text, int fg, int bg, bool blink, bool codes) {
  // ColouredCopy passes no session, and then the colour flag plays no part.
  auto pair = [&](int f, int b) { return s ? AnsiColour(*s, f, b) : AnsiPair(f, b); };
  Copies c;
  c.coloured.reserve(text.size() + 48);  // room for DisplayText's cursor move and reset
  c.coloured.append(PairWithBlink(pair(fg, bg), fg, blink));
  const size_t text_at = c.coloured.size();
  c.coloured.append(text);
  c.plain = codes ? StripCodes(text) : std::string(text);
  if (!codes) return c;
  std::string& col = c.coloured;
  // The pair in front holds no code character, so the search starts at the text.
  for (size_t p = text_at; p < col.size(); ++p) {
    int span = SpanColour(col[p]);
    if (span < 0) continue;
    // A code character opens a span only if the same character comes again later; otherwise it
    // stays in the text as it is.
    size_t q = col.find(col[p], p + 1);
    if (q == std::string::npos) continue;
    char code = col[p];
    int colour = span;
    bool span_blink = false;
    size_t prefix = 0;
    if (p >= 2 && ((col[p - 2] == '%' && col[p - 1] == '*') || (col[p - 2] == '*' && col[p - 1] == '%'))) {
      colour -= 8;
      span_blink = true;
      prefix = 2;
    } else if (p >= 1 && col[p - 1] == '*') {
      colour -= 8;
      prefix = 1;
    } else if (p >= 1 && col[p - 1] == '%') {
      span_blink = true;
      prefix = 1;
    }
    // Cutting at p - prefix drops the prefixes along with both code characters. The loop then goes
    // on inside the inserted sequences, which hold no code characters, and so still reaches codes
    // nested in the span.
    std::string rebuilt = col.substr(0, p - prefix);
    rebuilt += "\x1b[0m";
    rebuilt += PairWithBlink(pair(colour, bg), colour, span_blink);
    rebuilt += col.substr(p + 1, q - p - 1);
    rebuilt += "\x1b[0m";
    rebuilt += PairWithBlink(pair(fg, bg), fg, blink);
    rebuilt += col.substr(q + 1);
    col = std::move(rebuilt);
    // At most two characters are left to erase. "a^b^c" still has both, but "*{x{y" is already
    // "x{y" after StripCodes, so the second search finds nothing and stops.
    for (int n = 0; n < 2; ++n) {
      size_t at = c.plain.find(code);
      if (at == std::string::npos) break;
      c.plain.erase(at, 1);
    }
  }
  return c;
}

}  // namespace

std::string ColouredCopy(std::string_view text, int fg, int bg, bool blink, bool codes) {
  return BuildCopies(nullptr, text, fg, bg, blink, codes).coloured;
}

std::string PlainCopy(std::string_view text) { return BuildCopies(nullptr, text, 7, 0, false, true).plain; }

namespace {

// Follows a plain caller's cursor through the bytes it is sent (an escape
// sequence, such as the ANSI probe, moves nothing).
void TrackPlainCursor(Session& s, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      for (i += 2; i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E); ++i) {
      }
      continue;
    }
    switch (c) {
      case '\f': s.plainRow = s.plainCol = 1; break;
      case '\n': s.plainRow = static_cast<int16_t>(std::min(s.plainRow + 1, 23)); break;
      case '\r': s.plainCol = 1; break;
      case '\b': s.plainCol = static_cast<int16_t>(std::max(s.plainCol - 1, 1)); break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
          s.plainCol = static_cast<int16_t>(std::min(s.plainCol + 1, 80));
    }
  }
}

// What takes a plain caller's cursor from where it is to (row, col): line ends to
// a later row, spaces to a later column; going back up or left starts a new line.
std::string PlainMove(const Session& s, int row, int col) {
  std::string out;
  if (row > s.plainRow) {
    for (int r = s.plainRow; r < row; ++r) out += "\r\n";
    out.append(static_cast<size_t>(col - 1), ' ');
  } else if (row == s.plainRow && col >= s.plainCol) {
    out.append(static_cast<size_t>(col - s.plainCol), ' ');
  } else {
    out = "\r\n";
    out.append(static_cast<size_t>(col - 1), ' ');
  }
  return out;
}

}  // namespace

void SendToCaller(Session& s, std::string_view bytes) {
  if (s.caller.localMode == 1 || !s.line || !s.portOpen) return;
  if (s.caller.ansiTerminal != -1) TrackPlainCursor(s, bytes);
  if (s.callerUtf8) {
    s.line->SendText(Cp437StreamToUtf8(bytes));
  } else {
    s.line->SendText(bytes);
  }
  if (s.carrierArmed && s.line->CarrierLost()) HandleCarrierLoss(s);
}

void FlushCaller(Session& s) {
  if (s.line && s.portOpen) s.line->Flush();
}

void DisplayText(Session& s, std::string_view text, int fg, int bg, int blink, int bell, int row,
                 int col, int newline, int centre, int caseMode, int colourCodes) {
  ConsoleState& con = s.con;
  if (row != 0) con.cursorRow = static_cast<int16_t>(std::clamp(row, -32768, 32767));
  if (col != 0) con.cursorCol = static_cast<int16_t>(std::clamp(col, -32768, 32767));
  std::string cased;
  if (caseMode == 1 || caseMode == -1) {
    cased = caseMode == 1 ? Upper(text) : Lower(text);
    text = cased;
  }
  Copies c = BuildCopies(&s, text, fg, bg, blink != 0, colourCodes != 0);
  con.cursorRow = static_cast<int16_t>(std::clamp<int>(con.cursorRow, 1, 23));
  con.cursorCol = static_cast<int16_t>(std::clamp<int>(con.cursorCol, 1, 80));
  if (centre == 1 && c.plain.size() <= 80) {
    int diff = 80 - static_cast<int>(c.plain.size());
    con.cursorCol = static_cast<int16_t>(diff > 1 ? diff / 2 : 1);
  }
  std::string composed;
  if (s.caller.ansiTerminal == -1) {
    composed = s.caller.colorGraphics == -1 ? std::move(c.coloured) : c.plain;
    composed.insert(0, "\x1b[" + std::to_string(con.cursorRow) + ";" + std::to_string(con.cursorCol) + "f");
    composed += "\x1b[0m";
  } else {
    composed = c.plain;
  }
  if (s.caller.screenOn == -1 && s.local) {
    s.local->MoveCursor(con.cursorRow, con.cursorCol);
    s.local->Write(composed);
  }
  if (s.caller.localMode != 1) {
    // A plain terminal cannot be told where text goes: it is walked there.
    // (A move without text waits for the next text.)
    const bool walked = s.caller.ansiTerminal != -1 && !c.plain.empty();
    if (walked) composed.insert(0, PlainMove(s, con.cursorRow, con.cursorCol));
    if (bell != 0) composed += '\a';
    SendToCaller(s, composed);
    // A new line started for a place further up stands for that row.
    if (walked) s.plainRow = con.cursorRow;
  }
  con.cursorCol = static_cast<int16_t>(std::min<size_t>(con.cursorCol + c.plain.size(), 80));
  if (newline != 0) NewLines(s, 1);
  if (s.local) s.local->SetColour(15, 0);
}

void ShowLine(Session& s, std::string_view text, int fg) {
  DisplayText(s, text, fg, 0, 0, 0, 0, 0, 1, 0, 0, 1);
}

void NewLines(Session& s, int count) {
  if (count < 1) return;
  for (int i = 0; i < count; ++i) {
    if (s.caller.localMode != 1) SendToCaller(s, "\r\n");
    if (s.caller.screenOn == -1 && s.local) s.local->NewLine();
    ++s.con.cursorRow;
    if (s.con.cursorRow > 23) {
      // The second line end keeps an ANSI caller's next text (placed on row 23)
      // off the line just ended; a plain caller's lines simply follow each other.
      if (s.caller.localMode != 1 && s.caller.ansiTerminal == -1 && s.con.inputText != "\r")
        SendToCaller(s, "\r\n");
      s.con.cursorRow = 23;
    }
  }
  s.con.cursorCol = 1;
}

void ClearScreen(Session& s, int bg) {
  s.con.cursorRow = 1;
  s.con.cursorCol = 1;
  if (bg >= 8 && bg <= 15) bg -= 8;
  else if (bg >= 16 && bg <= 23) bg -= 16;
  else if (bg >= 24 && bg <= 31) bg -= 24;
  else if (bg >= 32 || bg < 0) bg = 0;
  // ESC[H: today's terminals clear without moving the cursor.
  std::string clear = AnsiColour(s, 15, bg) + "\x1b[2J\x1b[H";
  bool ansi = s.caller.ansiTerminal == -1;
  if (s.caller.localMode != 1) SendToCaller(s, ansi ? clear : std::string(1, '\f'));
  if (s.caller.screenOn == -1 && s.local) {
    s.local->MoveCursor(1, 1);
    if (ansi) {
      s.local->Write(clear);
    } else {
      s.local->ClearWindow();
    }
    ShowStatusLine(s);
  }
}

void DetectAnsi(Session& s) {
  if (s.caller.localMode == 1) {
    s.caller.ansiTerminal = -1;
    return;
  }
  // Each probe is answered with a cursor report ESC [ row ; col R. Once one has
  // been seen, the reports still on their way (a slow link may answer the first
  // probe during the second) are taken too, so none is left to read as typing.
  int probes = 0, reports = 0;
  bool answered = false;
  CursorReportReader reader;
  auto drain = [&] {
    while (s.line->CharWaiting()) {
      int c = s.line->ReadChar();
      if (c == '[') answered = true;
      if (c == 'R' && answered) ++reports;
      if (int col = reader.Take(c); col > 0) s.ansiReportCol = col;
    }
  };
  auto wait_until = [&](int64_t end, const auto& done) {
    for (;;) {
      drain();
      int64_t left = end - s.clock->MonotonicMs();
      if (done() || left <= 0 || s.line->CarrierLost()) return;
      if (s.local) s.local->Present();
      s.waiter->Wait(static_cast<int>(left), kWaitLine);
    }
  };
  for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
    s.line->PurgeInput();
    SendToCaller(s, "\x1b[6n");
    ++probes;
    wait_until(s.clock->MonotonicMs() + 2000, [&] { return answered; });
    if (s.carrierArmed && s.line->CarrierLost()) HandleCarrierLoss(s);
  }
  if (!answered) return;
  wait_until(s.clock->MonotonicMs() + 1000, [&] { return reports >= probes; });
  s.line->PurgeInput();
  s.caller.ansiTerminal = -1;
}

}  // namespace kx
