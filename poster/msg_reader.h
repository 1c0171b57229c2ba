// Reading an echomail area of stored messages back (the layout is in
// poster/msg_format.h): for tests, and for anything that needs to see what
// the poster wrote. Every field is read through bounds checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// One message file.
struct MsgMessage {
  int number = 0;
  std::string from, to, subject, date;  // each up to its NUL
  uint16_t attribute = 0;
  uint16_t origZone = 0, origNet = 0, origNode = 0;
  std::string text;  // up to the NUL (or the file's end)
};

// Decodes one message file; nullopt when it is shorter than its header.
std::optional<MsgMessage> DecodeMsgMessage(std::string_view bytes);

// Every N.msg of the area directory dir (lower-case names, as the tosser
// reads them), by number; nullopt with *error when dir cannot be read.
std::optional<std::vector<MsgMessage>> ReadMsgArea(std::string_view dir, std::string* error = nullptr);

// The highest number among the area's N.msg files, any case (0 for none);
// nullopt with errno set when dir cannot be read.
std::optional<int> HighestMsgNumber(std::string_view dir);

// The lines of a message text, its CR line ends removed; kludge lines (0x01),
// the tear line and the empty line before it are left out.
std::vector<std::string> MsgMessageLines(const MsgMessage& m);

}  // namespace kx
