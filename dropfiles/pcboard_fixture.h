// Test fixtures for the PCBoard files: small records built field by field with
// the little-endian helpers over a byte pattern that marks the undecoded bytes,
// and a temporary working directory for each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/le.h"
#include "dropfiles/getsys.h"
#include "dropfiles/pcboard_format.h"
#include "dropfiles/putsys.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"

namespace kx::pcbtest {

// n bytes that no reader treats as blank, NUL or a flag: 0x80, 0x81, ... from seed.
inline std::string Pattern(size_t n, uint8_t seed) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(0x80 | ((seed + i) & 0x7F));
  return b;
}

// Stores text blank-padded in the field.
inline void Put(std::string& r, RecordField f, std::string_view text) { PutFieldText(r, f.offset, f.width, text); }

// The fields of a PCBOARD.SYS fixture; the rest of the record is the pattern.
struct PcbSysFixture {
  std::string screen = "-1", printer = " 0", bell = "-1", alarm = " 0", sysop = " ", ec = "-1", graphics = "Y";
  std::string port = "38400", connect = "9600", first = "JOHN", password = "SECRET", logonTime = "10:30";
  std::string conference = "2", language = " EN ", user = "JOHN Q SMITH", comPort = "2";
  int16_t userRecord = 2, logonMinute = 630, minutesUsed = 5, timeAllowed = 60, kb = 500, minutesLeft = 45;
  uint8_t node = 3;

  std::string Bytes() const {
    using namespace pcbsys;
    std::string r = Pattern(kSize, 1);
    Put(r, kScreenOn, screen);
    Put(r, kPrinterOn, printer);
    Put(r, kPageBell, bell);
    Put(r, kCallerAlarm, alarm);
    Put(r, kSysopFlag, sysop);
    Put(r, kErrorCorrected, ec);
    Put(r, kGraphics, graphics);
    Put(r, kPortRate, port);
    Put(r, kConnectRate, connect);
    PutLeI16(r, kUserRecord.offset, userRecord);
    Put(r, kFirstName, first);
    Put(r, kPassword, password);
    PutLeI16(r, kLogonMinute.offset, logonMinute);
    PutLeI16(r, kMinutesUsed.offset, minutesUsed);
    Put(r, kLogonTime, logonTime);
    PutLeI16(r, kTimeAllowed.offset, timeAllowed);
    PutLeI16(r, kKbAllowed.offset, kb);
    Put(r, kConference, conference);
    Put(r, kLanguage, language);
    Put(r, kUserName, user);
    PutLeI16(r, kMinutesLeft.offset, minutesLeft);
    PutLeU8(r, kNodeNumber.offset, node);
    Put(r, kComPort, comPort);
    return r;
  }
};

// The fields of the caller's user-file record.
struct PcbUserFixture {
  std::string city = "DALLAS, TX", dataPhone = "214-555-0101", homePhone = "214-555-0199", lastDateOn = "931224";
  std::string expert = "N", protocol = "Z", lastScan = "931220", comment = "LIKES SAUCERS", expires = "951231";
  uint8_t security = 20, pageLength = 23;
  int16_t timesOn = 42, uploads = 7, downloads = -3, elapsed = 12;

  std::string Bytes() const {
    using namespace pcbuser;
    std::string r = Pattern(kSize, 9);
    Put(r, kCity, city);
    Put(r, kDataPhone, dataPhone);
    Put(r, kHomePhone, homePhone);
    Put(r, kLastDateOn, lastDateOn);
    Put(r, kExpertMode, expert);
    Put(r, kProtocol, protocol);
    Put(r, kLastScanDate, lastScan);
    PutLeU8(r, kSecurityLevel.offset, security);
    PutLeI16(r, kTimesOn.offset, timesOn);
    PutLeU8(r, kPageLength.offset, pageLength);
    PutLeI16(r, kUploads.offset, uploads);
    PutLeI16(r, kDownloads.offset, downloads);
    Put(r, kUserComment, comment);
    PutLeI16(r, kElapsedTimeOn.offset, elapsed);
    Put(r, kExpirationDate, expires);
    return r;
  }
};

// The fields of a USERS.SYS fixture; alias fields only from version 1500 on.
struct UsersSysFixture {
  int16_t version = 1400;
  std::string user = "JANE DOE", city = "TULSA, OK", password = "UFO", dataPhone = "918-555-0100";
  std::string homePhone = "918-555-0111", protocol = "Y", comment = "SAW LIGHTS", aliasFlag = "1", alias = "STARGAZER";
  uint8_t expert = 1, pageLength = 24;
  int16_t security = 110, timesOn = 9, uploads = 4, downloads = 6, elapsed = 15;
  int32_t messages = 70000;

