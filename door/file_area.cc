/*
 * Runs two caller screens: the download area, driven by the control file, and a menu of
 * information texts. FileArea shows the entries, takes a number and a protocol letter, then reads
 * the control file a second time and picks the entry from that fresh copy before SendEntry starts
 * the transfer. Answers arrive in s.con.inputText, which the next question overwrites, so each is
 * used or copied first.
 */
#include "door/file_area.h"

#include "common/files.h"
#include "common/text.h"
#include "framework/display.h"
#include "framework/display_files.h"
#include "framework/errors.h"
#include "framework/input.h"
#include "framework/transfer.h"

namespace kx {
namespace {

// Entries listed before the list waits for Enter.
constexpr int kEntriesPerPause = 15;
// The run-time's "input past end of file".
constexpr int kInputPastEnd = 62;

std::vector<DownloadEntry> ReadDownloadControl() {
  auto lines = ReadTextLines(kDownloadControlName);
  // FileArea has already found the file, so failing here means it vanished or cannot be read,
  // which is an error and not an empty area.
  if (!lines) ThrowFileError(kDownloadControlLocation);
  return DownloadEntries(*lines);
}

// The transfer script of a protocol letter; nullptr for any other answer.
const char* ScriptFor(const std::string& protocol) {
  // Compares capitals only; FileArea stores the letter in upper case.
  if (protocol == "X") return "xdown";
  if (protocol == "Y") return "ydown";
  if (protocol == "Z") return "zdown";
  return nullptr;
}

void SendEntry(Door& d, const DownloadEntry& entry) {
  const char* script = ScriptFor(d.s.caller.protocol);
  // An unknown protocol letter cancels the download without a message.
  if (!script) return;
  const std::string path = ResolvePath(entry.path);
  if (!PlainFileExists(path)) {
    // Reports the path as the sysop wrote it, not the resolved one, so that the line can be found
    // in the control file.
    TellSysop(d.s, "download.ctl names a file that is not there: " + entry.path);
    NewLines(d.s, 1);
    PrintLine(d, " Sorry, that file is not on this board right now.", 12);
    PressEnter(d.s);
    return;
  }
  RunTransfer(d.s, script, path);
}

}  // namespace

std::vector<DownloadEntry> DownloadEntries(const std::vector<std::string>& lines) {
  std::vector<DownloadEntry> entries;
  for (size_t i = 0; i < lines.size(); i += 2) {
    if (i + 1 >= lines.size()) {
      throw DoorError(kInputPastEnd, kDownloadPairLocation, "download.ctl: description without a path line");
    }
    entries.push_back({lines[i], lines[i + 1]});
  }
  return entries;
}

void FileArea(Door& d) {
  Session& s = d.s;
  ClearScreen(s, 0);
  if (!PlainFileExists(kDownloadControlName)) {
    PrintLine(d, "No Files To Download.", 12);
    PressEnter(s);
    return;
  }
  NewLines(s, 1);
  d.screen.lineColour = 14;
  for (const char* text : {"The SysOp of this Board has made the following file(s) available to you ",
                           "to help you in your research."}) {
    d.screen.lineText = text;
    PrintLine(d);
  }
  NewLines(s, 2);

  const std::vector<DownloadEntry> entries = ReadDownloadControl();
  int counter = 1;
  for (size_t n = 1; n <= entries.size(); ++n) {
    d.screen.lineText = BlankNumber(static_cast<int64_t>(n));
    d.screen.lineColour = 12;
    d.screen.keepLineOpen = 0;
    PrintLine(d);
    PrintLine(d, "     " + entries[n - 1].description, 11);
    // The counter starts at 1 and is raised before the test, so it reaches 16 after the 15th
    // entry. The list pauses there, and again after the 30th.
    if (++counter > kEntriesPerPause) {
      PressEnter(s);
      counter = 1;
    }
  }

  GetInput(s, 20, 180, 14, 1, 1, "Input NUMBER of file to Download ( Q to QUIT ) : ", 3, 0, 0, 0, 1);
  if (Upper(s.con.inputText) == "Q") return;
  // Taken now because the protocol question reuses inputText.
  const int32_t k = NumericValue(s.con.inputText);

  NewLines(s, 1);
  d.screen.lineColour = 3;
  for (const char* text : {" [~X~] modem", " [~Y~] modem", " [~Z~] modem"}) {
    d.screen.lineText = text;
    PrintLine(d);
  }
  NewLines(s, 1);
  GetInput(s, 1, 180, 14, 1, 1, "Download Protocol : ", 3, 0, 0, 0, 1);
  s.caller.protocol = Upper(s.con.inputText);

  // The list is read again: the sysop may have changed it meanwhile.
  const std::vector<DownloadEntry> again = ReadDownloadControl();
  // Checked against the fresh list, so a number that was valid on screen is refused if the list
  // has since become shorter. The test for k < 1 is needed because 0 would pass the size test and
  // then index before the first entry.
  if (k < 1 || static_cast<size_t>(k) > again.size()) {
    PrintLine(d, " You have entered an Incorrect Number to Download...", 12);
    PressEnter(s);
    return;
  }
  SendEntry(d, again[static_cast<size_t>(k) - 1]);
}

void InfoFilesMenu(Door& d) {
  Session& s = d.s;
  struct InfoFile {
    const char* title;
    const char* ansi;
    const char* plain;
  };
  static constexpr InfoFile kFiles[] = {
      {"[^1^] Speiser UFO Ratings", "speiser.ans", "speiser.asc"},
      {"[^2^] Hynek UFO Ratings", "hynek.ans", "hynek.asc"},
      {"[^3^] Berliner UFO Ratings", "berliner.ans", "berliner.asc"},
  };
  // Draws the menu again after each text; any answer but 1 to 3 leaves.
  for (;;) {
    ClearScreen(s, 0);
    PrintLine(d, "*--- UFO Information Files....", 14);
    NewLines(s, 3);
    PrintLine(d, "                  Select from Information Main Menu", 9);
    NewLines(s, 1);
    d.screen.lineColour = 3;
    for (const InfoFile& f : kFiles) {
      d.screen.lineText = f.title;
      PrintLine(d);
    }
    d.screen.lineText = "[^4^] Quit";
    PrintLine(d);
    NewLines(s, 2);
    d.screen.lineText = " Selection.....";
    d.screen.lineColour = 14;
    d.screen.keepLineOpen = 0;
    PrintLine(d);
    d.screen.answerMaxLength = 1;
    ReadAnswer(d);
    const std::string a = Answer(d);
    if (a != "1" && a != "2" && a != "3") return;
    // The answer is exactly "1", "2" or "3" here, so the index stays within 0 to 2; "2" gives 1,
    // the Hynek entry.
    const InfoFile& f = kFiles[a[0] - '1'];
    // The ANSI flag is -1 when set; any other value selects the plain text.
    ShowPagedFile(s, s.caller.ansiTerminal == -1 ? f.ansi : f.plain, 0, 0);
    PressEnter(s);
  }
}

}  // namespace kx
