// The one record that describes the caller and the line for the whole door run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// Which drop file was read; its value is `dropFormat`.
enum DropFormat : int16_t {
  kDropNone = 0,
  kDropPcboardSys = 1,
  kDropUsersSys = 2,
  kDropDoorSys = 3,
  kDropCallinfoBbs = 4,
  kDropDorinfoDef = 6,
  kDropSfdoorsDat = 7,
  kDropUserinfoDat = 8,
  kDropGtuserBbs = 9,
  kDropTribbsSys = 10,
  kDropDoor32Sys = 11,
};

// How the caller's line reaches the door.
enum class LineKind { kNone, kStdio, kSocket, kSerial };

// Everything the door knows about the caller and the line. Text fields start
// empty and numbers 0; flags hold -1 for yes and 0 for no.
struct CallerInfo {
  std::string aliasName;
  int32_t downloadBytesAllowed = 0;
  std::string connectRate;
  std::string portRate;
  std::string bbsName;
  std::string birthDate;
  int16_t callerAlarm = 0;
  std::string callerLogPath;
  std::string city;
  int16_t comPort = 0;
  int32_t maxDailyKb = 0;
  int16_t screenOn = 0;
  int32_t filesToday = 0;
  int32_t downloads = 0;
  int16_t errorCorrected = 0;
  std::string conference;
  std::string expertMode;
  std::string expirationDate;
  std::string firstName;
  int16_t useFossil = 0;
  int16_t ansiTerminal = 0;
  std::string homePhone;
  int16_t portIrq = 0;
  std::string lastDateOn;
  std::string lastScanDate;
  int32_t securityLevel = 0;
  int16_t localMode = 0;
  std::string logonTime;
  int16_t logonMinute = 0;
  int32_t logonSeconds = 0;
  int16_t colorGraphics = 0;
  int32_t messagesLeft = 0;
  std::string userName;
  int16_t nodeNumber = 0;
  int16_t pageBell = 0;
  int16_t pageLength = 0;
  std::string password;
  int16_t printerOn = 0;
  std::string doorTitle;
  std::string protocol;
  std::string dropFilePath;
  std::string sysopFirstName;
  std::string sysopFlag;
  std::string sysopLastName;
  std::string sysopName;
  int16_t dropFormat = kDropNone;
  int16_t timeAllowed = 0;
  int16_t minutesRemaining = 0;
  int16_t timesOn = 0;
  int16_t minutesUsed = 0;
  int32_t dailyKbTotal = 0;
  int32_t downloadKb = 0;
  int32_t uploadKb = 0;
  int32_t uploads = 0;
  std::string userComment;
  int16_t userRecord = 0;
  std::string usersFilePath;
  std::string doorVersion;
  std::string dataPhone;
  int16_t elapsedTimeOn = 0;
  std::string comPortText;
  std::string graphicsText;
  int16_t logoffOnExit = 0;
  int16_t minutesLeft = 0;
  std::string lastName;
  int16_t doorStartMinute = 0;
  int16_t timeAdjustment = 0;

  // The drop file's lines as read, numbered from 1 (index 0 unused), for the write-back.
  std::vector<std::string> dropLines;
  // Raw PCBoard records as read, for the write-back.
  std::string pcboardSysRecord, pcbUserRecord, usersSysRecord;

  // The line the drop file or the command line chose, and its descriptor (socket, serial).
  LineKind lineKind = LineKind::kNone;
  int lineHandle = -1;
  // The ANSI flag as the drop file gave it, before the probe.
  int16_t dropAnsiTerminal = 0;

  // Line n of dropLines ("" when absent).
  const std::string& DropLine(size_t n) const {
    static const std::string kEmpty;
    return n < dropLines.size() ? dropLines[n] : kEmpty;
  }
};

}  // namespace kx
