/*
 * Turns PCBoard's fixed-width records into the caller record and back again. On the way in,
 * PCBOARD.SYS is decoded first, because its record number and sysop flag feed the next steps;
 * PCBOARD.DAT then gives the path of the user file, and the caller's record there fills in the
 * rest. The raw records stay in CallerInfo, and write-back patches copies of them, so bytes that
 * are not decoded survive. All output is first built as a list of RecordWrite entries and then
 * applied in one pass. Failures leave as DoorError with a number and the caller's location.
 */
#include "dropfiles/pcboard_sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/files.h"
#include "common/le.h"
#include "common/text.h"
#include "dropfiles/drop_file_io.h"
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/exit.h"

namespace kx {
namespace {

// PCBOARD.DAT is a few kilobytes; only its first 119 lines are read.
constexpr size_t kMaxPcboardDatBytes = 1u << 20;

std::string Field(std::string_view r, RecordField f) { return FieldText(r, f.offset, f.width); }
std::string Trimmed(std::string_view r, RecordField f) { return Trim(Field(r, f)); }
void Put(std::string& r, RecordField f, std::string_view text) { PutFieldText(r, f.offset, f.width, text); }

// Characters pos.. of s, as many as exist.
std::string Sub(const std::string& s, size_t pos, size_t n) { return pos < s.size() ? s.substr(pos, n) : ""; }

bool FitsInt16(int64_t v) {
  return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}

// The file descriptors of one write-back, closed however it ends.
class OpenFiles {
 public:
  // Runs on a throw too, so a write-back that fails halfway leaks no descriptors. After CloseAll
  // the list is empty and this does nothing.
  ~OpenFiles() {
    for (int fd : fds_) close(fd);
  }
  void Add(int fd) { fds_.push_back(fd); }
  int operator[](size_t i) const { return fds_[i]; }
  // Closes them all; false (errno set) when a close reports an error.
  bool CloseAll() {
    bool ok = true;
    int saved = 0;
    // Each descriptor is closed even after one has failed; only the first error is kept for errno.
    for (int fd : fds_)
      if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
      }
    // Without this the destructor would close the same numbers again, which by then could belong
    // to other files.
    fds_.clear();
    errno = saved;
    return ok;
  }

 private:
  // In the order of Add, so index i here matches entry i of the write list in ApplyRecordWrites.
  std::vector<int> fds_;
};

// Opens a plain file; a directory or device counts as a file that cannot be opened.
int OpenPlain(const std::string& path, int flags) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no peer; the type check below then
  // turns such a file away. The mode matters only when flags contain O_CREAT.
  int fd = open(ResolvePath(path).c_str(), flags | O_CLOEXEC | O_NONBLOCK, kDataFileMode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // Set after close, which may change errno. ApplyRecordWrites relies on this value to tell "not
    // a plain file" from other failures.
    errno = EISDIR;
    return -1;
  }
  return fd;
}

// Writes at an explicit offset and loops, since pwrite may store only part of the bytes or be
// interrupted by a signal. On false, errno tells why and some bytes may already be in the file.
bool WriteAllAt(int fd, std::string_view bytes, uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t n = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// YYMMDD as MM-DD-YY.
std::string DashedDate(const std::string& yymmdd) {
  return Sub(yymmdd, 2, 2) + "-" + Sub(yymmdd, 4, 2) + "-" + Sub(yymmdd, 0, 2);
}

// MM-DD-YY as YYMMDD: characters 7-8, 1-2 and 4-5.
std::string PackedDate(const std::string& mmddyy) {
  return Sub(mmddyy, 6, 2) + Sub(mmddyy, 0, 2) + Sub(mmddyy, 3, 2);
}

// Cuts or pads to 62 characters, then adds CR LF, so a long door title cannot push the following
// records off their 64-byte grid.
std::string LogRecord(std::string text) {
  text.resize(callerlog::kTextWidth, ' ');
  return text + "\r\n";
}

}  // namespace

