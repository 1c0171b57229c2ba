/*
 * Drives the sysop editor with scripted lines and checks three things afterwards: the transcript
 * of what it showed, the bytes of the sighting file and how many script lines it left unread. Each
 * fixture test has its own temporary directory, so the file does not exist until a test or the
 * editor writes it. Run replaces the input but keeps adding to the same transcript, so the loops
 * clear out_.text before each run. The last test leaves the fixture aside and feeds FdEditorInput
 * through a pipe.
 */
#include "door/editor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/sighting.h"

namespace kx {
namespace {

// Scripted lines; the end of the script is the end of input.
class ScriptInput : public EditorInput {
 public:
  explicit ScriptInput(std::deque<std::string> lines) : lines_(std::move(lines)) {}
  std::optional<std::string> ReadLine() override {
    if (lines_.empty()) return std::nullopt;
    // Copied before the pop, because front() refers to the element that pop_front() destroys.
    std::string line = lines_.front();
    lines_.pop_front();
    ++read;
    return line;
  }
  // Lines the editor never asked for. Tests put spare lines after the one that should end the run;
  // finding them still here shows that the editor stopped by choice and not at end of input.
  size_t left() const { return lines_.size(); }
  int read = 0;

 private:
  std::deque<std::string> lines_;
};

// A transcript: the text, with <cN> for colours and <clear> for clears.
class TranscriptOutput : public EditorOutput {
 public:
  // Colours and clears go into the same string as the text, so one comparison also checks their
  // order relative to the words.
  void SetColour(int fg) override { text += "<c" + std::to_string(fg) + ">"; }
  void Clear() override { text += "<clear>"; }
  void Write(std::string_view t) override { text += t; }
  std::string text;
};

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/kx_editor_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/ufo.dat";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file that cannot be opened yields no characters, so "" means either a missing or an empty
  // file.
  std::string Bytes() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The comment is derived from the shape, so records of different shapes differ in two fields;
  // the rest keep their defaults.
  static SightingRecord Record(const std::string& shape) {
    SightingRecord r;
    r.shape = shape;
    r.comments = shape + " comment";
    return r;
  }
  void Seed(std::initializer_list<const char*> shapes) {
    for (const char* s : shapes) ASSERT_TRUE(AppendSighting(path_, Record(s)));
  }
  // Runs the editor on the script; returns the exit code.
  int Run(std::deque<std::string> lines) {
    // Held in a member so that left() can still be asked after the editor has returned.
    input_ = std::make_unique<ScriptInput>(std::move(lines));
    return SysopEditor(*input_, out_, path_);
  }
  // The ten answers of a record whose shape and comment are given.
  static std::deque<std::string> Fields(const std::string& shape, const std::string& comment) {
    // The order is that of kQuestions: shape first, eight empty answers, comment last.
    return {shape, "", "", "", "", "", "", "", "", comment};
  }
  static std::deque<std::string> Join(std::initializer_list<std::deque<std::string>> parts) {
    std::deque<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  std::string dir_, path_;
  std::unique_ptr<ScriptInput> input_;
  TranscriptOutput out_;
};

// Expected once for every time the menu is drawn. The tests that compare a whole run end it with
// "<c7>", the colour set on quitting.
const std::string kMenu =
    "<c3><clear>[1] Add New UFO Sighting\n[2] Edit a UFO Sighting\n[3] List UFO Sightings\n"
    "[4] Delete A Sighting\n[5] Quit\n\n";

// The field questions as shown, without the typed answers (the terminal echoes those).
const std::string kQuestions =
    "UFO Shape\n\n\nDate of Sighting\n\n\nCity/County\n\n\nState\n\n\nTime\n\n\nHynek Classification\n\n\n"
    "Witnesses\n\n\nSound\n\n\nDuration\n\n\nComments (77 characters max)\n\n";

TEST_F(EditorTest, MenuAnyOtherChoiceQuits) {
  // "12" begins with a valid choice but must still quit, so the whole line counts and not its
  // first character. The "1" after it would start an add if it were read.
  for (const char* choice : {"5", "", "x", "12"}) {
    out_.text.clear();
    EXPECT_EQ(Run({choice, "1"}), 0);
    EXPECT_EQ(out_.text, kMenu + "<c7>") << choice;
    EXPECT_EQ(input_->left(), 1u) << choice;
  }
}

TEST_F(EditorTest, AddToAnEmptyDatabaseKeepsTheCaseTyped) {
  EXPECT_EQ(Run(Join({{"1"}, Fields("Saucer", "seen from the porch"), {"n", "5"}})), 0);
  // The count is taken before the new record is saved, hence 0 here.
  EXPECT_EQ(out_.text, kMenu + "<c15><clear>There are 0  UFO Sightings\n" + kQuestions + "\nEnter Another? " +
                           kMenu + "<c7>");
  SightingRecord r;
  r.shape = "Saucer";
  r.comments = "seen from the porch";
  EXPECT_EQ(Bytes(), PackSighting(r));
}

TEST_F(EditorTest, EnterAnotherAnswers) {
  struct Case {
    const char* answer;
    int64_t records;   // in the file afterwards
    bool back_to_menu;  // else the program ended
  } const kCases[] = {{"y", 2, true}, {"Y", 2, true}, {"N", 1, true}, {"", 1, true}, {"x", 1, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    std::filesystem::remove(path_);
    out_.text.clear();
    // After Y a second record follows, then N; the menu then reads "5".
    std::deque<std::string> script = Join({{"1"}, Fields("A", ""), {c.answer}});
    // Only a yes leads to ten more questions; feeding them in the other cases would put field
    // answers into the menu.
    if (c.records == 2) script = Join({script, Fields("B", ""), {"n"}});
    script.push_back("5");
    script.push_back("unread");
    EXPECT_EQ(Run(script), 0);
    EXPECT_EQ(CountSightings(path_), c.records);
    // Back at the menu, "5" is consumed and only "unread" remains. After "x" the program ends at
    // the question itself, so both "5" and "unread" remain.
    EXPECT_EQ(input_->left(), c.back_to_menu ? 1u : 2u);
  }
  // The transcript was cleared on each pass, so this looks at the last case only.
  EXPECT_NE(out_.text.find("There are 0  UFO Sightings"), std::string::npos);
}

TEST_F(EditorTest, EditRewritesOnlyRecordN) {
  Seed({"A", "B", "C"});
  EXPECT_EQ(Run(Join({{"2", "2"}, Fields("New", "changed"), {"5"}})), 0);
  SightingRecord changed;
  changed.shape = "New";
  changed.comments = "changed";
  // Comparing the whole file shows that record 2 was replaced in its place: its neighbours keep
  // their bytes and nothing is appended.
  EXPECT_EQ(Bytes(), PackSighting(Record("A")) + PackSighting(changed) + PackSighting(Record("C")));
  // The editor shows the old record as it comes back from the file, so the expected texts are
  // taken from the fitted form and not from the bare record.
  SightingRecord old = FittedSighting(Record("B"));
  std::string shown = " Shape : " + old.shape + "\n Date : " + old.dateSighted + "\n City/County " +
                      old.cityCounty + "\n State : " + old.state + "\n Time : " + old.timeSighted +
                      "\n Hynek : " + old.hynekClass + "\n Witnesses : " + old.witnesses + "\n Sound : " +
                      old.sound + "\n Duration : " + old.duration + "\n Comments : \n" + old.comments + "\n";
  EXPECT_EQ(out_.text, kMenu + "<c3><clear>Number of Record to edit: " + shown +
                           "There are 3 UFO Sightings.\nEditing Record Number  2 \n" + kQuestions +
                           "\nSaving...\n" + kMenu + "<c7>");
}

TEST_F(EditorTest, EditOutOfRangeSaysSoAndTouchesNothing) {
  Seed({"A", "B", "C"});
  std::string before = Bytes();
  // Covers both sides of the valid range 1 to 3, a number too large for 32 bits and a text that is
  // no number.
  for (const char* n : {"0", "-1", "4", "99999999999", "x"}) {
    SCOPED_TRACE(n);
    out_.text.clear();
    // Were the record read, the next lines would be taken as its fields.
    EXPECT_EQ(Run({"2", n, "", "5", "Z", "Z"}), 0);
    EXPECT_EQ(Bytes(), before);
    // The run uses up "2", the number, the empty line that answers the message, and "5"; the two
    // "Z" lines stay.
    EXPECT_EQ(input_->left(), 2u);
    EXPECT_NE(out_.text.find("does not exist; there are 3 UFO Sightings."), std::string::npos);
    EXPECT_EQ(out_.text.find("Shape :"), std::string::npos);
  }
  out_.text.clear();
  Run({"2", "4", "", "5"});
  EXPECT_NE(out_.text.find("Record 4 does not exist"), std::string::npos) << out_.text;
}

TEST_F(EditorTest, ListPagesRecordsAndStopsOnQ) {
  Seed({"A", "B", "C"});
  // The empty line moves on from A to B, "q" stops the list there before C, and "5" quits from the
  // menu.
  EXPECT_EQ(Run({"3", "", "q", "5"}), 0);
  std::string text = out_.text;
  // rfind with position 0 can only match at the start, so this checks how the transcript begins
  // without spelling out the rest.
  EXPECT_EQ(text.rfind(kMenu + "<c14><clear>Listing all UFO Records...\n<c14> Shape : A ", 0), 0u) << text;
  EXPECT_NE(text.find(" Shape : B "), std::string::npos);
  EXPECT_EQ(text.find(" Shape : C "), std::string::npos);
  EXPECT_NE(text.find("\n\nPress Enter to continue... or Q to Quit <clear>"), std::string::npos);
}

TEST_F(EditorTest, ListEndsAtATrailingPartialRecord) {
  Seed({"A"});
  std::ofstream(path_, std::ios::binary | std::ios::app) << std::string(150, 'x');  // counts as record 2
  // The first empty line leaves record A. The 150 stray bytes are not shown as a record but bring
  // up the end message, which the second empty line answers.
  EXPECT_EQ(Run({"3", "", "", "5", "unread"}), 0);
  EXPECT_NE(out_.text.find("Press Enter to continue... or Q to Quit <clear><c14>End of UFOs. Press Enter: " + kMenu),
            std::string::npos)
      << out_.text;
  EXPECT_EQ(input_->left(), 1u);
}

TEST_F(EditorTest, ListOfAnEmptyDatabaseReturnsAtOnce) {
  EXPECT_EQ(Run({"3", "5"}), 0);
  // No Enter prompt appears, so "5" goes straight to the menu.
  EXPECT_EQ(out_.text, kMenu + "<c14><clear>Listing all UFO Records...\n" + kMenu + "<c7>");
}

// A fraction is cut off, so "2.9" deletes record 2, while text that is no number counts as 0. A
// number that matches no record still shows "Done" but leaves the file as it was.
TEST_F(EditorTest, DeleteCases) {
  struct Case {
    const char* typed;
    std::string shown;  // after the prompt
    std::string after;  // shapes left, in order
  } const kCases[] = {
      {"2", "Deleting record number  2 \nDone\n", "AC"},
      {"2.9", "Deleting record number  2 \nDone\n", "AC"},
      {"0", "Deleting record number  0 \nDone\n", "ABC"},
      {"junk", "Deleting record number  0 \nDone\n", "ABC"},
      {"7", "Deleting record number  7 \nDone\n", "ABC"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.typed);
    std::filesystem::remove(path_);
    Seed({"A", "B", "C"});
    out_.text.clear();
    EXPECT_EQ(Run({"4", c.typed, "5"}), 0);
    EXPECT_EQ(out_.text, kMenu + "<clear><c9>Number of Record to Delete: " + c.shown + kMenu + "<c7>");
    std::string expected;
    // Each letter stands for one record, so "AC" expects record A followed directly by record C,
    // with no gap where B was.
    for (char s : c.after) expected += PackSighting(Record(std::string(1, s)));
    EXPECT_EQ(Bytes(), expected);
  }
  // An empty database: nothing shown, nothing changed.
  std::filesystem::remove(path_);
  out_.text.clear();
  // The number is read even with no records: left unread, "1" would reach the menu and start an
  // add, and the transcript would differ.
  EXPECT_EQ(Run({"4", "1", "5"}), 0);
  EXPECT_EQ(out_.text, kMenu + "<clear><c9>Number of Record to Delete: " + kMenu + "<c7>");
  EXPECT_EQ(Bytes(), "");
}

TEST_F(EditorTest, AFileErrorEndsTheEditorWithAMessage) {
  std::filesystem::create_directory(path_);  // ufo.dat is not a file: the editor cannot open it
  // The script carries on to a normal quit, which would return 0; the 1 can only come from the
  // failed file access.
  EXPECT_EQ(Run(Join({{"1"}, Fields("A", ""), {"n", "5"}})), 1);
  EXPECT_NE(out_.text.find("Error: cannot open " + path_ + ": Is a directory"), std::string::npos) << out_.text;
}

TEST_F(EditorTest, EndOfInputEndsTheEditorWithoutWriting) {
  // Input ends after two of the ten answers. That is no error, so the exit code is 0, and the
  // half-typed record is dropped.
  EXPECT_EQ(Run({"1", "Half", "typed"}), 0);
  EXPECT_EQ(Bytes(), "");
}

TEST(FdEditorInputTest, LinesEndAtLfCrOrCrLfEvenAcrossReads) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdEditorInput in(fds[0]);
  auto put = [&](const std::string& s) { ASSERT_EQ(write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); };
  // The pipe stays open and empty after "two\r", so ReadLine must return at the CR; waiting to see
  // whether an LF follows would hang the test.
  put("one\ntwo\r");
  EXPECT_EQ(in.ReadLine(), "one");
  EXPECT_EQ(in.ReadLine(), "two");
  put("\nthree\r\n\xC3\xA9t\xC3\xA9\n");  // the LF after CR belongs to "two"
  EXPECT_EQ(in.ReadLine(), "three");
  EXPECT_EQ(in.ReadLine(), "\x82t\x82");  // UTF-8 typing becomes CP437
  put("last");
  // "last" has no line end; closing the write end is what completes it. The call after that finds
  // nothing buffered and reports end of input.
  close(fds[1]);
  EXPECT_EQ(in.ReadLine(), "last");
  EXPECT_EQ(in.ReadLine(), std::nullopt);
  close(fds[0]);
}

}  // namespace
}  // namespace kx
