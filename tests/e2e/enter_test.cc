// End-to-end runs of sighting entry and of the sysop editor: a caller on a pty
// enters a sighting with the relay and export words on, or aborts; the sysop
// adds, lists, edits and deletes records with `kestrix EDITOR`.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/export.h"
#include "common/sighting.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr const char* kHubLast = "Quit to Main Menu";

// The ten answers typed, each ended by Enter (none fills its field).
const std::vector<std::string> kTyped = {"Disc with a dome", "03/14/95", "Huntsville", "al", "9:45pm",
                                         "ce2",              "three",    "hum",        "2 minutes",
                                         "hovered over the river then shot away north"};

SightingRecord TypedUpper() {
  SightingRecord r;
  r.shape = "DISC WITH A DOME";
  r.dateSighted = "03/14/95";
  r.cityCounty = "HUNTSVILLE";
  r.state = "AL";
  r.timeSighted = "9:45PM";
  r.hynekClass = "CE2";
  r.witnesses = "THREE";
  r.sound = "HUM";
  r.duration = "2 MINUTES";
  r.comments = "HOVERED OVER THE RIVER THEN SHOT AWAY NORTH";
  return r;
}

// The .FIX files of the directory.
std::vector<std::string> FixFiles(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (std::regex_match(e.path().filename().string(), std::regex("[0-9]{8}\\.FIX"))) out.push_back(e.path().filename());
  return out;
}

// Starts the door with the words and walks the caller into the fixed-form hub.
void EnterHub(Session& s, const TempDir& dir, const std::vector<std::string>& words) {
  ASSERT_TRUE(s.Start(DoorOptions(dir, words))) << s.error();
  ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s.Caller().Dump();
  s.Send("\r");
  ASSERT_TRUE(s.WaitFor("Node Number :", kWaitMs)) << s.Caller().Dump();
  s.Send("2");
  ASSERT_TRUE(s.WaitFor(kHubLast, kWaitMs)) << s.Caller().Dump();
}

// Answers the ten questions as they come and waits for the save prompt.
void TypeSighting(Session& s) {
  const char* kPromptWords[] = {"Enter Shape of UFO", "Date UFO Sighted", "City or County", "State or Area",
                                "Time of Sighting",   "Hynek Classification", "Number of Witnesses",
                                "Sound-",             "Duration of Sighting", "Comments: Maximum"};
  for (size_t i = 0; i < kTyped.size(); ++i) {
    ASSERT_TRUE(s.WaitFor(kPromptWords[i], kWaitMs)) << s.Caller().Dump();
    s.Send(kTyped[i] + "\r");
  }
  ASSERT_TRUE(s.WaitFor("[S]ave or [A]bort :", kWaitMs)) << s.Caller().Dump();
}

// Leaves the hub and the door.
void LeaveDoor(Session& s) {
  ASSERT_TRUE(s.WaitFor(kHubLast, kWaitMs)) << s.Caller().Dump();
  s.Send("7");
  ASSERT_TRUE(s.WaitFor("Node Number :", kWaitMs)) << s.Caller().Dump();
  s.Send("7");
  EXPECT_EQ(s.WaitExit(kWaitMs), 0);
}

TEST(EnterSightingE2eTest, SaveWithPhase1And3) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  Session s;
  EnterHub(s, dir, {"/FD", "PHASE1", "PHASE3"});
  s.Send("1");
  TypeSighting(s);
  // The record in its box, upper-cased, before the save.
  EXPECT_TRUE(s.Caller().Contains("UFO DATA")) << s.Caller().Dump();
  EXPECT_TRUE(s.Caller().Contains("UFO Shape : DISC WITH A DOME")) << s.Caller().Dump();
  EXPECT_TRUE(s.Caller().Contains("HOVERED OVER THE RIVER THEN SHOT AWAY NORTH"));
  s.Send("s\r");
  // The saving line is cleared by the hub menu at once, so look for it in what was sent.
  ASSERT_TRUE(s.WaitForOutput("Saving...........", kWaitMs)) << s.Caller().Dump();
  LeaveDoor(s);

  std::string packed = PackSighting(TypedUpper());
  EXPECT_EQ(dir.Read("ufo.dat"), packed);
  EXPECT_EQ(dir.Read("ufo.tmp"), packed);
  std::vector<std::string> fix = FixFiles(dir);
  ASSERT_EQ(fix.size(), 1u);
  std::vector<std::string> lines = SplitCrLf(dir.Read(fix[0]));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines, FixExportLines(TypedUpper()));
}

