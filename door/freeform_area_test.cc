/*
 * Drives the free-form screens with scripted keys and checks what was sent to the caller and what
 * was left on disk. BoardTest supplies the door, the fake clock and the fake line; a test queues
 * keys with Type, runs a screen with Run, and then searches the sent text. Records are mostly
 * appended directly with AddRecord, so the reading, search and download tests do not depend on the
 * entry screen. The transfer tests swap in a line of their own and a small shell script named
 * zdown. Keys must be queued before Run, in the order of the prompts.
 */
#include "door/freeform_area.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/export.h"
#include "common/files.h"
#include "common/freeform.h"
#include "door/questionnaire.h"
#include "door/test_board.h"

namespace kx {
namespace {

// A questionnaire with a free-text and a multiple-choice question.
constexpr char kQuestionnaire[] =
    "Sighting questionnaire\r\n"
    "What did you see?\r\n"
    "0\r\n"
    "Shape?\r\n"
    "2\r\n"
    "[A] Disc\r\n"
    "[B] Cigar\r\n";

// Adds record building and output searching to the shared board fixture. The expected positions in
// the tests are offsets into everything sent since the text was last cleared.
class FreeFormAreaTest : public BoardTest {
 protected:
  // Appends a record by `author` with the body lines.
  static void AddRecord(const std::string& author, const std::vector<std::string>& body,
                        const std::string& system = "Test Board") {
    // ASSERT_TRUE can be used only in a function returning void, and on failure it leaves this
    // helper, not the test that called it.
    ASSERT_TRUE(AppendFreeForm(kFreeFormDatabase, FreeFormRecordLines(author, "01-02-1995 03:04:05", system, body)));
  }
  // A body of two free-text questions.
  static std::vector<std::string> TwoQuestions(const std::string& a1, const std::string& a2) {
    // Each question is a "*" line, the question, a blank line and the answer line, so a record of
    // two questions brings two page breaks in forward reading.
    return {"*", "What did you see?", "", "|ANSWER >| }" + a1 + "}", "*", "Where?", "", "|ANSWER >| }" + a2 + "}"};
  }
  static std::vector<std::string> Files(const std::string& extension) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("."))
      if (e.path().extension() == extension) out.push_back(e.path().filename());
    return out;
  }
  // Missing text gives npos, the largest size_t, so an EXPECT_LT on the result also fails when the
  // text was never sent. The from argument lets a test look for a later occurrence.
  size_t Find(const std::string& text, size_t from = 0) const { return Sent().find(text, from); }
  bool Shows(const std::string& text) const { return Find(text) != std::string::npos; }
};

TEST_F(FreeFormAreaTest, EntrySavesWithPhase1And3) {
  // The phase words are given in different cases on purpose: both must be recognised.
  fake_.s.commandLine = "door.cfg phase1 PHASE3";
  ASSERT_TRUE(WriteFileBytes("ufo.que", kQuestionnaire));
  // The free-text answer needs Enter, while the one-character prompts take their key at once: b
  // answers the second question and s saves.
  Type("a light in the sky\rbs");
  Run(EnterFreeForm);
  // The expected times are taken from the fake clock after the run, which works because it still
  // shows the second in which the record was saved.
  const WallTime now = fake_.clock.Now();
  const std::string when = DateText(now) + " " + TimeText(now);
  const std::string record = std::string("\x01\r\n") +
                             "Entered By: Jane Caller\r\n"
                             "Time and Date: " + when + "\r\n"
                             "System: Test Board\r\n"
                             "*\r\n"
                             "What did you see?\r\n"
                             "\r\n"
                             "|ANSWER >| }A LIGHT IN THE SKY}\r\n"
                             "*\r\n"
                             "Shape?\r\n"
                             "[A] Disc\r\n"
                             "[B] Cigar\r\n"
                             "\r\n"
                             "|ANSWER>| }B}\r\n"
                             "\x02\r\n";
  EXPECT_EQ(ReadFileBytes("fufo.dat").value_or(""), record);
  EXPECT_EQ(ReadFileBytes("fufo.tmp").value_or(""), record);
  const std::string fre = ExportStamp(now.second, now.hour, now.day, now.month) + ".FRE";
  // The export puts "+" before each line, leaves out the start and end lines, and says "Enter By"
  // where the database says "Entered By".
  EXPECT_EQ(ReadFileBytes(fre).value_or(""),
            "+Enter By: Jane Caller\r\n"
            "+Time and Date: " + when + "\r\n"
            "+System: Test Board\r\n"
            "+*\r\n+What did you see?\r\n+\r\n+|ANSWER >| }A LIGHT IN THE SKY}\r\n"
            "+*\r\n+Shape?\r\n+[A] Disc\r\n+[B] Cigar\r\n+\r\n+|ANSWER>| }B}\r\n");
  EXPECT_FALSE(std::filesystem::exists("1.$$$"));
  // The prompt is written with "|" marks in the code; they must not reach the caller as text.
  EXPECT_TRUE(Shows("Answer [>"));
  EXPECT_TRUE(Shows(" Select Character in [BRACKETS] [> "));
}

