// What the sysop sees of the door's errors and of the sysop's own terminal: each
// early error on the sysop's screen (and kept there once the door has left it)
// with one readable line on standard error; drop files the door must refuse or
// write back in place; the sysop's terminal closing while a caller is on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/process.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

// Runs the door and the batch programs as child processes and checks what reaches the terminals,
// standard error, the exit code and the board's files. A door test builds a board in a TempDir,
// spoils it or sets a limit, describes the run in SessionOptions and starts a Session. It then
// waits for a text before sending the key that answers it, and calls WaitExit before it reads
// files back, because the door still writes logs and the drop file while ending. Without /FD the
// session's pty is the sysop's own screen; with /FD and sysop_ctty the caller has the pty and the
// sysop a separate terminal. The batch error test goes through RunProcess instead, with plain
// files as its output.
constexpr int kWaitMs = 20000;
constexpr const char* kPressEnter = "Press (ENTER) to Continue";
// Serves as the sign that the main menu is up: the tests send 2 (the forms) or 7 (quit) there
// after seeing this text.
constexpr const char* kStatus = "Node Number :";
constexpr const char* kGoodbye = "Thank you for using Varnly's Kestrix";
// What the door sends to leave the alternate screen.
constexpr const char* kLeaveScreen = "\x1b[?1049l";