TEST(EnterSightingE2eTest, AbortWritesNothing) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  Session s;
  EnterHub(s, dir, {"/FD", "PHASE1", "PHASE3"});
  s.Send("1");
  TypeSighting(s);
  s.Send("a\r");
  LeaveDoor(s);
  EXPECT_EQ(dir.Read("ufo.dat"), "");
  EXPECT_FALSE(dir.Exists("ufo.tmp"));
  EXPECT_TRUE(FixFiles(dir).empty());
}

TEST(EnterSightingE2eTest, WithoutPhaseWordsOnlyTheDatabaseGrows) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  Session s;
  EnterHub(s, dir, {"/FD"});
  s.Send("1");
  TypeSighting(s);
  s.Send("\r");  // anything but A saves
  LeaveDoor(s);
  EXPECT_EQ(dir.Read("ufo.dat"), PackSighting(TypedUpper()));
  EXPECT_FALSE(dir.Exists("ufo.tmp"));
  EXPECT_TRUE(FixFiles(dir).empty());
}

// The sysop's editor on a pty in cooked mode, in a board directory.
class EditorE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionOptions o;
    o.argv = {Binary("kestrix"), "EDITOR"};
    o.cwd = dir_.path();
    o.cp437 = false;  // the editor writes UTF-8
    ASSERT_TRUE(s_.Start(o)) << s_.error();
    ASSERT_TRUE(s_.WaitFor("[5] Quit", kWaitMs)) << s_.Caller().Dump();
  }
  // Sends a line and waits for the text that should follow it.
  void Line(const std::string& typed, const std::string& then) {
    s_.Send(typed + "\r");
    ASSERT_TRUE(s_.WaitFor(then, kWaitMs)) << "after " << typed << "\n" << s_.Caller().Dump();
  }
  void Fields(const std::vector<std::string>& answers) {
    for (const std::string& a : answers) s_.Send(a + "\r");
  }

  TempDir dir_;
  Session s_;
};

TEST_F(EditorE2eTest, AddListEditDelete) {
  Line("1", "UFO Shape");
  EXPECT_TRUE(s_.Caller().Contains("There are 0  UFO Sightings"));
  Fields({"Saucer", "01/20/92", "Mobile", "AL", "2:03AM", "CE3", "2", "None", "5 min", "over the bay"});
  ASSERT_TRUE(s_.WaitFor("Enter Another?", kWaitMs)) << s_.Caller().Dump();
  Line("y", "There are 1  UFO Sightings");
  Fields({"Light", "", "", "", "", "", "", "", "", "second"});
  ASSERT_TRUE(s_.WaitFor("Enter Another?", kWaitMs)) << s_.Caller().Dump();
  Line("n", "[5] Quit");

  SightingRecord saucer{"Saucer", "01/20/92", "Mobile", "AL", "2:03AM", "CE3", "2", "None", "5 min", "over the bay"};
  SightingRecord light{"Light", "", "", "", "", "", "", "", "", "second"};
  EXPECT_EQ(dir_.Read("ufo.dat"), PackSighting(saucer) + PackSighting(light));

  Line("3", "Press Enter to continue... or Q to Quit");
  EXPECT_TRUE(s_.Caller().Contains(" Shape : Saucer")) << s_.Caller().Dump();
  EXPECT_TRUE(s_.Caller().Contains("over the bay"));
  Line("", " Shape : Light");
  Line("", "[5] Quit");

  Line("2", "Number of Record to edit:");
  Line("3", "Record 3 does not exist; there are 2 UFO Sightings.");
  Line("", "[5] Quit");
  Line("2", "Number of Record to edit:");
  Line("1", "Editing Record Number  1");
  EXPECT_TRUE(s_.Caller().Contains(" Shape : Saucer"));
  Fields({"Cigar", "", "", "", "", "", "", "", "", "edited"});
  ASSERT_TRUE(s_.WaitFor("[5] Quit", kWaitMs)) << s_.Caller().Dump();
  SightingRecord cigar{"Cigar", "", "", "", "", "", "", "", "", "edited"};
  EXPECT_EQ(dir_.Read("ufo.dat"), PackSighting(cigar) + PackSighting(light));

  Line("4", "Number of Record to Delete:");
  s_.Send("1\r");
  ASSERT_TRUE(s_.WaitForOutput("Done", kWaitMs));
  ASSERT_TRUE(s_.WaitFor("[5] Quit", kWaitMs));
  EXPECT_EQ(dir_.Read("ufo.dat"), PackSighting(light));
  EXPECT_FALSE(dir_.Exists("ufo.$$$"));

  s_.Send("5\r");
  EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  // No drop file was looked for and nothing was written back.
  EXPECT_FALSE(dir_.Exists("PORTICO.ERR"));
}

}  // namespace
}  // namespace kx