TEST_F(FreeFormAreaTest, SaveAnswers) {
  // Only A (either case) aborts; the scratch file goes either way. Without the
  // phase words only fufo.dat grows.
  struct Case {
    // The keys for the save prompt alone. The empty string leaves the prompt without any key, and
    // the record must still be saved.
    const char* typed;
    bool saved;
  } const kCases[] = {{"a", false}, {"A", false}, {"N", true}, {"\r", true}, {"", true}};
  fake_.s.caller.nodeNumber = 12;
  ASSERT_TRUE(WriteFileBytes("ufo.que", kQuestionnaire));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.typed);
    // Starting without a database makes the count speak for this case alone: 1 when the entry was
    // saved, and -1, the value for a missing file, when it was aborted.
    std::filesystem::remove("fufo.dat");
    Type(std::string("seen\ra") + c.typed);
    Run(EnterFreeForm);
    EXPECT_EQ(CountFreeForm("fufo.dat"), c.saved ? 1 : -1);
    EXPECT_FALSE(std::filesystem::exists("12.$$$"));
  }
  EXPECT_FALSE(std::filesystem::exists("fufo.tmp"));
  EXPECT_TRUE(Files(".FRE").empty());
}

TEST_F(FreeFormAreaTest, QuestionnaireWithOnlyItsFirstLineGivesAHeaderOnlyRecord) {
  ASSERT_TRUE(WriteFileBytes("ufo.que", "Nothing to ask today\r\n"));
  Type("s");
  Run(EnterFreeForm);
  std::vector<std::string> lines = SplitLines(ReadFileBytes("fufo.dat").value_or(""));
  // Start line, author, time, system and end line. The time line, lines[2], is only counted, not
  // compared.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "\x01");
  EXPECT_EQ(lines[1], "Entered By: Jane Caller");
  EXPECT_EQ(lines[3], "System: Test Board");
  EXPECT_EQ(lines[4], "\x02");
}

TEST_F(FreeFormAreaTest, BrokenQuestionnaireGoesToTheErrorTrapBeforeAnyQuestion) {
  struct Case {
    const char* name;
    // The last two cases stop inside a question: one has no choice count, the other promises two
    // choices and gives one.
    const char* bytes;  // nullptr: no ufo.que
    int number;
  } const kCases[] = {
      {"missing", nullptr, 53},
      {"count line missing", "Q\r\nWhat did you see?\r\n", kInputPastEnd},
      {"choice missing", "Q\r\nShape?\r\n2\r\n[A] Disc\r\n", kInputPastEnd},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("ufo.que");
    if (c.bytes) {
      ASSERT_TRUE(WriteFileBytes("ufo.que", c.bytes));
    }
    try {
      // Called directly and not through Run, so that the DoorError reaches the catch block here
      // and its number and location can be compared.
      EnterFreeForm(door_);
      ADD_FAILURE() << "no error";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.number(), c.number);
      EXPECT_EQ(e.location(), kFreeFormQuestionnaireLocation);
    }
    // In the second case this question is readable in the file, yet it must not be shown, because
    // loading fails before the first prompt.
    EXPECT_FALSE(Shows("What did you see?"));
    EXPECT_FALSE(std::filesystem::exists("fufo.dat"));
  }
}

