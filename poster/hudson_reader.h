// Reading a Hudson message base back (the layout is in poster/hudson_format.h):
// for tests, and for anything that needs to see what the poster wrote. Every
// field is read through bounds checks; a damaged base never makes it read
// outside the bytes it holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// A length-prefixed string field as stored.
struct HudsonString {
  uint8_t length = 0;  // the length byte
  std::string chars;   // every character of the field, padding included

  // The characters the length byte covers (never more than the field holds).
  std::string Text() const { return chars.substr(0, length); }
};

// MSGINFO.BBS.
struct HudsonInfo {
  int16_t lowest = 0;
  int16_t highest = 0;
  int16_t active = 0;
  std::array<int16_t, 200> boardActive{};  // boardActive[b - 1] for board b
};

// One MSGHDR.BBS record.
struct HudsonHeader {
  int16_t number = 0, prevReply = 0, nextReply = 0, timesRead = 0;
  uint16_t firstText = 0;
  int16_t textRecords = 0;
  int16_t destNet = 0, destNode = 0, origNet = 0, origNode = 0;
  uint8_t destZone = 0, origZone = 0;
  int16_t cost = 0;
  uint8_t msgAttr = 0, netAttr = 0, board = 0;
  HudsonString time, date, to, from, subject;
};

// One MSGIDX.BBS record.
struct HudsonIndexEntry {
  int16_t number = 0;
  uint8_t board = 0;
};

// The whole base. Only whole records are taken; a file's trailing part record
// is ignored. A missing file other than MSGINFO.BBS reads as empty.
struct HudsonBase {
  HudsonInfo info;
  std::vector<HudsonHeader> headers;       // record r is headers[r - 1]
  std::vector<HudsonString> toIndex;       // same numbering
  std::vector<HudsonIndexEntry> index;     // same numbering
  std::vector<HudsonString> textRecords;   // counting from 0
};

// Reads the base in dir (found without regard to case); nullopt, with *error
// set when given, when MSGINFO.BBS is missing or a file cannot be read.
std::optional<HudsonBase> ReadHudsonBase(std::string_view dir, std::string* error = nullptr);

// Decodes one MSGHDR.BBS record; fields beyond the bytes given read as zero.
HudsonHeader DecodeHudsonHeader(std::string_view rec);

// The text records of a message, each cut to its length byte, joined; nullopt
// when its records lie outside the text file.
std::optional<std::string> HudsonMessageText(const HudsonBase& base, const HudsonHeader& h);

// A message's text split back into the lines it was posted from: each text
// record one line, its CR LF removed; the tear record is left out.
std::optional<std::vector<std::string>> HudsonMessageLines(const HudsonBase& base, const HudsonHeader& h);

}  // namespace kx
