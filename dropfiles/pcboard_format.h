// Record layouts of PCBoard's binary files as the door reads and writes them:
// PCBOARD.SYS, the user file, USERS.SYS, the caller log and PCBOARD.DAT.
// Every integer is little-endian; text is blank-padded unless noted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/error_table.h"

namespace kx {

// A field of a fixed-layout record: its byte offset and width.
struct RecordField {
  size_t offset;
  size_t width;
};


// PCBOARD.SYS: one record of 128 bytes.
namespace pcbsys {
inline constexpr size_t kSize = 128;
// Bytes after the record are kept as they are; a file of more than this many
// records' worth is not a PCBOARD.SYS.
inline constexpr size_t kMaxRecords = 512;
inline constexpr size_t kMaxFileBytes = kSize * kMaxRecords;
inline constexpr RecordField kScreenOn{0, 2};        // "-1" or " 0"
inline constexpr RecordField kPrinterOn{2, 2};       // "-1" or " 0"
inline constexpr RecordField kPageBell{4, 2};        // "-1" or " 0"
inline constexpr RecordField kCallerAlarm{6, 2};     // "-1" or " 0"
inline constexpr RecordField kSysopFlag{8, 1};       // " ", "N" or "X"
inline constexpr RecordField kErrorCorrected{9, 2};  // "-1" or " 0"
inline constexpr RecordField kGraphics{11, 1};       // "Y" for colour graphics
                                                     // 12: one byte, kept as read
inline constexpr RecordField kPortRate{13, 5};       // text
inline constexpr RecordField kConnectRate{18, 5};    // text, "Local" for a local call
inline constexpr RecordField kUserRecord{23, 2};     // int16, record number in the user file
inline constexpr RecordField kFirstName{25, 15};     // text
inline constexpr RecordField kPassword{40, 12};      // text
inline constexpr RecordField kLogonMinute{52, 2};    // int16, minutes since midnight
inline constexpr RecordField kMinutesUsed{54, 2};    // int16
inline constexpr RecordField kLogonTime{56, 5};      // text HH:MM
inline constexpr RecordField kTimeAllowed{61, 2};    // int16
inline constexpr RecordField kKbAllowed{63, 2};      // int16, kilobytes
inline constexpr RecordField kConference{65, 1};     // text
                                                     // 66..79: kept as read
inline constexpr RecordField kLanguage{80, 4};       // text, written back trimmed
inline constexpr RecordField kUserName{84, 25};      // text
inline constexpr RecordField kMinutesLeft{109, 2};   // int16
inline constexpr RecordField kNodeNumber{111, 1};    // uint8
                                                     // 112..124: kept as read
inline constexpr RecordField kComPort{125, 1};       // text digit
                                                     // 126..127: kept as read
// A log-off record keeps the four flags and the sysop flag; bytes from here on are blanks.
inline constexpr size_t kLogoffBlankFrom = 9;
}  // namespace pcbsys

// The PCBoard user file: fixed records of 400 bytes, numbered from 1.
namespace pcbuser {
inline constexpr size_t kSize = 400;
                                                     // 0..24: name, kept as read
inline constexpr RecordField kCity{25, 24};          // text
                                                     // 49..60: kept as read
inline constexpr RecordField kDataPhone{61, 13};     // text
inline constexpr RecordField kHomePhone{74, 13};     // text
inline constexpr RecordField kLastDateOn{87, 6};     // text YYMMDD
                                                     // 93..97: kept as read
inline constexpr RecordField kExpertMode{98, 1};     // text
inline constexpr RecordField kProtocol{99, 1};       // text
                                                     // 100: kept as read
inline constexpr RecordField kLastScanDate{101, 6};  // text
inline constexpr RecordField kSecurityLevel{107, 1}; // uint8
inline constexpr RecordField kTimesOn{108, 2};       // int16
inline constexpr RecordField kPageLength{110, 1};    // uint8
inline constexpr RecordField kUploads{111, 2};       // int16
inline constexpr RecordField kDownloads{113, 2};     // int16
                                                     // 115..122: kept as read
inline constexpr RecordField kUserComment{123, 30};  // text
                                                     // 153..182: kept as read
inline constexpr RecordField kElapsedTimeOn{183, 2}; // int16, minutes used today
inline constexpr RecordField kExpirationDate{185, 6};// text YYMMDD
                                                     // 191..399: kept as read
}  // namespace pcbuser

// USERS.SYS: the first record, 258 bytes before version 1500 and 285 from it on.
namespace userssys {
inline constexpr size_t kSize = 258;
inline constexpr size_t kAliasSize = 285;
inline constexpr int16_t kAliasVersion = 1500;        // first version with the alias fields
inline constexpr RecordField kVersion{0, 2};          // int16
                                                      // 2..38: kept as read
inline constexpr RecordField kUpdated{39, 1};         // uint8, set to 1 on write-back
inline constexpr RecordField kUserName{40, 26};       // text, NUL-padded
inline constexpr RecordField kCity{66, 25};           // text, NUL-padded
inline constexpr RecordField kPassword{91, 13};       // text, NUL-padded
inline constexpr RecordField kDataPhone{104, 14};     // text
inline constexpr RecordField kHomePhone{118, 14};     // text
inline constexpr RecordField kLastDay{132, 2};        // int16 day number, written on log-off
inline constexpr RecordField kLastTime{134, 6};       // text HH:MM, written on write-back
inline constexpr RecordField kExpertMode{140, 1};     // uint8, 1 for expert mode
inline constexpr RecordField kProtocol{141, 1};       // text
                                                      // 142..144: kept as read
inline constexpr RecordField kSecurityLevel{145, 2};  // int16
inline constexpr RecordField kTimesOn{147, 2};        // int16
inline constexpr RecordField kPageLength{149, 1};     // uint8
inline constexpr RecordField kUploads{150, 2};        // int16
inline constexpr RecordField kDownloads{152, 2};      // int16
                                                      // 154..157: kept as read
inline constexpr RecordField kUserComment{158, 31};   // text, NUL-padded
                                                      // 189..219: kept as read
inline constexpr RecordField kElapsedTimeOn{220, 2};  // int16
inline constexpr RecordField kExpirationDay{222, 2};  // int16 day number, written on write-back
                                                      // 224..253: kept as read
inline constexpr RecordField kMessagesLeft{254, 4};   // int32
inline constexpr RecordField kAliasFlag{258, 1};      // text, "0" for no alias (version 1500 on)
inline constexpr RecordField kAlias{259, 26};         // text, NUL-padded (version 1500 on)
}  // namespace userssys

// The caller log: records of 64 bytes, 62 characters then CR LF.
namespace callerlog {
inline constexpr size_t kSize = 64;
inline constexpr size_t kTextWidth = 62;
}  // namespace callerlog

// PCBOARD.DAT: a text file of at least 119 lines, numbered from 1.
namespace pcbdat {
inline constexpr size_t kLinesRead = 119;
inline constexpr size_t kUsersFileLine = 29;   // path of the user file, as read
inline constexpr size_t kCallerLogLine = 30;   // path of the caller log without node number
inline constexpr size_t kSysopFlagLine = 78;   // -1 makes a blank sysop flag "X"
}  // namespace pcbdat

}  // namespace kx
