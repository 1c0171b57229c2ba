// An echomail area of stored messages: one directory, one file per message,
// named by its number and ".msg" in lower case (the tosser passes over other
// spellings). Number 1 is the tosser's high-water mark, never a message to
// export, so the poster's numbers start at 2 and always go on above the
// highest file present: a number at or below the mark is never exported.
//
// A message file is a 190-byte header followed by the text and a NUL.
// Integers are 16-bit little-endian; names and the subject are text, a NUL,
// and NULs to the field's end.
//
//   0 from name 36 | 36 to name 36 | 72 subject 72 | 144 date 20
//   ("dd Mon yy  hh:mm:ss" and a NUL)
//   164 times read | 166 dest node | 168 orig node | 170 cost | 172 orig net |
//   174 dest net | 176 dest zone | 178 orig zone | 180 dest point |
//   182 orig point | 184 reply to | 186 attribute | 188 next reply
//
// The text is the record's lines, each ended by CR, an empty line and the
// tear line; a first line "\x01MSGID: zone:net/node serial" is there when the
// board's address is known. The tosser exports a message that is Local and
// not Sent, then sets Sent; it takes the area from the directory.
//
// This header is the one table of the layout: the writer and the reader both
// take every size and offset from it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::stored {

inline constexpr const char* kExtension = ".msg";
inline constexpr int kFirstNumber = 2;
inline constexpr int kMaxNumber = 32767;

inline constexpr size_t kHeaderSize = 190;
inline constexpr size_t kFrom = 0;
inline constexpr size_t kFromWidth = 36;
inline constexpr size_t kTo = 36;
inline constexpr size_t kToWidth = 36;
inline constexpr size_t kSubject = 72;
inline constexpr size_t kSubjectWidth = 72;
inline constexpr size_t kDate = 144;
inline constexpr size_t kDateWidth = 20;
inline constexpr size_t kTimesRead = 164;
inline constexpr size_t kDestNode = 166;
inline constexpr size_t kOrigNode = 168;
inline constexpr size_t kCost = 170;
inline constexpr size_t kOrigNet = 172;
inline constexpr size_t kDestNet = 174;
inline constexpr size_t kDestZone = 176;
inline constexpr size_t kOrigZone = 178;
inline constexpr size_t kDestPoint = 180;
inline constexpr size_t kOrigPoint = 182;
inline constexpr size_t kReplyTo = 184;
inline constexpr size_t kAttribute = 186;
inline constexpr size_t kNextReply = 188;

// Attribute bits.
inline constexpr uint16_t kAttrSent = 0x0008;
inline constexpr uint16_t kAttrLocal = 0x0100;
// What the poster sets: written here, not yet exported.
inline constexpr uint16_t kPostedAttr = kAttrLocal;

}  // namespace kx::stored