// The DOOR.SYS text of the boards, with line n (1-based) replaced.
std::string DoorSysWith(size_t n, const std::string& value) {
  // n counts from 1, as in the door's own numbering of the drop file, so n = 6 changes lines[5].
  // There is no range check: n must lie between 1 and the number of lines. The value may be of a
  // length the door refuses, which is how the too large file is made.
  std::vector<std::string> lines = DoorSysLines();
  lines[n - 1] = value;
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// Replaces line 1 of the board's door.cfg (the drop file's path).
bool SetDropPath(const TempDir& dir, const std::string& path) {
  // The whole file is written anew, so the three lines after the path have to be repeated here. A
  // relative path is looked up from the board's directory, where the door runs.
  return dir.Write("door.cfg", path + "\r\n" + kBoardName + "\r\nDana\r\nSkywatch\r\n");
}

// One way to spoil a board and what must follow from it. sysopScreen must hold at least one text,
// since the test uses its last one to look for the banner and for what stays after the door has
// left.
struct EarlyCase {
  const char* name;
  std::vector<std::string> args;
  bool sysopOnCtty;  // the caller on the pty (/FD), the sysop on a terminal of its own
  // Runs on the finished board before the door starts. It returns void because the ASSERT macros
  // can be used only in functions that return nothing.
  std::function<void(const TempDir&)> spoil;
  std::vector<std::string> sysopScreen;  // texts shown on the sysop's terminal, in order
  std::string stderrLine;                // the whole line on standard error
  // Compared as a prefix, because the line goes on after "ON " with text that the test does not
  // fix.
  std::string portico;                   // the start of the PORTICO.ERR line, or "" for none
};

TEST(EarlyErrorTest, EachIsShownToTheSysopAndNamedOnStandardError) {
  const EarlyCase cases[] = {
      {"DOOR.SYS missing", {}, false, [](const TempDir& d) { unlink(d.File("DOOR.SYS").c_str()); },
       {"Error reading System File!!", "File not found  Aborting......."},
       "kestrix: cannot read the drop file DOOR.SYS: No such file or directory (error 53 at 30)",
       "Portico: ERROR #  53  in Line 30  ON "},
      {"DOOR.SYS is a FIFO", {}, false,
       [](const TempDir& d) {
         // mkfifo fails when the name exists, so the plain file goes first. A plain open for
         // reading would block on a FIFO with no writer, hence the door has to look at the file
         // type before it reads.
         unlink(d.File("DOOR.SYS").c_str());
         ASSERT_EQ(mkfifo(d.File("DOOR.SYS").c_str(), 0644), 0);
       },
       {"Error reading System File!!", "Path/File access error  Aborting......."},
       "kestrix: cannot read the drop file DOOR.SYS: is a FIFO, not a plain file (error 75 at 30)",
       "Portico: ERROR #  75  in Line 30  ON "},
      {"DOOR.SYS too large", {}, false,
       [](const TempDir& d) { ASSERT_TRUE(d.Write("DOOR.SYS", DoorSysWith(33, std::string(70000, 'x')))); },
       {"Error reading System File!!", "Path/File access error  Aborting......."},
       "kestrix: cannot read the drop file DOOR.SYS: is 70322 bytes, more than such a drop file can be (65536) "
       "(error 75 at 30)",
       "Portico: ERROR #  75  in Line 30  ON "},
      {"overflow on a serial call", {}, false,
       [](const TempDir& d) { ASSERT_TRUE(d.Write("DOOR.SYS", DoorSysWith(16, "99999"))); },
       {"Overflow  Aborting......."},
       "kestrix: cannot read the drop file DOOR.SYS: value too large for its field: 99999 (error 6 at 30)",
       "Portico: ERROR #  6  in Line 30  ON "},
      {"32-bit overflow on a serial call", {}, false,
       [](const TempDir& d) { ASSERT_TRUE(d.Write("DOOR.SYS", DoorSysWith(28, "3000000000"))); },
       {"Overflow  Aborting......."},
       "kestrix: cannot read the drop file DOOR.SYS: value too large for its field: 3000000000 (error 6 at 30)",
       "Portico: ERROR #  6  in Line 30  ON "},
      {"PCBOARD.SYS missing", {}, false, [](const TempDir& d) { ASSERT_TRUE(SetDropPath(d, "PCBOARD.SYS")); },
       {"Error reading System File!!", "File not found  Aborting......."},
       "kestrix: cannot read the PCBoard file PCBOARD.SYS: No such file or directory (error 53 at 50)",
       "Portico: ERROR #  53  in Line 50  ON "},
      {"short PCBOARD.SYS beside USERS.SYS", {}, false,
       [](const TempDir& d) {
         // The configuration names USERS.SYS, yet the fault is planted in the PCBOARD.SYS beside
         // it: 4 bytes where a record takes 128. The file exists, so the error is 62 at 55 and not
         // the 53 at 50 of an absent file.
         ASSERT_TRUE(SetDropPath(d, "USERS.SYS"));
         ASSERT_TRUE(d.Write("PCBOARD.SYS", "-1 0"));
       },
       {"Error reading PCBOARD.SYS", "Input Past End  Aborting......."},
       "kestrix: cannot read the PCBoard file PCBOARD.SYS: shorter than its record of 128 bytes (error 62 at 55)",
       "Portico: ERROR #  62  in Line 55  ON "},
      {"configuration file missing under /FD", {"/FD"}, true,
       [](const TempDir& d) { unlink(d.File("door.cfg").c_str()); },
       {"File not found  Aborting......."},
       "kestrix: cannot read the door's configuration file door.cfg: No such file or directory (error 53 at 5)",
       "Portico: ERROR #  53  in Line 5  ON "},
      {"configuration naming no drop file under /FD", {"/FD"}, true,
       [](const TempDir& d) { ASSERT_TRUE(SetDropPath(d, "NODE1.TXT")); },
       {"Configuration error!  You must specify the path to one of the following:"},
       "kestrix: line 1 of the door's configuration file door.cfg names no drop file the door reads: NODE1.TXT",
       ""},
  };
  for (const EarlyCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
    tc.spoil(dir);
    SessionOptions o = DoorOptions(dir, tc.args);
    o.sysop_ctty = tc.sysopOnCtty;
    // Sends standard error to a file of its own, so that the line can be compared whole and does
    // not mix with the screens on the pty.
    o.stderr_log = dir.File("stderr.log");
    Session s;
    ASSERT_TRUE(s.Start(o)) << s.error();
    // Picks the terminal the sysop is looking at. Keys and, further down, the raw output are
    // chosen by the same flag, and the three must agree or the test would wait on one terminal and
    // type on the other.
    Terminal& sysop = tc.sysopOnCtty ? s.Sysop() : s.Caller();
    auto send_sysop = [&](const char* keys) { return tc.sysopOnCtty ? s.SendSysop(keys) : s.Send(keys); };
    for (const std::string& text : tc.sysopScreen) {
      // The texts are awaited in order with one key after each, since the door pauses on each
      // screen. A key sent before its text is shown could end the wrong pause.
      ASSERT_TRUE(s.WaitUntil([&] { return sysop.Contains(text); }, kWaitMs)) << text << "\n" << sysop.Dump();
      send_sysop(" ");  // a local key ends the pause
    }
    // The case with a wrong drop file name ends in a plain message and has no banner to check. For
    // the others, rows 8 and 9 together are 160 columns (2 x 80) and must not be blank, while rows
    // 24 and 25 must be, which shows that the status bar went with the rest of the screen.
    if (tc.sysopScreen.back().find("Aborting") != std::string::npos) {
      EXPECT_NE(sysop.Row(8) + sysop.Row(9), std::string(160, ' ')) << "no banner\n" << sysop.Dump();
      EXPECT_EQ(sysop.Row(24) + sysop.Row(25), std::string(160, ' ')) << "the status bar under the banner\n"
                                                                      << sysop.Dump();
    }
    EXPECT_EQ(s.WaitExit(kWaitMs), kConfigurationFailed);  // each case is one
    // Still there once the door has given the terminal back.
    const std::string& out = tc.sysopOnCtty ? s.SysopOutput() : s.Output();
    // Leaving the alternate screen brings back what the terminal showed before, so a message drawn
    // only on the alternate screen is lost to the sysop. The raw output is therefore searched from
    // the last leave sequence on: the final text has to be printed again after it.
    size_t left = out.rfind(kLeaveScreen);
    ASSERT_NE(left, std::string::npos);
    EXPECT_NE(out.find(tc.sysopScreen.back(), left), std::string::npos) << out.substr(left);
    if (tc.sysopOnCtty) {
      EXPECT_FALSE(s.Caller().Contains(tc.sysopScreen.back())) << "shown to the caller";
    }
    // Equality and not a search, so a second line or a stray warning on standard error fails the
    // case too.
    EXPECT_EQ(dir.Read("stderr.log"), tc.stderrLine + "\n");
    if (tc.portico.empty())
      EXPECT_FALSE(dir.Exists("PORTICO.ERR"));
    else
      EXPECT_EQ(dir.Read("PORTICO.ERR").rfind(tc.portico, 0), 0u) << dir.Read("PORTICO.ERR");
  }
}

// The opposite of the stderr_log cases: standard error is left on the pty, which under /FD is the
// caller's line. The door has to notice this and drop its error line, while the sysop still gets
// both screens on the other terminal.
TEST(EarlyErrorTest, StandardErrorOnTheCallersLineGetsNothing) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  unlink(dir.File("DOOR.SYS").c_str());
  // Under /FD the caller is on the pty, and stderr is that pty too.
  SessionOptions o = DoorOptions(dir, {"/FD"});
  // Gives the sysop a terminal apart from the pty; without it the two could not be told apart in
  // the checks on s.Output().
  o.sysop_ctty = true;
  Session s;
  ASSERT_TRUE(s.Start(o)) << s.error();
  ASSERT_TRUE(s.WaitForSysop("Error reading System File!!", kWaitMs)) << s.Sysop().Dump();
  s.SendSysop(" ");
  ASSERT_TRUE(s.WaitForSysop("Aborting", kWaitMs)) << s.Sysop().Dump();
  s.SendSysop(" ");
  EXPECT_EQ(s.WaitExit(kWaitMs), kConfigurationFailed);
  EXPECT_EQ(s.Output().find("kestrix:"), std::string::npos) << s.Output();
  EXPECT_EQ(s.Output().find("Error reading"), std::string::npos) << "the caller saw the sysop's screen";
}