// Returns fewer bytes than asked for, possibly none, when the file ends early; nullopt is kept for
// real errors, with errno set. Callers therefore have to check the size themselves.
std::optional<std::string> ReadBytesAt(std::string_view path, uint64_t offset, size_t width) {
  // Keeps offset + width within off_t, so the casts for pread cannot overflow.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - width) {
    errno = EINVAL;
    return std::nullopt;
  }
  int fd = OpenPlain(std::string(path), O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Shrinks the buffer to what the file holds, so a 3000-byte PCBOARD.DAT does not allocate the
  // full 1 MiB limit. An offset past the end skips this, and the first pread then returns 0.
  if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= offset)
    width = std::min<uint64_t>(width, static_cast<uint64_t>(st.st_size) - offset);
  std::string out(width, '\0');
  size_t got = 0;
  while (got < width) {
    ssize_t n = pread(fd, out.data() + got, width - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      errno = saved;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(got);
  return out;
}

// Opens every file before writing to any, so one that cannot be opened stops the write-back while
// existing contents are untouched. A failure in the second loop leaves the earlier writes in
// place.
void ApplyRecordWrites(const std::vector<RecordWrite>& writes, int location) {
  OpenFiles files;
  for (const RecordWrite& w : writes) {
    struct stat st;
    // A drop file that does not exist passes this check and is created by the open below.
    if (w.dropFile && stat(ResolvePath(w.path).c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) throw DoorError(75, location, "not a plain file", w.path);
      // Looks at the mode bits themselves, because a privileged process could open a file that has
      // no write permission for anyone.
      if ((st.st_mode & 0222) == 0) throw DoorError(75, location, "the drop file is read-only", w.path);
    }
    int fd = OpenPlain(w.path, O_WRONLY | O_CREAT);
    if (fd < 0 && w.dropFile && (errno == EACCES || errno == EPERM || errno == EROFS))
      throw DoorError(75, location, std::strerror(errno), w.path);
    if (fd < 0 && errno == EISDIR) throw DoorError(75, location, "not a plain file", w.path);
    if (fd < 0) ThrowFileError(location, w.path);
    files.Add(fd);
  }
  for (size_t i = 0; i < writes.size(); ++i) {
    uint64_t offset = writes[i].offset;
    if (writes[i].appendRecords) {
      struct stat st;
      if (fstat(files[i], &st) != 0) ThrowFileError(location, writes[i].path);
      // Rounds down to a whole record: a log of 200 bytes is continued at 192, overwriting the 8
      // stray bytes so that the new records stay aligned.
      offset = static_cast<uint64_t>(st.st_size) / callerlog::kSize * callerlog::kSize;
    }
    if (!WriteAllAt(files[i], writes[i].bytes, offset)) ThrowFileError(location, writes[i].path);
  }
  // Some file systems report a failed write only at close, so this result counts as well.
  if (!files.CloseAll()) ThrowFileError(location);
}

// Only the exact text "-1" means on; blanks or damaged bytes read as 0.
int16_t FlagField(std::string_view record, RecordField f) { return Field(record, f) == "-1" ? -1 : 0; }

std::string FlagText(int16_t flag) { return flag == -1 ? "-1" : " 0"; }

// Each NUL becomes a blank instead of ending the text, so "AB", NUL, "C" gives "AB C".
std::string NulPaddedText(std::string_view record, RecordField f) {
  std::string t = Field(record, f);
  for (char& ch : t)
    if (ch == '\0') ch = ' ';
  return Trim(t);
}

// Expects pcboardSysRecord to hold the full 128 bytes already. With full false, the password,
// minutes used and user name in the caller record are left as they were.
void DecodePcboardSys(CallerInfo& c, bool full) {
  using namespace pcbsys;
  const std::string& r = c.pcboardSysRecord;
  c.connectRate = Upper(Trimmed(r, kConnectRate));
  c.portRate = Trimmed(r, kPortRate);
  // A blank connect rate ends the door with exit code 0, before the remaining fields are set.
  if (c.connectRate.empty()) throw DoorExit{0};
  c.screenOn = FlagField(r, kScreenOn);
  c.printerOn = FlagField(r, kPrinterOn);
  c.pageBell = FlagField(r, kPageBell);
  c.callerAlarm = FlagField(r, kCallerAlarm);
  c.sysopFlag = Trimmed(r, kSysopFlag);
  // Stored as 1 for on, unlike the flags above, which use -1; FlagText would turn this 1 into "
  // 0".
  c.errorCorrected = FlagField(r, kErrorCorrected) == -1 ? 1 : 0;
  bool graphics = Field(r, kGraphics) == "Y";
  c.graphicsText = graphics ? "Y" : "N";
  c.colorGraphics = graphics ? -1 : 0;
  c.userRecord = LeI16(r, kUserRecord.offset);
  c.firstName = Trimmed(r, kFirstName);
  if (full) c.password = Trimmed(r, kPassword);
  c.logonMinute = LeI16(r, kLogonMinute.offset);
  if (full) c.minutesUsed = LeI16(r, kMinutesUsed.offset);
  c.logonTime = Field(r, kLogonTime);
  c.timeAllowed = LeI16(r, kTimeAllowed.offset);
  // Widened before multiplying: 500 KB becomes 512000, which no longer fits in 16 bits.
  c.downloadBytesAllowed = static_cast<int32_t>(LeI16(r, kKbAllowed.offset)) * 1024;
  c.conference = Field(r, kConference);
  if (full) c.userName = Trimmed(r, kUserName);
  c.minutesLeft = LeI16(r, kMinutesLeft.offset);
  c.nodeNumber = LeU8(r, kNodeNumber.offset);
  c.comPort = static_cast<int16_t>(NumericValue(Field(r, kComPort)));
}

// Needs dropFormat, dropFilePath and the decoded sysopFlag set beforehand. A non-empty PCBDAT wins
// over any path derived from the drop file.
void LocatePcboardDat(CallerInfo& c, int location) {
  std::string path;
  const char* env = std::getenv("PCBDAT");
  if (env && *env) {
    path = env;
  } else if (c.dropFormat == kDropPcboardSys) {
    std::string p = Trim(c.dropFilePath);
    // Swaps the last three characters, so PCBOARD.SYS becomes PCBOARD.DAT; the min keeps a shorter
    // path from wrapping the length below zero.
    path = p.substr(0, p.size() - std::min<size_t>(3, p.size())) + "DAT";
  } else {
    const std::string& p = c.dropFilePath;
    // Nine is the length of USERS.SYS, so /pcb/USERS.SYS gives /pcb/PCBOARD.DAT.
    path = p.substr(0, p.size() - std::min<size_t>(9, p.size())) + "PCBOARD.DAT";
  }
  auto bytes = ReadBytesAt(path, 0, kMaxPcboardDatBytes);
  if (!bytes) ThrowFileError(location, path);
  std::vector<std::string> lines = SplitLines(*bytes);
  if (lines.size() < pcbdat::kLinesRead) throw DoorError(62, location, "shorter than 119 lines", path);
  c.usersFilePath = lines[pcbdat::kUsersFileLine - 1];
  c.callerLogPath = lines[pcbdat::kCallerLogLine - 1];
  // The flag is kept trimmed, so a blank flag reads as empty.
  if (Trim(c.sysopFlag).empty() && NumericValue(lines[pcbdat::kSysopFlagLine - 1]) == -1) c.sysopFlag = "X";
}

// Needs userRecord and usersFilePath from the two steps before it. With full false, only the raw
// record and the three dates are refreshed, and the other caller fields keep their values.
void ReadPcbUserRecord(CallerInfo& c, bool full, int location) {
  using namespace pcbuser;
  if (c.userRecord < 1) throw DoorError(63, location, "user record number below 1");
  // Records count from 1, so record 2 starts at byte 400. The check above keeps the subtraction
  // from going negative and turning into a huge unsigned offset.
  auto rec = ReadBytesAt(c.usersFilePath, static_cast<uint64_t>(c.userRecord - 1) * kSize, kSize);
  if (!rec) ThrowFileError(location, c.usersFilePath);
  if (rec->size() < kSize) throw DoorError(62, location, "the caller's record is past its end", c.usersFilePath);
  c.pcbUserRecord = std::move(*rec);
  const std::string& r = c.pcbUserRecord;
  // "931224" in the file becomes "12-24-93" here; PackedDate reverses it on write-back. The other
  // two dates stay in file form.
  c.lastDateOn = DashedDate(Trimmed(r, kLastDateOn));
  c.lastScanDate = Field(r, kLastScanDate);
  c.expirationDate = Field(r, kExpirationDate);
  if (!full) return;
  c.city = Trimmed(r, kCity);
  c.dataPhone = Trimmed(r, kDataPhone);
  c.homePhone = Trimmed(r, kHomePhone);
  c.expertMode = Field(r, kExpertMode);
  c.protocol = Field(r, kProtocol);
  c.securityLevel = LeU8(r, kSecurityLevel.offset);
  c.timesOn = LeI16(r, kTimesOn.offset);
  c.pageLength = LeU8(r, kPageLength.offset);
  c.uploads = LeI16(r, kUploads.offset);
  c.downloads = LeI16(r, kDownloads.offset);
  c.userComment = Field(r, kUserComment);
  c.elapsedTimeOn = LeI16(r, kElapsedTimeOn.offset);
}

void ReadPcboardSys(Session& s) {
  CallerInfo& c = s.caller;
  const int loc = kPcboardSysLocation;
  c.dropFormat = kDropPcboardSys;
  std::string rec;
  DropFileProblem problem;
  if (!ReadWholeDropFile(c.dropFilePath, pcbsys::kMaxFileBytes, &rec, &problem))
    DropFileUnreadable(s, problem.number, loc, c.dropFilePath, problem.detail);
  // Bytes after the first record are dropped here but stay on disk, since write-back replaces only
  // the first 128.
  rec.resize(std::min(rec.size(), pcbsys::kSize));
  if (rec.size() < pcbsys::kSize) throw DoorError(62, loc, "shorter than its record of 128 bytes", c.dropFilePath);
  c.pcboardSysRecord = std::move(rec);
  DecodePcboardSys(c, true);
  LocatePcboardDat(c, loc);
  ReadPcbUserRecord(c, true, loc);
}

// Starts from the record as read and overwrites only the fields below. The range checks come first
// because those two fields are one byte wide, where 256 would be stored as 0.
std::string UserRecordOut(const CallerInfo& c, int location) {
  using namespace pcbuser;
  if (c.pcbUserRecord.size() != kSize) throw DoorError(5, location, "no user record to write back");
  if (c.securityLevel < 0 || c.securityLevel > 255)
    throw DoorError(6, location, "security level " + NumberText(c.securityLevel) + " does not fit the user file");
  if (c.pageLength < 0 || c.pageLength > 255)
    throw DoorError(6, location, "page length " + NumberText(c.pageLength) + " does not fit the user file");
  std::string r = c.pcbUserRecord;
  Put(r, kCity, c.city);
  Put(r, kDataPhone, c.dataPhone);
  Put(r, kHomePhone, c.homePhone);
  Put(r, kLastDateOn, PackedDate(c.lastDateOn));
  Put(r, kExpertMode, c.expertMode);
  Put(r, kProtocol, c.protocol);
  Put(r, kLastScanDate, c.lastScanDate);
  PutLeU8(r, kSecurityLevel.offset, static_cast<uint8_t>(c.securityLevel));
  PutLeI16(r, kTimesOn.offset, c.timesOn);
  PutLeU8(r, kPageLength.offset, static_cast<uint8_t>(c.pageLength));
  // The cast keeps the low 16 bits, so a count of -3 is stored as 65533 and LeI16 reads it back as
  // -3.
  PutLeU16(r, kUploads.offset, static_cast<uint16_t>(c.uploads));
  PutLeU16(r, kDownloads.offset, static_cast<uint16_t>(c.downloads));
  Put(r, kUserComment, c.userComment);
  Put(r, kExpirationDate, c.expirationDate);
  return r;
}

std::string PcboardSysRecordOut(const CallerInfo& c, int location) {
  using namespace pcbsys;
  std::string r;
  // A log-off record is blank from byte 9 on; only the four flags and the sysop flag put in below
  // remain. It does not need the record that was read.
  if (c.logoffOnExit == 1) {
    r.assign(kSize, ' ');
  } else {
    if (c.pcboardSysRecord.size() != kSize) throw DoorError(5, location, "no PCBOARD.SYS record to write back");
    // The division drops a partial kilobyte: 512000 gives 500, and 511999 gives 499.
    int32_t kb = c.downloadBytesAllowed / 1024;
    if (!FitsInt16(kb)) throw DoorError(6, location, "download allowance does not fit PCBOARD.SYS");
    r = c.pcboardSysRecord;
    Put(r, kGraphics, Sub(c.graphicsText, 0, 1));
    PutLeI16(r, kMinutesUsed.offset, c.minutesUsed);
    PutLeI16(r, kKbAllowed.offset, static_cast<int16_t>(kb));
    // The time left comes from minutesRemaining, not from the minutesLeft that was read.
    PutLeI16(r, kMinutesLeft.offset, c.minutesRemaining);
    // Moves the text to the start of its field: " EN " is written as "EN" and two blanks.
    if (c.dropFormat == kDropPcboardSys) Put(r, kLanguage, Trimmed(r, kLanguage));
  }
  Put(r, kScreenOn, FlagText(c.screenOn));
  Put(r, kPrinterOn, FlagText(c.printerOn));
  Put(r, kPageBell, FlagText(c.pageBell));
  Put(r, kCallerAlarm, FlagText(c.callerAlarm));
  Put(r, kSysopFlag, c.sysopFlag);
  return r;
}

// Node 3 with path CALLER gives CALLER3; node 0 or below gives the bare path.
std::string CallerLogName(const CallerInfo& c) {
  return c.callerLogPath + (c.nodeNumber > 0 ? NumberText(c.nodeNumber) : "");
}

std::string CallerLogRecords(const CallerInfo& c, const WallTime& now) {
  std::string today = TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + TwoDigits(now.year % 100);
  std::string time = TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
  return LogRecord("      Logged off from (" + c.doorTitle + ")") +
         LogRecord("      Minutes Used:" + BlankNumber(c.minutesUsed)) +
         LogRecord(today + " (" + time + ") (" + NumberText(c.nodeNumber) + ") " + Trim(c.userName) +
                   " Off Normally") +
         LogRecord(std::string(callerlog::kTextWidth, '*'));
}

// Builds every record before any file is opened, so a value that does not fit throws with the disk
// untouched.
std::vector<RecordWrite> PcboardWrites(Session& s, const std::string& pcboardSysPath, bool withCallerLog) {
  const CallerInfo& c = s.caller;
  const int loc = kPcboardWriteLocation;
  if (c.userRecord < 1) throw DoorError(63, loc, "user record number below 1");
  std::vector<RecordWrite> writes;
  writes.push_back({c.usersFilePath, static_cast<uint64_t>(c.userRecord - 1) * pcbuser::kSize, UserRecordOut(c, loc)});
  writes.push_back({pcboardSysPath, 0, PcboardSysRecordOut(c, loc), false, true});
  if (c.logoffOnExit == 1 && withCallerLog)
    writes.push_back({CallerLogName(c), 0, CallerLogRecords(c, s.clock->Now()), true});
  return writes;
}

// Counts 365.25 days per year from 1900 with the fraction dropped, then adds the days before the
// month and the day: 24 December 1993 is 33968 + 334 + 24 = 34326. A month outside 1 to 12 adds
// nothing instead of reading past the table.
int32_t DayNumber(int year, int month, int day) {
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t before = month >= 1 && month <= 12 ? kDaysBefore[month - 1] : 0;
  return static_cast<int32_t>((static_cast<int64_t>(year) - 1900) * 36525 / 100 + day + before);
}

void WritePcboardSysBack(Session& s) {
  ApplyRecordWrites(PcboardWrites(s, s.caller.dropFilePath, true), kPcboardWriteLocation);
}

}  // namespace kx