TEST_F(FreeFormAreaTest, MissingDatabaseSendsTheCallerToTheMainMenu) {
  struct Case {
    const char* name;
    bool (*screen)(Door&);
    const char* message;
  } const kCases[] = {
      {"forward", ReadFreeFormForward, "No SysOp Definable Kestrix Data Exists!"},
      {"single", ReadFreeFormRecord, "No SysOp Definable Kestrix Data Exists!"},
      {"search", KeywordSearchFreeForm, "No SysOp Definable Kestrix Data Exists!"},
      {"download all", DownloadFreeFormDatabase, "No SysOp Definable Kestrix Data Exists!"},
      {"download one", DownloadFreeFormRecord, "No SysOp Definable KESTRIX Data Exists!"},
  };
  std::filesystem::create_directory("FUFO.DAT");  // not a file either
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without this, the message sent in an earlier case would satisfy the check for a later one.
    fake_.line.sent.clear();
    Type("\r");
    // Starts as the opposite of the expected result, so the test cannot pass unless the screen's
    // return value was really stored.
    bool stay = true;
    Run([&](Door& d) { stay = c.screen(d); });
    EXPECT_FALSE(stay);
    EXPECT_TRUE(Shows(c.message)) << Sent();
  }
}

TEST_F(FreeFormAreaTest, RecordNumbersOutsideTheDatabase) {
  AddRecord("Ann", TwoQuestions("A", "B"));
  AddRecord("Bob", TwoQuestions("C", "D"));
  bool (*const kScreens[])(Door&) = {ReadFreeFormForward, ReadFreeFormRecord, DownloadFreeFormRecord};
  for (auto* screen : kScreens) {
    // One below the first record, a negative number, one above the count of two, and text that is
    // no number.
    for (const char* typed : {"0\r", "-1\r", "3\r", "x\r"}) {
      SCOPED_TRACE(typed);
      fake_.line.sent.clear();
      // The second Enter answers the pause after "No Such Record!".
      Type(std::string(typed) + "\r");
      bool stay = false;
      Run([&](Door& d) { stay = screen(d); });
      EXPECT_TRUE(stay);
      EXPECT_TRUE(Shows("No Such Record!")) << Sent();
      EXPECT_FALSE(Shows("Entered By:"));
    }
  }
}

TEST_F(FreeFormAreaTest, ForwardReadingShowsOneQuestionAPageToTheEnd) {
  AddRecord("Ann", TwoQuestions("GREEN LIGHT", "OVER THE LAKE"));
  AddRecord("Bob", TwoQuestions("DISC", "FIELD"));
  // Start at 1; Enter after each question; Next; the same for record 2; then
  // the two pauses around "End of Records".
  Type("1\r\r\rN\r\rN\r\r");
  Run([](Door& d) { EXPECT_TRUE(ReadFreeFormForward(d)); });
  EXPECT_TRUE(Shows(" There are  2 Free Form Records in the Database."));
  // Two questions in a record mean two "*" lines, and each one starts a "Continued" page.
  EXPECT_EQ(Occurrences(Sent(), "Record #  1 Continued"), 2u);
  EXPECT_EQ(Occurrences(Sent(), "Record #  2 Continued"), 2u);
  // Each question's page: the question follows the pause its marker brought.
  const size_t first = Find("Record #  1 Continued");
  EXPECT_LT(Find("Entered By: Ann"), first);
  EXPECT_GT(Find("What did you see?"), first);
  const size_t again = Find("Record #  1 Continued", first + 1);
  EXPECT_LT(Find("GREEN LIGHT"), again);
  EXPECT_GT(Find("OVER THE LAKE"), again);
  const size_t second = Find("Record #:  2");
  ASSERT_NE(second, std::string::npos);
  EXPECT_GT(Find("Entered By: Bob"), second);
  EXPECT_GT(Find("End of Records"), Find("FIELD"));
}