TEST(FullDiskReportTest, TheLostRecordIsNamedWhenPorticoErrCannotBeWritten) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  // The file size limit is reached by ufo.tmp and PORTICO.ERR alike.
  const long limit = 4096;
  // Both files are filled to exactly 4096 bytes, the limit set below, so appending even one byte
  // to either fails. ufo.dat stays below the limit and takes the new record, which gives the state
  // under test: sighting saved, relay queue and error log not written.
  ASSERT_TRUE(dir.Write("ufo.tmp", std::string(limit, 'Q')));
  ASSERT_TRUE(dir.Write("PORTICO.ERR", std::string(limit, '-')));
  ASSERT_TRUE(dir.Write("DOOR.SYS", DoorSysWith(6, "Y")));  // the status bar on the sysop's screen
  SessionOptions o = DoorOptions(dir, {"/FD", "PHASE1"});
  // Put in front of the door's own command line, prlimit sets the limit on itself and then runs
  // the door, which inherits it. A write past the limit fails with "File too large", and the door
  // is expected to report that as its Disk Full error, number 61.
  o.argv.insert(o.argv.begin(), {"prlimit", "--fsize=" + std::to_string(limit)});
  o.sysop_ctty = true;
  o.stderr_log = dir.File("stderr.log");
  Session s;
  ASSERT_TRUE(s.Start(o)) << s.error();
  ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
  s.Send("\r");
  ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << s.Caller().Dump();
  s.Send("2");
  ASSERT_TRUE(s.WaitFor("Quit to Main Menu", kWaitMs)) << s.Caller().Dump();
  s.Send("1");
  // The prompts of the form in the order it asks them. Waiting for each one before answering keeps
  // an answer from landing in the wrong field; the same word will do for them all, as the test
  // looks at the save and not at the values.
  for (const char* prompt : {"Enter Shape of UFO", "Date UFO Sighted", "City or County", "State or Area",
                             "Time of Sighting", "Hynek Classification", "Number of Witnesses", "Sound-",
                             "Duration of Sighting", "Comments: Maximum"}) {
    ASSERT_TRUE(s.WaitFor(prompt, kWaitMs)) << s.Caller().Dump();
    s.Send("NEW\r");
  }
  ASSERT_TRUE(s.WaitFor("[S]ave or [A]bort :", kWaitMs)) << s.Caller().Dump();
  s.Send("s\r");
  ASSERT_TRUE(s.WaitForSysop("Disk Full  Aborting", kWaitMs)) << s.Sysop().Dump();
  // The banner's screen is cleared whole, the status bar of the call too.
  EXPECT_EQ(s.Sysop().Row(24) + s.Sysop().Row(25), std::string(160, ' ')) << s.Sysop().Dump();
  s.SendSysop(" ");
  EXPECT_EQ(s.WaitExit(kWaitMs), kDataFileFailed);
  // The log must be unchanged to the byte, so no part of the lost record may have been squeezed
  // in. Its text has to turn up on standard error instead, as the third part below.
  EXPECT_EQ(dir.Read("PORTICO.ERR"), std::string(limit, '-'));
  const std::string err = dir.Read("stderr.log");
  for (const char* part : {"kestrix: cannot queue the sighting for the relay in ufo.tmp: File too large (error 61 at 1302)",
                           "; the sighting is in ufo.dat but not queued in ufo.tmp",
                           "; PORTICO.ERR not written (File too large): Portico: ERROR #  61  in Line 1302  ON "})
    EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
  // The first newline is also the last character, so the three parts found above stand on one
  // line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
}

