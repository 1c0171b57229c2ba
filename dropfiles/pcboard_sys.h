// The PCBoard pieces shared by the PCBOARD.SYS and USERS.SYS readers and
// writers: record I/O at byte offsets, the PCBOARD.SYS and user-file codecs,
// PCBOARD.DAT, the caller log and the day number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dropfiles/pcboard_format.h"
#include "framework/session.h"

namespace kx {

// Up to width bytes of the file (name found without regard to case) from
// offset on; fewer at the end of the file; nullopt (errno set) when it cannot be read.
std::optional<std::string> ReadBytesAt(std::string_view path, uint64_t offset, size_t width);

// One write of the PCBoard write-back: bytes at offset of path, or, with
// appendRecords, at the start of the caller-log record after the last whole one.
struct RecordWrite {
  std::string path;
  uint64_t offset = 0;
  std::string bytes;
  bool appendRecords = false;
  // The drop file itself: a read-only one is error 75, as for the line files.
  bool dropFile = false;
};
// Opens every file first, then writes each in turn, changing only the bytes
// written; a file that cannot be opened or written is a DoorError at location.
// No file is touched when any of them cannot be opened.
void ApplyRecordWrites(const std::vector<RecordWrite>& writes, int location);

// A flag field: -1 for the text "-1", else 0.
int16_t FlagField(std::string_view record, RecordField f);
// The flag text of a value: "-1" for -1, " 0" for anything else.
std::string FlagText(int16_t flag);
// A NUL-padded text field with every NUL turned into a blank, then trimmed.
std::string NulPaddedText(std::string_view record, RecordField f);

// Decodes pcboardSysRecord: the connect and port rates, and when they allow
// a call, the other fields (password, minutesUsed and userName only when full).
// A blank connect rate ends the program silently (DoorExit).
void DecodePcboardSys(CallerInfo& c, bool full);
// Reads PCBOARD.DAT (PCBDAT, else beside the drop file): usersFilePath,
// callerLogPath and the sysop flag. DoorError 53 when missing, 62 when shorter than 119 lines.
void LocatePcboardDat(CallerInfo& c, int location);
// Reads record userRecord of the user file into pcbUserRecord and decodes it,
// every field when full, else only the dates. DoorError 63 for a record number
// below 1, 53 for a missing file, 62 for a record not wholly in the file.
void ReadPcbUserRecord(CallerInfo& c, bool full, int location);

// The user-file record to write back; DoorError 6 when securityLevel or
// pageLength does not fit its byte.
std::string UserRecordOut(const CallerInfo& c, int location);
// PCBOARD.SYS to write back: the kept record with the caller's changes, or
// the log-off record when logoffOnExit is 1.
std::string PcboardSysRecordOut(const CallerInfo& c, int location);
// The four caller-log records (64 bytes each, run together) of a log-off at now.
std::string CallerLogRecords(const CallerInfo& c, const WallTime& now);
// The caller log's file name: callerLogPath and the node number.
std::string CallerLogName(const CallerInfo& c);
// The user file, PCBOARD.SYS at pcboardSysPath and (on log-off, when
// withCallerLog) the caller log, validated and ready for ApplyRecordWrites.
std::vector<RecordWrite> PcboardWrites(Session& s, const std::string& pcboardSysPath, bool withCallerLog);

// Day number of a date: ((year - 1900) * 36525) div 100 + day + days before
// month (none for a month outside 1..12), in 32 bits.
int32_t DayNumber(int year, int month, int day);
// USERS.SYS to write back from usersSysRecord at now; DoorError 6 for a value
// that does not fit its field.
std::string UsersSysRecordOut(const CallerInfo& c, const WallTime& now, int location);

}  // namespace kx