  std::string Bytes() const {
    using namespace userssys;
    std::string r = Pattern(version >= kAliasVersion ? kAliasSize : kSize, 5);
    PutLeI16(r, kVersion.offset, version);
    auto nul = [&](RecordField f, const std::string& t) { PutFieldText(r, f.offset, f.width, t, '\0'); };
    nul(kUserName, user);
    nul(kCity, city);
    nul(kPassword, password);
    Put(r, kDataPhone, dataPhone);
    Put(r, kHomePhone, homePhone);
    PutLeU8(r, kExpertMode.offset, expert);
    Put(r, kProtocol, protocol);
    PutLeI16(r, kSecurityLevel.offset, security);
    PutLeI16(r, kTimesOn.offset, timesOn);
    PutLeU8(r, kPageLength.offset, pageLength);
    PutLeI16(r, kUploads.offset, uploads);
    PutLeI16(r, kDownloads.offset, downloads);
    nul(kUserComment, comment);
    PutLeI16(r, kElapsedTimeOn.offset, elapsed);
    PutLeI32(r, kMessagesLeft.offset, messages);
    if (version >= kAliasVersion) {
      Put(r, kAliasFlag, aliasFlag);
      nul(kAlias, alias);
    }
    return r;
  }
};

// PCBOARD.DAT of `lines` lines: the user file, the caller log and the sysop-flag line.
inline std::string PcboardDat(const std::string& usersFile = "USERS", const std::string& callerLog = "CALLER",
                              const std::string& sysopLine = "0", size_t lines = pcbdat::kLinesRead) {
  std::string out;
  for (size_t n = 1; n <= lines; ++n) {
    std::string line = n == pcbdat::kUsersFileLine  ? usersFile
                       : n == pcbdat::kCallerLogLine ? callerLog
                       : n == pcbdat::kSysopFlagLine ? sysopLine
                                                     : "line " + std::to_string(n);
    out += line + "\r\n";
  }
  return out;
}

// The file's bytes; empty when it cannot be read.
inline std::string FileOrEmpty(const std::string& path) { return ReadFileBytes(path).value_or(""); }

// Replaces the file's contents; fails the test when it cannot.
inline void WriteFile(const std::string& path, const std::string& bytes) { ASSERT_TRUE(WriteFileBytes(path, bytes)); }

// Runs each test in a fresh temporary directory with PCBDAT unset.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_pcb_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    if (const char* v = getenv("PCBDAT")) saved_pcbdat_ = v;
    unsetenv("PCBDAT");
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    if (!saved_pcbdat_.empty()) setenv("PCBDAT", saved_pcbdat_.c_str(), 1);
    else unsetenv("PCBDAT");
  }

  std::filesystem::path dir_, old_;
  std::string saved_pcbdat_;
};

// How a reader ended: normally, through the error trap's DoorError, or by an exit.
struct Outcome {
  int error = 0;
  bool exited = false;
  bool operator==(const Outcome&) const = default;
};

// Runs the reader of format on PCBOARD.SYS or USERS.SYS in the working directory.
inline Outcome RunReader(FakeDoor& d, int format) {
  try {
    if (format == kDropPcboardSys) {
      d.s.caller.dropFilePath = "PCBOARD.SYS";
      ReadPcboardSys(d.s);
    } else {
      d.s.caller.dropFilePath = "USERS.SYS";
      ReadUsersSys(d.s);
    }
  } catch (const DoorError& e) {
    return {e.number(), false};
  } catch (const DoorExit&) {
    return {0, true};
  }
  return {};
}

// A tiny deterministic generator, the same on every platform.
struct Xorshift {
  uint32_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// Reads the files with the format's reader and, when that succeeds and the
// paths from PCBOARD.DAT are still the fixture's, writes them back. Only the
// door's own ways out may end it.
inline void ReadAndWriteBack(int format, bool logoff) {
  FakeDoor d;
  if (RunReader(d, format) != Outcome{}) return;
  CallerInfo& c = d.s.caller;
  if (c.usersFilePath != "USERS" || c.callerLogPath != "CALLER") return;
  c.logoffOnExit = logoff ? 1 : 0;
  c.minutesRemaining = 9;
  try {
    WriteBackDropFile(d.s);
  } catch (const DoorError&) {
  }
}

// Cuts each fixture file at every length, then flips bytes at random; nothing
// may crash, hang or throw anything but the door's own errors and exits.
inline void CorruptEveryFile(int format, const std::vector<std::pair<std::string, std::string>>& files) {
  auto restore = [&] {
    for (const auto& [name, bytes] : files) WriteFile(name, bytes);
    std::filesystem::remove("CALLER3");
  };
  for (size_t f = 0; f < files.size(); ++f) {
    for (size_t len = 0; len <= files[f].second.size(); ++len) {
      restore();
      WriteFile(files[f].first, files[f].second.substr(0, len));
      ReadAndWriteBack(format, len % 2 == 1);
    }
  }
  Xorshift rng{0x5EED1995u};
  for (int round = 0; round < 400; ++round) {
    restore();
    auto [name, bytes] = files[rng.Next() % files.size()];
    for (uint32_t flips = 1 + rng.Next() % 8; flips > 0; --flips)
      bytes[rng.Next() % bytes.size()] ^= static_cast<char>(1 + rng.Next() % 255);
    WriteFile(name, bytes);
    ReadAndWriteBack(format, round % 2 == 1);
  }
}

}  // namespace kx::pcbtest