// Losing the sysop's terminal must not cost the caller the call. With /FD that terminal is the
// door's controlling terminal, whose closing raises SIGHUP; on the socket it is just standard
// input. In both cases the caller goes on to the menu, quits and gets exit code 0.
TEST(SysopTerminalTest, ClosingItLeavesTheCallerOnToTheNormalEnd) {
  struct Case {
    const char* name;
    bool socket;  // the caller on a DOOR32.SYS socket, the sysop on stdin (else /FD, the sysop on /dev/tty)
  };
  for (const Case& c : {Case{"caller on stdio, sysop on /dev/tty", false}, Case{"caller on a socket", true}}) {
    SCOPED_TRACE(c.name);
    // The same number goes to MakeBoard and to the session, so that the board and the descriptor
    // handed to the door agree.
    constexpr int kSocketFd = 5;
    TempDir dir;
    ASSERT_TRUE(MakeBoard(dir, c.socket ? DropKind::kDoor32Sys : DropKind::kDoorSys, kSocketFd));
    if (!c.socket) {
      ASSERT_TRUE(dir.Write("DOOR.SYS", DoorSysWith(6, "Y")));  // the sysop's screen on
    }
    SessionOptions o = DoorOptions(dir, c.socket ? std::vector<std::string>{} : std::vector<std::string>{"/FD"});
    if (c.socket) {
      o.mode = LineMode::kSocket;
      o.socket_fd = kSocketFd;
      o.telnet = true;
      o.sysop_pty = true;
    } else {
      o.sysop_ctty = true;
    }
    Session s;
    ASSERT_TRUE(s.Start(o)) << s.error();
    ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
    // The sysop's copy of the screen must be up as well before the hang-up. Otherwise the terminal
    // could close while the door is still setting it up, which is a different case.
    ASSERT_TRUE(s.WaitUntil([&] { return s.Sysop().Contains(kPressEnter); }, kWaitMs)) << s.Sysop().Dump();
    // Comes before the caller's Enter, so the next screens are drawn while the sysop's terminal is
    // already gone.
    s.HangUpSysop();
    s.Send("\r");
    ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << s.Caller().Dump() << "ended with " << s.WaitExit(100);
    s.Pump(100);
    s.Send("7");
    EXPECT_TRUE(s.WaitFor(kGoodbye, kWaitMs)) << s.Caller().Dump();
    EXPECT_EQ(s.WaitExit(kWaitMs), 0);
    // An exit code alone would not tell a normal end from a kill; 0 here means that no signal such
    // as SIGHUP or SIGPIPE ended the door.
    EXPECT_EQ(s.TermSignal(), 0);
    if (!c.socket) {
      std::vector<std::string> back = SplitCrLf(dir.Read("DOOR.SYS"));
      ASSERT_GE(back.size(), 19u);
      EXPECT_EQ(back[16], "12-01-24") << "written back after the normal end";
    }
  }
}

// Here the terminal that goes is the one the call itself runs on, so the door has to end, unlike
// in the test above. It must do so by its own path with exit code 0, and not by dying of the
// hang-up signal.
TEST(SysopTerminalTest, ALocalCallEndsWhenItsTerminalGoes) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  Session s;
  ASSERT_TRUE(s.Start(DoorOptions(dir, {"LOCAL"}))) << s.error();
  ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
  s.HangUp();
  EXPECT_EQ(s.WaitExit(kWaitMs), 0);
  EXPECT_EQ(s.TermSignal(), 0) << "ended by the signal instead of the carrier watch";
}

