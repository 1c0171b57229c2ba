/*
 * Takes a call from start-up through the menus to the exit. RunDoor checks the directory, settles
 * leftover changes, reads the drop file, sets up the terminal and then enters MainMenu, which
 * hands each choice to an area and shows itself again when that area returns. Leaving is done by
 * exception: DoorExit carries the exit code out of whatever menu is active, which is why RunDoor
 * and MainMenu never return. The Session inside the Door is the state all steps share.
 */
#include "door/run_door.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <vector>

#include "common/batch_journal.h"
#include "common/files.h"
#include "common/text.h"
#include "door/download_listing.h"
#include "door/editor.h"
#include "door/enter_sighting.h"
#include "door/file_area.h"
#include "door/freeform_area.h"
#include "door/journal.h"
#include "door/queries.h"
#include "door/read_sightings.h"
#include "door/search.h"
#include "door/statistics_screens.h"
#include "door/title_screen.h"
#include "dropfiles/read_drop_file.h"
#include "framework/charset_probe.h"
#include "framework/display.h"
#include "framework/display_files.h"
#include "framework/errors.h"
#include "framework/exit.h"
#include "framework/input.h"

namespace kx {
namespace {

void ShowMainMenuStatus(Door& d) {
  Session& s = d.s;
  WallTime now = s.clock->Now();
  DisplayText(s, "`Node Number :` " + BlankNumber(s.caller.nodeNumber) + " `Date :` " + DateText(now) +
                     "` Time :` " + TimeText(now),
              2, 0, 0, 0, 22, 1, 1, 1, 0, 1);
}

[[noreturn]] void Quit(Door& d) {
  ClearScreen(d.s, 0);
  // The goodbye and the write-back see the terminal flag as the drop file gave it.
  d.s.caller.ansiTerminal = d.s.caller.dropAnsiTerminal;
  ExitDoor(d.s, "Y");
}

}  // namespace

// Blanks are dropped on the left only, so "  editor" matches, while "EDITOR X" is an ordinary
// call.
bool IsEditorMode(const Session& s) { return Upper(TrimLeft(s.commandLine)) == "EDITOR"; }

// The checks run from the plainest to the most involved: a known file by name, then the named
// configuration file. An empty result means the directory is accepted, so each failure has to
// produce some text.
std::string DataDirectoryProblem(const Session& s) {
  for (const char* name : {"ufo.dat", "main.ans", "main.asc"})
    if (PlainFileExists(name)) return "";
  struct stat here {};
  if (stat(".", &here) != 0) return std::string("the current directory cannot be read: ") + std::strerror(errno);
  const std::string config = ConfigFileName(TrimLeft(s.commandLine));
  if (!config.empty()) {
    const std::string path = ResolvePath(config);
    struct stat file {}, dir {};
    // The file must be a regular one and its directory must be the current one. Device and inode
    // are compared because the same directory can be spelled in several ways, such as relative,
    // absolute or through a symbolic link.
    if (stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && stat(DirOf(path).c_str(), &dir) == 0 &&
        dir.st_dev == here.st_dev && dir.st_ino == here.st_ino)
      return "";
  }
  char cwd[4096];
  // When getcwd fails, the message still names the place, as ".".
  const std::string where = getcwd(cwd, sizeof cwd) ? cwd : ".";
  return where + " is not the door's data directory: it holds no ufo.dat, main.ans or main.asc" +
         (config.empty() ? std::string() : ", nor the configuration file " + config) + "; start the door there";
}

void RunDoor(Door& d) {
  Session& s = d.s;
  s.caller.doorTitle = kDoorTitle;
  s.caller.doorVersion = kDoorVersion;
  // Started elsewhere, the door would make its files there (ufo.dat first).
  if (!IsEditorMode(s)) {
    // This check has to come before the settling step and the drop file, so that a call started in
    // the wrong directory ends before either is touched. The reason goes into sysopReport because
    // no caller is set up yet.
    const std::string problem = DataDirectoryProblem(s);
    if (!problem.empty()) {
      s.sysopReport += "kestrix: " + problem + "\n";
      throw DoorExit{kExitConfiguration};
    }
  }
  // A batch a crash stopped is settled before anything reads the databases;
  // when it cannot be, the first save reports why.
  SettleLeftoverChange(".");
  // The settling step above has already run for the editor too. The throw below ends the program
  // with the editor's result, so no drop file is read and no caller terminal is set up.
  if (IsEditorMode(s)) {
    // A plain text program on the sysop's terminal, as it is (cooked mode).
    FdEditorInput in(STDIN_FILENO);
    FdEditorOutput out(STDOUT_FILENO, isatty(STDOUT_FILENO) == 1);
    throw DoorExit{SysopEditor(in, out)};
  }
  if (s.local) s.local->ClearWindow();
  // The drop file comes first because it fills in the caller's details, which the terminal steps
  // and the tests of ansiTerminal and localMode below work from.
  ReadDropFile(s);
  FlushInput(s, 0);
  DetectAnsi(s);
  ChooseCallerCharset(s);
  if (s.caller.ansiTerminal == -1) s.caller.colorGraphics = -1;
  // In these flags -1 means yes. A local session gets no scroll region, as there is no remote
  // terminal to send it to.
  if (s.caller.ansiTerminal == -1 && s.caller.localMode != 1) {
    // Text scrolls on 24 rows, whatever the height of the caller's terminal: lines
    // ended past row 23 then scroll the screen instead of overwriting row 23.
    SendToCaller(s, "\x1b[1;24r");
    s.callerScrollRegion = true;
  }
  ClearScreen(s, 0);
  CheckIncomingReplies(d);
  ClearScreen(s, 0);
  ShowTitleScreen(d);
  PressEnter(s);
  MainMenu(d);
}

void MainMenu(Door& d) {
  Session& s = d.s;
  for (;;) {
    // Worked out again on each pass, so the menu file and the kind of input follow the flag as it
    // stands now.
    bool ansi = s.caller.ansiTerminal == -1;
    ShowFile(s, ansi ? "main.ans" : "main.asc", 0, 0);
    ShowMainMenuStatus(d);
    if (ansi) {
      GetInput(s, 1, 180, 0, 0, 1, "", 0, 0, 11, 33, 0);
    } else {
      d.screen.answerMaxLength = 1;
      ReadAnswer(d);
    }
    // Input that is not one of the numbers 1 to 7 reaches default, and the loop shows the menu
    // again.
    switch (LeadingDigits(s.con.inputText)) {
      case 2: FixedFormMenu(d); break;
      // No break is needed, as Quit does not return.
      case 7: Quit(d);
      case 1: JournalMenu(d); break;
      case 4: FileArea(d); break;
      case 5: QueryOtherBoards(d); break;
      case 6: InfoFilesMenu(d); break;
      case 3: FreeFormMenu(d); break;
      default: break;
    }
  }
}

void FixedFormMenu(Door& d) {
  Session& s = d.s;
  // The command line is looked at once on entry, and the result decides both whether item 8 is
  // listed and whether it is accepted.
  const bool stats = CommandLineHasWord(s, kStatsWord);
  for (;;) {
    ClearScreen(s, 0);
    DrawBar(d);
    ShowHeading(d, "Fixed Form UFO Database Area");
    NewLines(s, 3);
    std::vector<const char*> items = {"[}1}] @Enter UFO Sighting@",    "[}2}] @QuickScan UFO Sightings@",
                                      "[}3}] @Browse UFO Sightings@",   "[}4}] @Search UFO Sightings@",
                                      "[}5}] @Rank Percent Sightings@", "[}6}] @Download Database@",
                                      "[}7}] @Quit to Main Menu@"};
    if (stats) items.push_back("[}8}] @Statistics@");
    ReadMenuChoice(d, 8, items);
    std::string a = Answer(d);
    if (a == "7") return;
    if (a == "1") {
      EnterSighting(d);
    } else if (a == "2") {
      QuickScan(d);
    } else if (a == "3") {
      ReadMenu(d);
    } else if (a == "4") {
      GlobalSearch(d);
    } else if (a == "5") {
      PercentSearch(d);
    } else if (a == "6") {
      DownloadListing(d);
    } else if (a == "8" && stats) {
      // Without the command-line word an 8 matches no branch, and the menu is drawn again as for
      // any unknown answer.
      StatisticsMenu(d);
    }
  }
}

}  // namespace kx