TEST_F(FreeFormAreaTest, ForwardReadingQuitsOnQ) {
  AddRecord("Ann", TwoQuestions("A", "B"));
  AddRecord("Bob", TwoQuestions("C", "D"));
  // Start at 1, one Enter for each of Ann's two questions, then a lower-case q at the Next or Quit
  // prompt. Quitting must return without the end message.
  Type("1\r\r\rq");
  Run([](Door& d) { EXPECT_TRUE(ReadFreeFormForward(d)); });
  EXPECT_FALSE(Shows("Entered By: Bob"));
  EXPECT_FALSE(Shows("End of Records"));
}

TEST_F(FreeFormAreaTest, SingleRecordPagesEvery19Lines) {
  std::vector<std::string> body;
  for (int i = 1; i <= 30; ++i) body.push_back("LINE " + std::to_string(i) + ".");
  AddRecord("Ann", {"*", "FIRST"});
  AddRecord("Bob", body);  // 33 lines between the start and the end line
  Type("2\r\r\r");
  Run([](Door& d) { EXPECT_TRUE(ReadFreeFormRecord(d)); });
  EXPECT_FALSE(Shows("Entered By: Ann"));
  EXPECT_TRUE(Shows("Record #:  2"));
  // Author, time, system and LINE 1..16 make the first page of 19.
  const size_t pause = Find("Press (ENTER) to Continue");
  EXPECT_LT(Find("LINE 16."), pause);
  EXPECT_GT(Find("LINE 17."), pause);
  // 33 lines fill one page of 19 and leave 14, so there is one pause between the pages and one at
  // the end.
  EXPECT_EQ(Occurrences(Sent(), "Press (ENTER) to Continue"), 2u);
  EXPECT_TRUE(Shows("LINE 30."));
}

TEST_F(FreeFormAreaTest, KeywordSearchIgnoresCaseAndLooksAtTheHeaderAndTheAnswers) {
  // Written directly, so the answer stays in lower case; the entry test shows that typed answers
  // are stored in capitals. This is what makes the "SAUCER" case test the search's own handling of
  // case.
  AddRecord("Ann", {"*", "What did you see?", "", "|ANSWER >| }a silver saucer}", "*", "Shape?", "[A] Disc",
                    "[B] Cigar", "", "|ANSWER>| }B}"});
  AddRecord("Lee Roswell", TwoQuestions("LIGHTS", "FARM"));
  AddRecord("Kim", TwoQuestions("GLOW", "HILL"), "roswell relay");
  AddRecord("Sam", TwoQuestions("NOTHING", "TOWN"));
  struct Case {
    const char* typed;
    std::vector<const char*> shown;
  } const kCases[] = {
      {"SAUCER", {"Entered By: Ann"}},                            // lower case in the record
      {"rosWELL", {"Entered By: Lee Roswell", "System: roswell relay"}},  // author and system lines
      {"What did", {}},  // questions and choice lists are not answers
      {"disc", {}},
      {"ZEPPELIN", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.typed);
    fake_.line.sent.clear();
    // The word and its Enter, Y for up to four MORE prompts (one for each of the four records),
    // and an Enter for the closing pause.
    Type(std::string(c.typed) + "\rYYYY\r");
    Run([](Door& d) { EXPECT_TRUE(KeywordSearchFreeForm(d)); });
    // Each record found ends in one MORE prompt, so the number of prompts is the number of
    // matches, and the cases with an empty list expect none.
    EXPECT_EQ(Occurrences(Sent(), "MORE: [Y]es or [N]o : "), c.shown.size()) << Sent();
    for (const char* text : c.shown) EXPECT_TRUE(Shows(text)) << text;
  }
}

