// USERS.SYS, read together with the PCBOARD.SYS beside it, and its write-back.
#include <limits>

#include "common/le.h"
#include "common/text.h"
#include "dropfiles/drop_file_io.h"
#include "dropfiles/getsys.h"
#include "dropfiles/pcboard_sys.h"
#include "dropfiles/putsys.h"
#include "framework/display.h"
#include "framework/errors.h"

namespace kx {
namespace {

std::string Field(std::string_view r, RecordField f) { return FieldText(r, f.offset, f.width); }
// substr throws when the start lies beyond the end, so a text that is too short yields an empty
// part instead.
std::string Sub(const std::string& s, size_t pos, size_t n) { return pos < s.size() ? s.substr(pos, n) : ""; }

// The file named name in the directory of USERS.SYS (its last 9 characters replaced).
std::string BesideUsersSys(const std::string& usersSysPath, const char* name) {
  // USERS.SYS has 9 characters, so C:\PCB\USERS.SYS gives C:\PCB\PCBOARD.SYS. The min keeps the
  // unsigned subtraction from wrapping for a shorter path.
  return usersSysPath.substr(0, usersSysPath.size() - std::min<size_t>(9, usersSysPath.size())) + name;
}

// Throws Overflow when v does not fit the int16 field named what.
int16_t CheckedInt16(int64_t v, const char* what, int location) {
  // The value arrives as int64, so a sum is tested before it is narrowed: 32000 + 1000 = 33000 is
  // refused instead of turning negative.
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
    throw DoorError(6, location, std::string(what) + " does not fit USERS.SYS");
  return static_cast<int16_t>(v);
}

}  // namespace

// PCBOARD.SYS and the user record are read first, then USERS.SYS, whose fields replace what the
// earlier steps stored. Both raw records stay in the caller record, because the write-back changes
// copies of them.
void ReadUsersSys(Session& s) {
  using namespace userssys;
  CallerInfo& c = s.caller;
  const int loc = kUsersSysLocation;
  c.dropFormat = kDropUsersSys;

  const std::string sysPath = BesideUsersSys(c.dropFilePath, "PCBOARD.SYS");
  std::string sys;
  DropFileProblem problem;
  if (!ReadWholeDropFile(sysPath, pcbsys::kMaxFileBytes, &sys, &problem))
    throw DoorError(problem.number, loc, problem.detail, sysPath);
  // A longer file is cut to the record; a shorter one keeps its size and is caught by the next
  // test.
  sys.resize(std::min(sys.size(), pcbsys::kSize));
  if (sys.size() < pcbsys::kSize)
    DropFileUnreadable(s, 62, loc, sysPath, "shorter than its record of 128 bytes", "Error reading PCBOARD.SYS");
  c.pcboardSysRecord = std::move(sys);
  DecodePcboardSys(c, false);
  LocatePcboardDat(c, loc);
  ReadPcbUserRecord(c, false, loc);

  // Asks for the longer of the two layouts, because the length that applies is known only from the
  // version field inside the record.
  auto rec = ReadBytesAt(c.dropFilePath, 0, kAliasSize);
  if (!rec) ThrowFileError(loc, c.dropFilePath);
  size_t size = LeI16(*rec, kVersion.offset) >= kAliasVersion ? kAliasSize : kSize;
  if (rec->size() < size) throw DoorError(62, loc, "shorter than its record", c.dropFilePath);
  // The stored length matters later: UsersSysRecordOut tells from it whether the record has room
  // for an alias.
  rec->resize(size);
  c.usersSysRecord = std::move(*rec);
  const std::string& r = c.usersSysRecord;
  c.userName = NulPaddedText(r, kUserName);
  c.city = NulPaddedText(r, kCity);
  c.password = NulPaddedText(r, kPassword);
  c.dataPhone = Trim(Field(r, kDataPhone));
  c.homePhone = Trim(Field(r, kHomePhone));
  c.expertMode = LeU8(r, kExpertMode.offset) == 1 ? "Y" : "N";
  c.protocol = Field(r, kProtocol);
  c.securityLevel = LeI16(r, kSecurityLevel.offset);
  c.timesOn = LeI16(r, kTimesOn.offset);
  c.pageLength = LeU8(r, kPageLength.offset);
  c.uploads = LeI16(r, kUploads.offset);
  c.downloads = LeI16(r, kDownloads.offset);
  c.userComment = NulPaddedText(r, kUserComment);
  c.elapsedTimeOn = LeI16(r, kElapsedTimeOn.offset);
  c.messagesLeft = LeI32(r, kMessagesLeft.offset);
  // Cleared first so that an earlier alias does not stay when this record has none or its flag is
  // 0.
  c.aliasName.clear();
  if (size == kAliasSize && Field(r, kAliasFlag) != "0") c.aliasName = NulPaddedText(r, kAlias);
}

// Every range check runs before the copy is changed, and the caller record is const, so a refused
// value leaves no half-made record. Bytes not set below go back as they were read.
std::string UsersSysRecordOut(const CallerInfo& c, const WallTime& now, int location) {
  using namespace userssys;
  size_t size = c.usersSysRecord.size();
  // The size is neither of the two when no USERS.SYS was read into this caller record.
  if (size != kSize && size != kAliasSize) throw DoorError(5, location, "no USERS.SYS record to write back");
  int16_t level = CheckedInt16(c.securityLevel, "security level", location);
  if (c.pageLength < 0 || c.pageLength > 255) throw DoorError(6, location, "page length does not fit USERS.SYS");
  int16_t uploads = CheckedInt16(c.uploads, "uploads", location);
  int16_t downloads = CheckedInt16(c.downloads, "downloads", location);
  // Widened to 64 bits before adding, so the sum cannot overflow ahead of its check. With 20
  // minutes so far, an adjustment of 5 and 30 used, logging off gives 55 and staying on gives 25.
  int64_t elapsed = int64_t{c.elapsedTimeOn} + c.timeAdjustment + (c.logoffOnExit == 1 ? c.minutesUsed : 0);
  int16_t elapsedOut = CheckedInt16(elapsed, "minutes used today", location);

  std::string r = c.usersSysRecord;
  PutLeU8(r, kUpdated.offset, 1);
  // The day is stamped only when the caller is logged off; the time below is written in both
  // cases.
  if (c.logoffOnExit == 1)
    PutLeU16(r, kLastDay.offset, static_cast<uint16_t>(DayNumber(now.year, now.month, now.day)));
  PutFieldText(r, kLastTime.offset, kLastTime.width, TwoDigits(now.hour) + ":" + TwoDigits(now.minute));
  PutFieldText(r, kProtocol.offset, kProtocol.width, c.protocol);
  PutLeI16(r, kSecurityLevel.offset, level);
  PutLeU8(r, kPageLength.offset, static_cast<uint8_t>(c.pageLength));
  PutLeI16(r, kUploads.offset, uploads);
  PutLeI16(r, kDownloads.offset, downloads);
  PutLeI16(r, kElapsedTimeOn.offset, elapsedOut);
  const std::string& e = c.expirationDate;
  // The date is cut as year, month and day, two digits each: 991231 gives 1999, 12 and 31.
  int32_t expires = DayNumber(1900 + NumericValue(Sub(e, 0, 2)), NumericValue(Sub(e, 2, 2)), NumericValue(Sub(e, 4, 2)));
  PutLeU16(r, kExpirationDay.offset, static_cast<uint16_t>(expires));
  // The shorter record ends before this field, so writing it there would run past the end.
  if (size == kAliasSize) PutFieldText(r, kAlias.offset, kAlias.width, c.aliasName);
  return r;
}

void WriteUsersSysBack(Session& s) {
  const CallerInfo& c = s.caller;
  std::vector<RecordWrite> writes =
      PcboardWrites(s, BesideUsersSys(c.dropFilePath, "PCBOARD.SYS"), c.localMode == 0);
  // The record is built before ApplyRecordWrites gets the list, so a value refused here stops the
  // write-back while the collected writes are still unapplied.
  writes.push_back({c.dropFilePath, 0, UsersSysRecordOut(c, s.clock->Now(), kUsersSysWriteLocation)});
  ApplyRecordWrites(writes, kUsersSysWriteLocation);
}

}  // namespace kx
