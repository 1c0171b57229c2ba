// Posting one message into a Hudson message base (the layout is in
// poster/hudson_format.h). Everything is checked before the first byte is
// written, so a rejected message leaves all five files as they were; a write
// that fails (a full disk) is undone, so a failed post leaves them as they were too;
// what a post stopped by a kill left past MSGINFO.BBS's counters is cut off by the next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// One message: the lines of an export file and what goes into its header.
struct HudsonPost {
  // The body, one entry per line, without line ends.
  std::vector<std::string> lines;
  // "FIXED" or "FREE".
  std::string subject;
  // Board number, 0 to 255.
  int board = 0;
  // When it was posted: "HH:MM" and "MM-DD-YY".
  std::string time;
  std::string date;
};

// Where a posted message went.
struct HudsonPlacement {
  int number = 0;           // its message number (the new highest)
  uint32_t firstText = 0;   // its first MSGTXT.BBS record, counting from 0
  int textRecords = 0;      // how many text records it has (lines + 1)
  uint32_t record = 0;      // its record in MSGHDR, MSGTOIDX and MSGIDX, counting from 1
};

// The outcome of PostHudsonMessage: ok, or why nothing was written (or, for a
// failure of the disk itself, what could not be written).
struct HudsonPostResult {
  bool ok = false;
  std::string error;
  HudsonPlacement placement;
};

// Appends the message to the base in dir (found without regard to case; the
// files are created when missing). Rejects, before touching any file, a board
// outside 0-255, a line longer than 253 characters once its leading blanks are
// gone, a missing directory, and a base whose counters or first text record
// would overflow their fields.
HudsonPostResult PostHudsonMessage(std::string_view dir, const HudsonPost& post);

// Why the lines cannot go into a message (a line longer than 253 characters
// once its leading blanks are gone), or empty when they can.
std::string HudsonLinesError(const std::vector<std::string>& lines);

// The 256-byte MSGTXT.BBS record holding text (at most 255 characters).
std::string HudsonTextRecord(std::string_view text);

// The text one export line becomes: leading blanks removed, CR LF added.
std::string HudsonLineText(std::string_view line);

// The last text of every message: CR LF, the tear line, CR LF.
std::string HudsonTearText();

// Records of rec_size bytes in a file of size bytes, rounded to the nearest
// whole number (a half to the even one): where a file that is not a whole
// number of records gets its next record.
uint64_t RoundedRecords(uint64_t size, uint64_t rec_size);

}  // namespace kx