// ---- Drop-file write-back ------------------------------------------------------

// Runs the door on the board until the caller quits from the main menu; the
// door runs as `as_user` (a user name) when given.
int CallAndQuit(const TempDir& dir, const std::vector<std::string>& args, const std::string& as_user = "") {
  // Returns -2 when the session cannot start, otherwise the door's exit code. A prompt that does
  // not come is no failure in itself: the function then waits for the door to end and hands back
  // its code, which lets callers expect an early end as well as a normal one.
  SessionOptions o = DoorOptions(dir, args);
  o.sysop_ctty = true;
  o.stderr_log = dir.File("stderr.log");
  // setpriv changes the user and group and then runs the door in its place. It needs root, and
  // --clear-groups drops root's supplementary groups, which could otherwise still grant access to
  // files.
  if (!as_user.empty())
    o.argv.insert(o.argv.begin(), {"setpriv", "--reuid=" + as_user, "--regid=nogroup", "--clear-groups"});
  Session s;
  if (!s.Start(o)) return -2;
  if (!s.WaitFor(kPressEnter, kWaitMs)) return s.WaitExit(kWaitMs);
  s.Send("\r");
  if (!s.WaitFor(kStatus, kWaitMs)) return s.WaitExit(kWaitMs);
  s.Pump(100);
  s.Send("7");
  // The result is not looked at, because a door that fails its write-back may end without this
  // text; the exit code decides.
  s.WaitFor(kGoodbye, kWaitMs);
  return s.WaitExit(kWaitMs);
}

// A read-only file can still be read, so the call runs normally and the refusal comes at the
// write-back: error 75 at 31, where a failed read is at 30. The test also runs as root, whom the
// mode bits do not stop, and a rename could replace such a file. The door therefore has to look at
// the mode itself.
TEST(WriteBackTest, ARefusedDropFileIsErrorSeventyFiveAndStaysAsItWas) {
  struct Case {
    const char* name;
    mode_t mode;
    std::string detail;
  };
  const Case cases[] = {
      {"read-only", 0444, "the drop file is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
    const std::string before = dir.Read("DOOR.SYS");
    ASSERT_EQ(chmod(dir.File("DOOR.SYS").c_str(), c.mode), 0);
    EXPECT_EQ(CallAndQuit(dir, {"/FD"}), kConfigurationFailed);
    EXPECT_EQ(dir.Read("DOOR.SYS"), before);
    EXPECT_EQ(dir.Read("PORTICO.ERR").rfind("Portico: ERROR #  75  in Line 31  ON ", 0), 0u) << dir.Read("PORTICO.ERR");
    EXPECT_EQ(dir.Read("stderr.log"),
              "kestrix: cannot write back the drop file DOOR.SYS: " + c.detail + " (error 75 at 31)\n");
  }
}

TEST(WriteBackTest, InPlaceOnAFullDiskLeavesTheOldFileWhole) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  // Flags given as empty lines come back as N: the new file is 4 bytes longer.
  std::vector<std::string> lines = DoorSysLines();
  for (size_t n = 6; n <= 9; ++n) lines[n - 1] = "";
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  // Through a symbolic link the door rewrites the file in place.
  ASSERT_TRUE(dir.Write("node1/DOOR.SYS", text));
  // symlink fails when the name exists, so the plain file is removed first. The link's target is
  // relative to the link's own directory, which is the board's.
  ASSERT_EQ(unlink(dir.File("DOOR.SYS").c_str()), 0);
  ASSERT_EQ(symlink("node1/DOOR.SYS", dir.File("DOOR.SYS").c_str()), 0);
  SessionOptions o = DoorOptions(dir, {"/FD"});
  // The limit allows 2 of the 4 extra bytes. The old file fits, but a new one written over it
  // would stop 2 bytes short of its end, so the door must notice the failure and leave or restore
  // the old contents.
  o.argv.insert(o.argv.begin(), {"prlimit", "--fsize=" + std::to_string(text.size() + 2)});
  o.sysop_ctty = true;
  o.stderr_log = dir.File("stderr.log");
  Session s;
  ASSERT_TRUE(s.Start(o)) << s.error();
  ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
  s.Send("\r");
  ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << s.Caller().Dump();
  s.Pump(100);
  s.Send("7");
  ASSERT_TRUE(s.WaitForSysop("Disk Full  Aborting", kWaitMs)) << s.Sysop().Dump();
  s.SendSysop(" ");
  EXPECT_EQ(s.WaitExit(kWaitMs), kConfigurationFailed);
  // The file behind the link must equal the old text, empty flags included; a mix of old and new
  // lines or a cut end would fail here.
  EXPECT_EQ(dir.Read("node1/DOOR.SYS"), text) << "a torn drop file";
  EXPECT_EQ(dir.Read("stderr.log"), "kestrix: cannot write back the drop file DOOR.SYS: File too large (error 61 at 31)\n");
}

