// Posting one message into an echomail area of stored messages (the layout
// is in poster/msg_format.h), as the tosser exports it: Local, not Sent. The
// file appears whole or not at all: it is written without a name (or, where
// the file system cannot, under one the tosser does not scan) and then
// linked to its number, which is never taken twice.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// One message: the lines of one exported record and what goes into its header.
struct MsgPost {
  // The body, one entry per line, without line ends.
  std::vector<std::string> lines;
  // "FIXED" or "FREE".
  std::string subject;
  // The board's zone, net and node, or all 0 when unknown (then no MSGID).
  int zone = 0, net = 0, node = 0;
  // When it was posted, local time.
  std::tm when{};
};

// The outcome of PostMsgMessage: ok with the message's number, or why nothing was written.
struct MsgPostResult {
  bool ok = false;
  std::string error;
  int number = 0;
};

// Writes the message into the area directory dir (found without regard to
// case) under 1 + the highest number there, at least 2.
MsgPostResult PostMsgMessage(std::string_view dir, const MsgPost& post);

// The whole file of a message: header, text, NUL. msgIdSerial is the MSGID
// serial (used only when the address is known).
std::string MsgMessageBytes(const MsgPost& post, std::string_view msgIdSerial);

}  // namespace kx