TEST_F(FreeFormAreaTest, KeywordSearchStopsOnN) {
  AddRecord("Ann", TwoQuestions("DISC", "A"));
  AddRecord("Bob", TwoQuestions("DISC", "B"));
  Type("disc\rn");
  Run([](Door& d) { EXPECT_TRUE(KeywordSearchFreeForm(d)); });
  EXPECT_TRUE(Shows("Entered By: Ann"));
  EXPECT_FALSE(Shows("Entered By: Bob"));
  // N must leave the search directly, without the pause that follows a search run to its end.
  EXPECT_FALSE(Shows("Press (ENTER)"));
}

TEST_F(FreeFormAreaTest, KeywordSearchShowsARecordLongerThan205LinesWhole) {
  // One question of 300 lines, answered on its last line.
  std::vector<std::string> body = {"*"};
  for (int i = 1; i <= 300; ++i) body.push_back("NOTE " + std::to_string(i) + ".");
  body.push_back("the word is here");
  AddRecord("Ann", body);
  AddRecord("Bob", TwoQuestions("word", "B"));
  // More Enters than are needed: they answer the page pauses and also the MORE prompts, where
  // anything but N goes on.
  Type("WORD\r" + std::string(60, '\r'));
  Run([](Door& d) { EXPECT_TRUE(KeywordSearchFreeForm(d)); });
  // Each search starts where the previous line was found, so the loop proves that all 300 lines
  // were shown and that they came in order.
  size_t at = 0;
  for (int i = 1; i <= 300; ++i) {
    at = Find("NOTE " + std::to_string(i) + ".", at);
    ASSERT_NE(at, std::string::npos) << "line " << i;
  }
  EXPECT_GT(Find("the word is here"), at);
  EXPECT_GT(Find("Entered By: Bob"), at);
  // 307 lines with the start and end lines: a pause after 16, then every 15.
  const size_t more = Find("MORE: [Y]es or [N]o : ");
  EXPECT_EQ(Occurrences(Sent().substr(0, more), "Press (ENTER) to Continue"), 20u);
}

// A caller line that an outside transfer program can be given (/dev/null).
class TransferLine : public FakeLine {
 public:
  using FakeLine::FakeLine;
  // The descriptor belongs to this object, so it must outlive each transfer run on it. It is -1 if
  // the open failed, and then there is nothing to close.
  ~TransferLine() override {
    if (fd_ >= 0) close(fd_);
  }
  int TransferInputFd() const override { return fd_; }

 private:
  int fd_ = open("/dev/null", O_RDWR | O_CLOEXEC);
};

TEST_F(FreeFormAreaTest, DownloadsSendTheDatabaseAndOneRecordThroughTheScript) {
  TransferLine line(&fake_.clock);
  fake_.s.line = &line;
  fake_.s.portOpen = true;
  // Stands in for the Zmodem sender. The door passes the port number as the first argument and the
  // path as the second, so with port 2 the file is copied to got.2 and its path is noted in
  // name.2. The copy is needed because a one-record file is deleted after it is sent.
  ASSERT_TRUE(WriteFileBytes("zdown", "#!/bin/sh\ncp \"$2\" got.$1\necho \"$2\" > name.$1\n"));
  chmod("zdown", 0755);
  fake_.s.caller.comPort = 2;
  AddRecord("Ann", TwoQuestions("A", "B"));
  AddRecord("Bob", TwoQuestions("C", "D"));
  const std::string database = ReadFileBytes("fufo.dat").value_or("");

  // A single key is enough: the one-character prompt needs no Enter, and sending the whole
  // database ends without a pause.
  line.Type("z");
  Run([](Door& d) { EXPECT_TRUE(DownloadFreeFormDatabase(d)); });
  EXPECT_EQ(ReadFileBytes("got.2").value_or("none"), database);
  EXPECT_NE(line.sent.find(" Zmodem Download Beginning"), std::string::npos) << line.sent;

  line.sent.clear();
  // The record number with its Enter, the protocol letter, and an Enter for the pause that only
  // the one-record download has.
  line.Type("2\rZ\r");
  Run([](Door& d) { EXPECT_TRUE(DownloadFreeFormRecord(d)); });
  EXPECT_NE(line.sent.find(" There are  2 Records in the Free Form Database"), std::string::npos) << line.sent;
  // Bob's record is the last in the file, so the text from his author line to the end is the
  // expected download: no start line, but the end line included.
  std::string record = database.substr(database.rfind("Entered By: Bob"));
  EXPECT_EQ(ReadFileBytes("got.2").value_or("none"), record);
  const WallTime now = fake_.clock.Now();
  const std::string name = RecordDownloadName(now.hour, now.second, now.year);
  EXPECT_NE(line.sent.find("Filename: " + name), std::string::npos) << line.sent;
  // The script must get the path with its directory, although the caller was shown only the file
  // name.
  EXPECT_NE(ReadFileBytes("name.2").value_or("").find("/" + name), std::string::npos);
  // The .DWN file and its private directory are gone.
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_NE(e.path().filename().string().rfind("kxfd.", 0), 0u) << e.path();
}

