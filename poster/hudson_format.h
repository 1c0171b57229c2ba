// The Hudson message base: five files of fixed-length records in one
// directory. Every integer is little-endian; every string is a length byte
// followed by a fixed number of characters, blank-padded. Record numbers here
// count from 1 (record r starts at byte (r - 1) * record length) except text
// records, which messages address counting from 0.
//
// This header is the one table of the layout: the writer and the reader both
// take every size and offset from it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::hudson {

// File names, as the message base directory holds them.
inline constexpr const char* kInfoFile = "MSGINFO.BBS";
inline constexpr const char* kTextFile = "MSGTXT.BBS";
inline constexpr const char* kHeaderFile = "MSGHDR.BBS";
inline constexpr const char* kToIndexFile = "MSGTOIDX.BBS";
inline constexpr const char* kIndexFile = "MSGIDX.BBS";
// The five in the order they are written (and deleted).
inline constexpr const char* kAllFiles[] = {kInfoFile, kTextFile, kHeaderFile, kToIndexFile, kIndexFile};

// MSGINFO.BBS: a single record.
namespace info {
inline constexpr size_t kSize = 406;
inline constexpr size_t kLowest = 0;   // int16: lowest message number
inline constexpr size_t kHighest = 2;  // int16: highest message number
inline constexpr size_t kActive = 4;   // int16: number of active messages
inline constexpr size_t kBoards = 6;   // int16 x 200: active messages of boards 1-200
inline constexpr int kBoardCount = 200;
// Offset of the counter of board b (1 to kBoardCount).
constexpr size_t BoardOffset(int b) { return kBoards + static_cast<size_t>(b - 1) * 2; }
}  // namespace info

// MSGTXT.BBS: records of a length byte and 255 characters.
namespace text {
inline constexpr size_t kSize = 256;
inline constexpr size_t kLength = 0;  // uint8: characters used
inline constexpr size_t kChars = 1;
inline constexpr size_t kCharsWidth = 255;
}  // namespace text

// MSGHDR.BBS: one record per message.
namespace header {
inline constexpr size_t kSize = 187;
inline constexpr size_t kNumber = 0;         // int16: message number
inline constexpr size_t kPrevReply = 2;      // int16
inline constexpr size_t kNextReply = 4;      // int16
inline constexpr size_t kTimesRead = 6;      // int16
inline constexpr size_t kFirstText = 8;      // uint16: first text record, counting from 0
inline constexpr size_t kTextRecords = 10;   // int16: number of text records
inline constexpr size_t kDestNet = 12;       // int16
inline constexpr size_t kDestNode = 14;      // int16
inline constexpr size_t kOrigNet = 16;       // int16
inline constexpr size_t kOrigNode = 18;      // int16
inline constexpr size_t kDestZone = 20;      // uint8
inline constexpr size_t kOrigZone = 21;      // uint8
inline constexpr size_t kCost = 22;          // int16
inline constexpr size_t kMsgAttr = 24;       // uint8
inline constexpr size_t kNetAttr = 25;       // uint8
inline constexpr size_t kBoard = 26;         // uint8
inline constexpr size_t kTime = 27;          // string of 5: "HH:MM"
inline constexpr size_t kTimeWidth = 5;
inline constexpr size_t kDate = 33;          // string of 8: "MM-DD-YY"
inline constexpr size_t kDateWidth = 8;
inline constexpr size_t kTo = 42;            // string of 35
inline constexpr size_t kToWidth = 35;
inline constexpr size_t kFrom = 78;          // string of 35
inline constexpr size_t kFromWidth = 35;
inline constexpr size_t kSubject = 114;      // string of 72
inline constexpr size_t kSubjectWidth = 72;

// Message attribute bits set on every posted message.
inline constexpr uint8_t kAttrUnsentEcho = 0x20;
inline constexpr uint8_t kAttrLocal = 0x40;
inline constexpr uint8_t kPostedAttr = kAttrUnsentEcho | kAttrLocal;  // 0x60
}  // namespace header

// MSGTOIDX.BBS: the recipient of each message, same record number as its header.
namespace to_index {
inline constexpr size_t kSize = 36;
inline constexpr size_t kTo = 0;  // string of 35
inline constexpr size_t kToWidth = 35;
}  // namespace to_index

// MSGIDX.BBS: number and board of each message, same record number as its header.
namespace index {
inline constexpr size_t kSize = 3;
inline constexpr size_t kNumber = 0;  // int16
inline constexpr size_t kBoard = 2;   // uint8
}  // namespace index

// What the poster writes into its messages.
inline constexpr const char* kDoorName = "KESTRIX";  // sender and recipient
inline constexpr const char* kTearLine = "--- Via Varnly's KXPOSTER 1.0";
// Longest export line once its leading blanks are gone: 255 less the CR LF.
inline constexpr size_t kMaxLineLength = text::kCharsWidth - 2;
// Boards a message may be posted on (the header's board byte).
inline constexpr int kMaxBoard = 255;

}  // namespace kx::hudson
