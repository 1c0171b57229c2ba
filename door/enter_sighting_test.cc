/*
 * Runs the whole entry dialogue against a fake line and clock, then checks the files it leaves,
 * the local screen and the bytes sent. Keys are queued before EnterSighting is called, since the
 * call returns only when the dialogue is over. The same answers serve nearly all tests, and
 * Expected gives the record they should become. Files are compared as packed bytes, so a field
 * stored in the wrong case or place shows up at once.
 */
#include "door/enter_sighting.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/export.h"
#include "common/sighting.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"

namespace kx {
namespace {

// Runs each test in a private current directory, where the door's bare file names land.
class EnterSightingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_enter_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The old directory must be noted before the change, as TearDown goes back to it.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the scratch directory before deleting it, so the process is not left in a directory
    // that is gone.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  static std::string Read(const std::string& name) {
    // A file that cannot be opened reads as an empty string, which lets the abort cases compare
    // with "".
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool Exists(const std::string& name) { return std::filesystem::exists(name); }

  // Types the ten answers, each ended with Enter.
  void TypeFields(const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) fake_.line.Type(answer + "\r");
  }
  std::string LocalText(int row, int col, int len) const {
    std::string out;
    // Rows and columns count from 1, and the cells hold CP437 bytes.
    for (int c = col; c < col + len; ++c) out += static_cast<char>(fake_.local.GetCell(row, c).ch);
    return out;
  }
  std::string Stamp() {
    // Tests call this after the save, so it matches the export's name only while the fake clock
    // still shows the same second, hour, day and month.
    WallTime now = fake_.clock.Now();
    return ExportStamp(now.second, now.hour, now.day, now.month);
  }

  // The shape is exactly 25 characters with its trailing blank, so it fills its field without
  // ringing the bell.
  const std::vector<std::string> kAnswers = {"Cigar shaped object with ", "01/20/92", "Mobile", "al", "2:03am",
                                             "ce3", "two", "buzzing", "5 minutes", "lights on both ends"};
  SightingRecord Expected() const {
    SightingRecord r;
    r.shape = "CIGAR SHAPED OBJECT WITH ";
    r.dateSighted = "01/20/92";
    r.cityCounty = "MOBILE";
    r.state = "AL";
    r.timeSighted = "2:03AM";
    r.hynekClass = "CE3";
    r.witnesses = "TWO";
    r.sound = "BUZZING";
    r.duration = "5 MINUTES";
    r.comments = "LIGHTS ON BOTH ENDS";
    return r;
  }

  std::filesystem::path old_;
  std::string dir_;
  FakeDoor fake_;
  // Must be declared after fake_, whose session it uses. Tests change that session's command line
  // later and the door sees the change.
  Door door_{fake_.s, {}};
};

TEST_F(EnterSightingTest, SaveWithPhase1And3WritesAllThreeCopies) {
  // The flags are given in mixed case on purpose; both must still switch their copies on.
  fake_.s.commandLine = "door.cfg PHASE1 phase3";
  TypeFields(kAnswers);
  fake_.line.Type("s\r");
  EnterSighting(door_);
  std::string packed = PackSighting(Expected());
  EXPECT_EQ(Read("ufo.dat"), packed);
  EXPECT_EQ(Read("ufo.tmp"), packed);
  EXPECT_EQ(Read(Stamp() + ".FIX"), CrLfJoin(FixExportLines(Expected())));
  // The message is 18 characters long and still on row 1 at the end, so nothing clears the screen
  // after the save.
  EXPECT_EQ(LocalText(1, 1, 18), " Saving...........");
}

TEST_F(EnterSightingTest, SaveAnswers) {
  // Only a lone A (either case) aborts; a time-out is no answer and saves.
  struct Case {
    const char* typed;
    bool saved;
  } const kCases[] = {{"a\r", false}, {"A\r", false}, {"abort\r", true}, {"N\r", true}, {"\r", true}, {"", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.typed);
    // Saving appends, so a file left by the previous case would make this one hold two records.
    std::filesystem::remove("ufo.dat");
    TypeFields(kAnswers);
    fake_.line.Type(c.typed);
    EnterSighting(door_);
    EXPECT_EQ(Read("ufo.dat"), c.saved ? PackSighting(Expected()) : "");
    EXPECT_FALSE(Exists("ufo.tmp"));
  }
  size_t fix_files = 0;
  // Export files are not removed between cases, so one count at the end covers all six.
  for (const auto& e : std::filesystem::directory_iterator(".")) fix_files += e.path().extension() == ".FIX";
  EXPECT_EQ(fix_files, 0u) << "no export without PHASE3";
}

TEST_F(EnterSightingTest, FullFieldsWaitForEnterAndNeverSpill) {
  // A 40-character shape rings for its last 15 characters; the exact-width date
  // and every other field still get their own answers.
  std::vector<std::string> answers = kAnswers;
  answers[0] = std::string(25, 'x') + "SPILLED INTO THE DATE!";
  // The text built above has 47 characters, and resize cuts it to 40: 25 that fit and 15 that must
  // be refused.
  answers[0].resize(40, '.');
  answers[1] = "01/20/1992";
  TypeFields(answers);
  fake_.line.Type("s\r");
  EnterSighting(door_);
  SightingRecord want = Expected();
  want.shape = std::string(25, 'X');
  // Ten characters fill the date field exactly, so the year is kept in full and no bell is added
  // to the count.
  want.dateSighted = "01/20/1992";
  EXPECT_EQ(Read("ufo.dat"), PackSighting(want));
  size_t bells = 0;
  for (char c : fake_.line.sent) bells += c == '\a';
  // One bell for each refused character: 40 typed less 25 stored.
  EXPECT_EQ(bells, 15u);
}