// A line whose transfers take six minutes of the fake clock.
class SlowTransferLine : public TransferLine {
 public:
  explicit SlowTransferLine(FakeClock* clock) : TransferLine(clock), clock_(clock) {}
  int TransferOutputFd() const override {
    // The door asks for this descriptor when it sets up a transfer, which makes it the place to
    // let the fake time pass. The clock is reached through a pointer, so the method can stay
    // const.
    clock_->Advance(6 * 60 * 1000);
    return TransferInputFd();
  }

 private:
  FakeClock* clock_;
};

TEST_F(FreeFormAreaTest, AfterASixMinuteTransferTheNextKeyWorks) {
  SlowTransferLine line(&fake_.clock);
  fake_.s.line = &line;
  fake_.s.portOpen = true;
  ASSERT_TRUE(WriteFileBytes("zdown", "#!/bin/sh\ntrue\n"));
  chmod("zdown", 0755);
  AddRecord("Ann", TwoQuestions("A", "B"));
  line.Type("1\rZ");
  // Enter for the pause after the transfer, ten seconds after it ended.
  line.Type("\r", 6 * 60 * 1000 + 10000);
  Run([](Door& d) { EXPECT_TRUE(DownloadFreeFormRecord(d)); });
  // Shows that the fake clock really went past the transfer and reached the key, so the missing
  // timeout message means something.
  EXPECT_GE(fake_.clock.MonotonicMs(), 6 * 60 * 1000 + 10000);
  EXPECT_EQ(line.sent.find("Keyboard timeout"), std::string::npos);
}

TEST_F(FreeFormAreaTest, OtherProtocolAnswersSendNothing) {
  AddRecord("Ann", TwoQuestions("A", "B"));
  Type("q");
  // The screen is called directly with a path, as both download screens do, so only the protocol
  // question is tested.
  Run([](Door& d) { SendFreeFormFile(d, "fufo.dat"); });
  EXPECT_TRUE(Shows("Filename: fufo.dat"));
  EXPECT_TRUE(Shows(" [Y] Ymodem and Ymodem G "));
  // No transfer may be announced, and the menu text itself does not contain this word.
  EXPECT_FALSE(Shows("Download"));
}

TEST(FreeFormNamesTest, ScratchAndDownloadNames) {
  EXPECT_EQ(EntryScratchName(1), "1.$$$");
  EXPECT_EQ(EntryScratchName(12), "12.$$$");
  EXPECT_EQ(RecordDownloadName(10, 7, 2026), "10072026.DWN");
  // Midnight checks the leading zero of the hour: 0 becomes "00", followed by second 59 and the
  // year.
  EXPECT_EQ(RecordDownloadName(0, 59, 1995), "00591995.DWN");
}

}  // namespace
}  // namespace kx