TEST(WriteBackTest, InANodeDirectoryTheDoorMayNotWriteTheFileIsRewrittenInPlace) {
  // Root is needed twice: to give files to another user and to start the door as that user through
  // setpriv.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door as nobody:nogroup";
  passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  // The BBS's node directory: the door may write DOOR.SYS but not the directory.
  ASSERT_EQ(mkdir(dir.File("node1").c_str(), 0755), 0);
  // The directory just made belongs to root with mode 0755, so nobody can enter it but not create
  // or rename files there. That rules out writing a new file and moving it over the old one.
  ASSERT_EQ(rename(dir.File("DOOR.SYS").c_str(), dir.File("node1/DOOR.SYS").c_str()), 0);
  ASSERT_TRUE(SetDropPath(dir, dir.File("node1/DOOR.SYS")));
  const std::string node_door_sys = dir.File("node1/DOOR.SYS");
  // Ownership goes to nobody, whose owner bits in the mode 0640 set next let the door read and
  // write this one file.
  ASSERT_EQ(chown(node_door_sys.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(node_door_sys.c_str(), 0640), 0);
  // The door's own data directory is its to write.
  ASSERT_EQ(chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Taken after the last chown and chmod, so that later differences come from the door's run.
  struct stat before {};
  ASSERT_EQ(stat(node_door_sys.c_str(), &before), 0);

  EXPECT_EQ(CallAndQuit(dir, {"/FD"}, "nobody"), 0);
  EXPECT_FALSE(dir.Exists("PORTICO.ERR")) << dir.Read("PORTICO.ERR");
  EXPECT_EQ(dir.Read("stderr.log"), "");
  std::vector<std::string> back = SplitCrLf(dir.Read("node1/DOOR.SYS"));
  ASSERT_EQ(back.size(), 52u) << dir.Read("node1/DOOR.SYS");
  EXPECT_EQ(back[16], "12-01-24") << "the date as the door writes it back";
  struct stat after {};
  ASSERT_EQ(stat(node_door_sys.c_str(), &after), 0);
  // A file moved into place would have a new inode number; the same number shows that the contents
  // were written into the existing file. Owner, group and mode are compared as well, since the BBS
  // must still be able to use the file.
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

// ---- --help and --version -----------------------------------------------------

TEST(HelpTest, EveryProgramAnswersHelpAndVersionAndTouchesNoFile) {
  // Each program and word gets a fresh empty directory, so the check at the end catches a file
  // made by that run, including one named after the word itself.
  for (const char* program : {"kestrix", "kxposter", "kxharvest", "kxanswer", "kxrelay", "kxsent", "kxufodat"}) {
    // The loop variable is a std::string on purpose: with const char* the comparison with "--help"
    // below would compare addresses and not text.
    for (const std::string word : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + word);
      TempDir dir;
      SessionOptions o;
      o.argv = {Binary(program), word};
      o.cwd = dir.path();
      Session s;
      ASSERT_TRUE(s.Start(o)) << s.error();
      const std::string wanted = word == "--help" ? std::string("usage: ") + program : std::string(program) + " ";
      EXPECT_TRUE(s.WaitForOutput(wanted, kWaitMs)) << s.Output();
      EXPECT_EQ(s.WaitExit(kWaitMs), 0);
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file made or taken for the word";
    }
  }
}

// The batch programs' error lines on standard error as well as in their
// progress on standard output, and once only where the two are one file.
TEST(HelpTest, BatchErrorsGoToStandardErrorAndStayInTheProgress) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string error;  // a line of standard error, after "program: "
  };
  // Each program runs in a directory without the files it needs and so has to fail. An empty error
  // text, as for kxposter, means that only the "program: " prefix is checked.
  const Case cases[] = {
      {"kxrelay", {}, "ERROR: "},
      {"kxanswer", {}, "ERROR: "},
      {"kxharvest", {"echo.cfg"}, "Error nr 53 occurred. File: echo.cfg not found..."},
      {"kxposter", {"echo.cfg"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    std::vector<std::string> argv = {Binary(c.program)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    for (bool joined : {false, true}) {
      SCOPED_TRACE(joined ? "2>&1" : "apart");
      const std::string out_path = dir.File("out.log"), err_path = dir.File("err.log");
      // Both rounds share one directory, so the logs of the first are removed before the second.
      // In the joined round err.log is not made at all.
      unlink(out_path.c_str());
      unlink(err_path.c_str());
      ProcessOptions po;
      po.cwd = dir.path();
      po.stdoutFd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      // When joined, one descriptor serves as both streams, as 2>&1 does in a shell. The program
      // has to find out for itself that the two are the same file.
      po.stderrFd = joined ? po.stdoutFd : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(po.stdoutFd, 0);
      ASSERT_GE(po.stderrFd, 0);
      ProcessResult r = RunProcess(argv, po);
      close(po.stdoutFd);
      // In the joined round this is the descriptor closed just above, and closing it twice could
      // hit an unrelated file.
      if (!joined) close(po.stderrFd);
      EXPECT_TRUE(r.kind == ProcessResult::Kind::kExited && r.code != 0) << r.Describe(c.program);
      const std::string out = dir.Read("out.log"), err = dir.Read("err.log");
      const std::string prefix = std::string(c.program) + ": " + c.error;
      if (joined) {
        // kxposter is the exception: its joined output must carry the prefixed line. The other
        // three must show the error once as their progress prints it, with no prefixed copy.
        if (std::string(c.program) == "kxposter") {
          EXPECT_NE(out.find("kxposter: "), std::string::npos) << out;
        } else {
          // The screen's line and no copy of it.
          const size_t shown = out.find(c.error);
          ASSERT_NE(shown, std::string::npos) << out;
          EXPECT_EQ(out.find(c.error, shown + 1), std::string::npos) << "shown once:\n" << out;
          EXPECT_EQ(out.find(prefix), std::string::npos) << out;
        }
        continue;
      }
      EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
      EXPECT_EQ(err.back(), '\n') << err;
      // Every line of standard error is an error line, also shown in the progress.
      for (std::string_view rest = err; !rest.empty();) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        // Drops the line and its newline. The minimum covers a last line with no newline: for a
        // rest of "ab" the line has 2 characters, and min(2, 3) removes just those 2.
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        ASSERT_EQ(line.rfind(std::string(c.program) + ": ", 0), 0u) << err;
        if (std::string(c.program) != "kxposter") {
          // Skips the program's name, the colon and the space, so for "kxrelay: " 7 + 2 = 9
          // characters; what remains must also be in the progress.
          EXPECT_NE(out.find(line.substr(std::strlen(c.program) + 2)), std::string::npos) << out;
        }
      }
    }
  }
}

// The names in a directory.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is not fixed. Sorting makes the lists comparable and is a precondition of the
  // binary search in the start test.
  std::sort(names.begin(), names.end());
  return names;
}

// 256 bytes in a fixed scrambled order: a drop file that is no text.
std::string ScrambledBytes() {
  std::string bytes;
  // 167 is odd, so the 256 values of i give 256 different bytes. The first four are 13, 180, 91
  // and 2 (3 * 167 + 13 = 514, less 512), which is why the door's message names the byte 0x02 at
  // offset 3. Changing either number changes that message.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>((i * 167 + 13) & 0xFF);
  return bytes;
}

// One way to start the door and all that may come of it. The placeholders stand for paths known
// only at run time: "<board>" and "<base>", the last part of the board's path, in args, and
// "<cwd>" and "<board>" in stderrText.
struct StartCase {
  const char* name;
  // In the board's directory (else in an empty one, with the board's door.cfg by its full path).
  bool inBoard;
  std::vector<std::string> args;  // after the program; "<board>" stands for the board's path
  std::function<void(const TempDir&)> spoil;
  std::vector<std::string> screen;  // shown on the terminal the door was started from, in order
  std::string stdoutStart;          // what standard output starts with ("" for anything)
  std::string stderrText;           // all of standard error ("<cwd>" stands for the directory)
  // Must be in sorted order, capitals before small letters as in "PORTICO.ERR", "ufo.dat", because
  // it is compared with a list in the order of Names.
  std::vector<std::string> created;  // names the run adds to its directory
  int exit;                          // the exit code
};

TEST(StartTest, EachWayToStartWrongIsOneLineAndCreatesNothingOutsideTheBoard) {
  const std::string kUsage = "usage: kestrix <door.cfg>";
  const std::string kRefused =
      "kestrix: <cwd> is not the door's data directory: it holds no ufo.dat, main.ans or main.asc, nor the "
      "configuration file <board>/door.cfg; start the door there\n";
  auto none = [](const TempDir&) {};
  auto door32 = [](const std::string& text) {
    // Captures the text by value: the returned function runs in the loop below, long after the
    // argument of door32 is gone.
    return [text](const TempDir& d) {
      ASSERT_TRUE(SetDropPath(d, "DOOR32.SYS"));
      ASSERT_TRUE(d.Write("DOOR32.SYS", text));
    };
  };
  const StartCase cases[] = {
      {"no arguments", false, {}, none, {}, kUsage, "", {}, 0},
      {"-h", false, {"-h"}, none, {}, kUsage, "", {}, 0},
      {"--help", false, {"--help"}, none, {}, kUsage, "", {}, 0},
      {"outside the data directory", false, {"<board>/door.cfg"}, none, {}, "", kRefused, {}, kConfigurationFailed},
      {"outside it with LOCAL", false, {"<board>/door.cfg", "LOCAL"}, none, {}, "", kRefused, {},
       kConfigurationFailed},
      {"the board's directory by another name, without its menu files", true, {"../<base>/door.cfg"},
       [](const TempDir& d) {
         // With the menu files gone and ufo.dat not yet there (the run creates it), only the
         // configuration file marks the directory as the board's, and it is given by a roundabout
         // path. The door must see that both are one place. DOOR.SYS is removed to end the run at
         // a known error.
         for (const char* name : {"main.ans", "main.asc", "DOOR.SYS"}) unlink(d.File(name).c_str());
       },
       {"Error reading System File!!", "File not found  Aborting......."}, "",
       "kestrix: cannot read the drop file DOOR.SYS: No such file or directory (error 53 at 30)\n",
       {"PORTICO.ERR", "ufo.dat"}, kConfigurationFailed},
      {"/FD from a terminal and no DOOR.SYS", true, {"door.cfg", "/FD"},
       [](const TempDir& d) { unlink(d.File("DOOR.SYS").c_str()); },
       {"Error reading System File!!", "File not found  Aborting......."}, "",
       "kestrix: cannot read the drop file DOOR.SYS: No such file or directory (error 53 at 30)\n",
       {"PORTICO.ERR", "ufo.dat"}, kConfigurationFailed},
      {"a DOOR32.SYS of scrambled bytes", true, {"door.cfg"}, door32(ScrambledBytes()),
       {"Error reading System File!!", "Path/File access error  Aborting......."}, "",
       "kestrix: cannot read the drop file DOOR32.SYS: is not a text file (the byte 0x02 at offset 3) (error 75 at "
       "35)\n",
       {"PORTICO.ERR", "ufo.dat"}, kConfigurationFailed},
      {"a DOOR32.SYS socket handle that is not open", true, {"door.cfg"},
       door32("2\r\n9\r\n38400\r\nBBS\r\n1\r\nJane Observer\r\nJane\r\n10\r\n60\r\n1\r\n3\r\n"),
       {"Device unavailable  Aborting......."}, "",
       "kestrix: cannot open the caller's line (the line the drop file names): handle 9 is not open (Bad file "
       "descriptor) (error 68 at 15)\n",
       {"PORTICO.ERR", "ufo.dat"}, kCallerLineFailed},
  };
  for (const StartCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The log of standard error has a directory of its own, so that it does not count among the
    // names the run creates.
    TempDir board, elsewhere, logs;
    ASSERT_TRUE(MakeBoard(board, DropKind::kDoorSys));
    tc.spoil(board);
    const TempDir& cwd = tc.inBoard ? board : elsewhere;
    // Taken after spoil, so that files the case adds or removes itself are not laid to the door.
    const std::vector<std::string> before = Names(cwd.path());
    SessionOptions o;
    o.argv = {Binary("kestrix")};
    const std::string base = std::filesystem::path(board.path()).filename().string();
    for (std::string arg : tc.args) {
      // Replaces the first occurrence of each placeholder, so an argument may hold each one once.
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"<board>", board.path()}, {"<base>", base}})
        if (size_t at = arg.find(from); at != std::string::npos) arg.replace(at, from.size(), to);
      o.argv.push_back(arg);
    }
    o.cwd = cwd.path();
    o.stderr_log = logs.File("stderr.log");
    Session s;
    ASSERT_TRUE(s.Start(o)) << s.error();
    for (const std::string& text : tc.screen) {
      ASSERT_TRUE(s.WaitFor(text, kWaitMs)) << text << "\n" << s.Caller().Dump();
      s.Send(" ");  // a key ends the pause
    }
    EXPECT_EQ(s.WaitExit(kWaitMs), tc.exit);
    if (!tc.stdoutStart.empty()) {
      EXPECT_EQ(s.Output().rfind(tc.stdoutStart, 0), 0u) << s.Output();
    }
    const std::string err = logs.Read("stderr.log");
    std::string want = tc.stderrText;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<cwd>", cwd.path()}, {"<board>", board.path()}})
      if (size_t at = want.find(from); at != std::string::npos) want.replace(at, from.size(), to);
    EXPECT_EQ(err, want);
    // Lists names that are there now and were not before. A file that the run removes or changes
    // does not show up here.
    std::vector<std::string> created;
    for (const std::string& name : Names(cwd.path()))
      if (!std::binary_search(before.begin(), before.end(), name)) created.push_back(name);
    EXPECT_EQ(created, tc.created);
  }
}

}  // namespace
}  // namespace kx