TEST_F(EnterSightingTest, CityWithAccentsIsUpperCasedThroughTheCaseTable) {
  std::vector<std::string> answers = kAnswers;
  // Byte 0x81 must become 0x9A, which upper-casing of ASCII letters alone would miss. A hex escape
  // takes in every hex digit that follows, so take care when changing the letters after one.
  answers[2] = "Z\x81rich \x84\x94\x87";
  TypeFields(answers);
  fake_.line.Type("s\r");
  EnterSighting(door_);
  EXPECT_EQ(UnpackSighting(Read("ufo.dat")).cityCounty, FitField("Z\x9ARICH \x8E\x99\x80", 25));
}

TEST_F(EnterSightingTest, FieldLeftAloneKeepsWhatWasTyped) {
  // The city is half typed and left until its prompt gives up; the caller
  // comes back for the other fields. Nothing is stored as "-1".
  fake_.line.Type(kAnswers[0] + "\r" + kAnswers[1] + "\r" + "Mob");
  // Starts at 3, because the shape, the date and the half-typed city are already queued. The
  // second argument holds the keys back until the city prompt has given up; otherwise they would
  // be added to "Mob".
  for (size_t i = 3; i < kAnswers.size(); ++i) fake_.line.Type(kAnswers[i] + "\r", 200000);
  fake_.line.Type("s\r", 200000);
  EnterSighting(door_);
  SightingRecord want = Expected();
  want.cityCounty = "MOB";
  EXPECT_EQ(Read("ufo.dat"), PackSighting(want));
  // Looks through the whole packed record, so the marker would be found in any field.
  EXPECT_EQ(Read("ufo.dat").find("-1"), std::string::npos);
}

TEST_F(EnterSightingTest, ScreenShowsTheRecordAndTheSavePromptAtRow19) {
  fake_.s.commandLine = "door.cfg PHASE1";
  TypeFields(kAnswers);
  fake_.line.Type("a\r");
  EnterSighting(door_);
  // The label takes 12 columns and the shape its full width of 25.
  EXPECT_EQ(LocalText(5, 2, 12 + 25), "UFO Shape : CIGAR SHAPED OBJECT WITH ");
  EXPECT_EQ(LocalText(19, 2, 20), " [S]ave or [A]bort :");
  EXPECT_FALSE(Exists("ufo.dat"));
  EXPECT_FALSE(Exists("ufo.tmp"));
  // The state question starts on a cleared screen.
  const std::string& sent = fake_.line.sent;
  size_t city = sent.find("City or County"), state = sent.find("State or Area");
  // Without this stop, a missing prompt would make the search below run over everything sent.
  ASSERT_NE(state, std::string::npos);
  // Finds the last clear before the state prompt. It must also come after the city prompt, or it
  // would be an earlier clear, such as that of the introduction.
  size_t clear = sent.rfind("\x1b[2J", state);
  EXPECT_TRUE(clear != std::string::npos && clear > city);
}

TEST_F(EnterSightingTest, EmptyQueueGetsRecordOneWhateverTheDatabaseHolds) {
  SightingRecord old;
  old.shape = "OLD";
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(AppendSighting("ufo.dat", old));
  fake_.s.commandLine = "door.cfg PHASE1";
  TypeFields(kAnswers);
  fake_.line.Type("\r");
  EnterSighting(door_);
  // Five old records and the new one. The queue file gets the new record alone, whatever ufo.dat
  // already held.
  EXPECT_EQ(CountSightings("ufo.dat"), 6);
  EXPECT_EQ(Read("ufo.tmp"), PackSighting(Expected()));
}

TEST_F(EnterSightingTest, FailedWritesGoToTheErrorTrap) {
  // A directory in the way of a file makes its write fail.
  struct Case {
    const char* blocked;
    int location;
  } const kCases[] = {{"ufo.dat", kEnterDatLocation}, {"ufo.tmp", kEnterTmpLocation}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.blocked);
    // Both names are cleared each round, because the round before leaves a directory under one of
    // them.
    std::filesystem::remove_all("ufo.dat");
    std::filesystem::remove_all("ufo.tmp");
    std::filesystem::create_directory(c.blocked);
    fake_.s.commandLine = "door.cfg PHASE1";
    TypeFields(kAnswers);
    fake_.line.Type("s\r");
    try {
      EnterSighting(door_);
      // Reached only when no exception came, so a write that wrongly succeeds fails the test.
      ADD_FAILURE() << "no error";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.location(), c.location);
    }
  }
  // The record written before the failure stays.
  EXPECT_EQ(Read("ufo.dat"), PackSighting(Expected()));
}

}  // namespace
}  // namespace kx
