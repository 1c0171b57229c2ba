// End-to-end runs of the free-form area on a pty: entry with the relay and
// export words, forward and single reading of the demo board's records, the
// keyword search, and both downloads received with lrzsz's rz.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/export.h"
#include "common/files.h"
#include "common/freeform.h"
#include "common/process.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/zmodem_relay.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr int kTransferMs = 60000;
constexpr const char* kMenuLast = "Goto Main";

// A two-question questionnaire: free text, then a choice.
constexpr char kQuestionnaire[] =
    "End-to-end questionnaire\r\n"
    "What did you see?\r\n"
    "0\r\n"
    "^Shape^ of it:\r\n"
    "2\r\n"
    "[A] Disc\r\n"
    "[B] Cigar\r\n";

// True when text has the shape: each '9' a digit, every other character itself.
bool HasShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
  return true;
}

class FreeFormE2eTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeBoard(dir_, DropKind::kDoorSys)); }

  // Starts the door and walks the caller into the free-form menu. An ANSI caller
  // sees each screen cleared; a plain one (for transfers, where nothing must
  // answer the bytes sent) sees the text scroll.
  void EnterArea(const std::vector<std::string>& words, bool ansi = true) {
    SessionOptions o = DoorOptions(dir_, words);
    o.answer_queries = ansi;
    o.stderr_log = dir_.File("stderr.log");
    ASSERT_TRUE(s_.Start(o)) << s_.error();
    ASSERT_TRUE(s_.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s_.Caller().Dump();
    s_.Send("\r");
    ASSERT_TRUE(s_.WaitFor("Node Number :", kWaitMs)) << s_.Caller().Dump();
    s_.Send("3");
    ASSERT_TRUE(s_.WaitFor(kMenuLast, kWaitMs)) << s_.Caller().Dump();
  }
  // Waits for the text on the caller's screen, then types the keys.
  void At(const std::string& text, const std::string& keys) {
    ASSERT_TRUE(s_.WaitFor(text, kWaitMs)) << "waiting for " << text << "\n" << s_.Caller().Dump();
    s_.Send(keys);
  }
  // Waits for the text in what the door sent since the last AtOutput, then types the keys.
  void AtOutput(const std::string& text, const std::string& keys) {
    ASSERT_TRUE(s_.WaitUntil([&] { return s_.Output().find(text, mark_) != std::string::npos; }, kWaitMs))
        << "waiting for " << text << "\n" << s_.Output().substr(mark_);
    mark_ = s_.Output().find(text, mark_) + text.size();
    s_.Send(keys);
  }
  // Leaves the area and the door.
  void Leave() {
    At(kMenuLast, "7");
    At("Node Number :", "7");
    EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  }
  // The demo board's questionnaire and records.
  void CopyDemoRecords() {
    for (const char* name : {"ufo.que", "fufo.dat"}) {
      std::optional<std::string> bytes = ReadFileBytes(SourceDir() + "/demo/" + name);
      ASSERT_TRUE(bytes.has_value()) << name;
      ASSERT_TRUE(dir_.Write(name, *bytes));
    }
  }
  void WriteRecords(const std::vector<std::vector<std::string>>& records) {
    std::string bytes;
    for (const auto& r : records) bytes += CrLfJoin(r);
    ASSERT_TRUE(dir_.Write("fufo.dat", bytes));
  }
  // The names of the files that have the shape (see HasShape).
  std::vector<std::string> FilesLike(std::string_view shape) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (HasShape(e.path().filename().string(), shape)) out.push_back(e.path().filename());
    return out;
  }

  // Runs rz in recv/ with the caller's line after `begun` was sent, until it ends.
  ProcessResult ReceiveWithRz(const std::string& begun) {
    const size_t from = s_.Data().rfind(begun) + begun.size();
    return kx::ReceiveWithRz(SessionRzLine(s_, from),
                             {dir_.File("recv"), dir_.File("rz.log"), dir_.File("rz.trace"), kTransferMs});
  }
  // What rz said and the end of the trace, for failure messages.
  std::string RzReport() const { return dir_.Read("rz.log") + "\n" + TraceTail(dir_.File("rz.trace")); }

  TempDir dir_;
  Session s_;
  size_t mark_ = 0;
};

TEST_F(FreeFormE2eTest, EntryWithPhase1And3WritesDatabaseQueueAndExport) {
  ASSERT_TRUE(dir_.Write("ufo.que", kQuestionnaire));
  EnterArea({"/FD", "PHASE1", "PHASE3"});
  s_.Send("1");
  At("What did you see?", "Two lights over the ridge\r");
  At("Shape of it:", "b");
  At("[S]ave or [A]bort :", "s");
  Leave();

  const std::string name = DoorSysLines()[9];
  std::vector<std::string> lines = SplitCrLf(dir_.Read("fufo.dat"));
  ASSERT_EQ(lines.size(), 15u) << dir_.Read("fufo.dat");
  EXPECT_EQ(lines[0], "\x01");
  EXPECT_EQ(lines[1], "Entered By: " + name);
  EXPECT_TRUE(HasShape(lines[2], "Time and Date: 99-99-9999 99:99:99"))
      << lines[2];
  EXPECT_EQ(lines[3], std::string("System: ") + kBoardName);
  const std::vector<std::string> body = {"*", "What did you see?", "", "|ANSWER >| }TWO LIGHTS OVER THE RIDGE}",
                                         "*", "^Shape^ of it:",   "[A] Disc", "[B] Cigar", "", "|ANSWER>| }B}"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end() - 1), body);
  EXPECT_EQ(lines.back(), "\x02");
  EXPECT_EQ(dir_.Read("fufo.tmp"), dir_.Read("fufo.dat"));

  std::vector<std::string> fre = FilesLike("99999999.FRE");
  ASSERT_EQ(fre.size(), 1u);
  const std::string when = lines[2].substr(std::string("Time and Date: ").size());
  EXPECT_EQ(SplitCrLf(dir_.Read(fre[0])),
            FreExportLines(name, when.substr(0, 10), when.substr(11), kBoardName, body));
  EXPECT_FALSE(dir_.Exists("1.$$$"));
}

TEST_F(FreeFormE2eTest, ForwardAndSingleReadingOfTheDemoRecords) {
  CopyDemoRecords();
  EnterArea({"/FD"});
  // Forward from record 3: the header lines, then one question a page.
  s_.Send("2");
  At("There are  14 Free Form Records in the Database.", "3\r");
  ASSERT_TRUE(s_.WaitFor("System: Prairie Night BBS", kWaitMs)) << s_.Caller().Dump();
  EXPECT_TRUE(s_.Caller().Contains("Record #  3"));
  EXPECT_TRUE(s_.Caller().Contains("Entered By: Ruth Abernathy"));
  At("Press (ENTER) to Continue", "\r");
  ASSERT_TRUE(s_.WaitFor("ANSWER > DARK TRIANGLE WITH A WHITE LIGHT AT EACH CORNER", kWaitMs)) << s_.Caller().Dump();
  EXPECT_TRUE(s_.Caller().Contains("Record #  3 Continued"));
  EXPECT_TRUE(s_.Caller().Contains("What did you see?  Tell it in your own words, one line:"));
  EXPECT_FALSE(s_.Caller().Contains("Entered By:"));
  const char* kLater[] = {"Where were you?", "Shape of the object:", "How long did you watch it?",
                          "How many people saw it with you?", "Did you tell anyone official?"};
  const char* previous = "What did you see?";
  for (const char* question : kLater) {
    s_.Send("\r");
    ASSERT_TRUE(s_.WaitFor(question, kWaitMs)) << s_.Caller().Dump();
    EXPECT_FALSE(s_.Caller().Contains(previous)) << s_.Caller().Dump();
    previous = question;
  }
  // Next: record 4 from its start; then quit at its end.
  At("[N]ext or [Q]uit :", "n");
  ASSERT_TRUE(s_.WaitFor("Entered By: Joe Tenpenny", kWaitMs)) << s_.Caller().Dump();
  EXPECT_TRUE(s_.Caller().Contains("Record #:  4"));
  for (const char* question : {"What did you see?", "Where were you?", "Shape of the object:",
                               "How long did you watch it?", "How many people saw it with you?",
                               "Did you tell anyone official?"}) {
    s_.Send("\r");
    ASSERT_TRUE(s_.WaitFor(question, kWaitMs)) << s_.Caller().Dump();
  }
  At("[N]ext or [Q]uit :", "q");

  // Single reading of record 4: its 39 lines on pages of 19, 19 and 1.
  At(kMenuLast, "3");
  At("Enter INDIVIDUAL Record Number To View :", "4\r");
  ASSERT_TRUE(s_.WaitFor("[E] Something else, or could not tell", kWaitMs)) << s_.Caller().Dump();
  ASSERT_TRUE(s_.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s_.Caller().Dump();
  EXPECT_TRUE(s_.Caller().Contains("Record #:  4"));
  EXPECT_TRUE(s_.Caller().Contains("Entered By: Joe Tenpenny"));
  EXPECT_FALSE(s_.Caller().Contains("ANSWER> D"));
  s_.Send("\r");
  ASSERT_TRUE(s_.WaitFor("Did you tell anyone official?", kWaitMs)) << s_.Caller().Dump();
  ASSERT_TRUE(s_.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s_.Caller().Dump();
  EXPECT_TRUE(s_.Caller().Contains("ANSWER> D"));
  EXPECT_FALSE(s_.Caller().Contains("Entered By:"));
  EXPECT_FALSE(s_.Caller().Contains("ANSWER> N"));
  s_.Send("\r");
  ASSERT_TRUE(s_.WaitFor("ANSWER> N", kWaitMs)) << s_.Caller().Dump();
  At("Press (ENTER) to Continue", "\r");
  Leave();
}

TEST_F(FreeFormE2eTest, KeywordSearchFindsALowerCaseWordTypedInUpperCase) {
  WriteRecords({FreeFormRecordLines("Ann Other", "01-02-1995 03:04:05", "Hill Top BBS",
                                    {"*", "What did you see?", "", "|ANSWER >| }a glowing orb, very low}"}),
                FreeFormRecordLines("Bo Smith", "01-03-1995 03:04:05", "Hill Top BBS",
                                    {"*", "What did you see?", "", "|ANSWER >| }A DISC}"}),
                FreeFormRecordLines("Cy Young", "01-04-1995 03:04:05", "Orb Watchers",
                                    {"*", "What did you see?", "", "|ANSWER >| }NOTHING MUCH}"})});
  EnterArea({"/FD"});
  s_.Send("4");
  At("Enter Keyword Search word:", "ORB\r");
  At("MORE: [Y]es or [N]o :", "");
  EXPECT_TRUE(s_.Caller().Contains("Entered By: Ann Other")) << s_.Caller().Dump();
  EXPECT_TRUE(s_.Caller().Contains("a glowing orb, very low"));
  s_.Send("y");
  ASSERT_TRUE(s_.WaitFor("System: Orb Watchers", kWaitMs)) << s_.Caller().Dump();
  EXPECT_FALSE(s_.Caller().Contains("Bo Smith"));
  s_.Send("y");
  At("Press (ENTER) to Continue", "\r");
  EXPECT_EQ(s_.Output().find("Bo Smith"), std::string::npos);
  Leave();
}

TEST_F(FreeFormE2eTest, DownloadsThroughZmodemDeliverTheDatabaseAndOneRecord) {
  CopyDemoRecords();
  std::error_code ec;
  std::filesystem::copy_file(SourceDir() + "/scripts/transfer/zdown", dir_.File("zdown"),
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
  chmod(dir_.File("zdown").c_str(), 0755);
  const std::string database = dir_.Read("fufo.dat");
  ASSERT_FALSE(database.empty());
  EnterArea({"/FD"}, false);

  s_.Send("5");
  AtOutput("Filename: fufo.dat", "");
  AtOutput("Selection....", "Z");
  AtOutput(" Zmodem Download Beginning", "");
  ProcessResult rz = ReceiveWithRz(" Zmodem Download Beginning");
  EXPECT_TRUE(rz.Ok()) << rz.Describe("rz") << "\n" << RzReport();
  EXPECT_TRUE(dir_.Read("recv/fufo.dat") == database) << "received " << dir_.Read("recv/fufo.dat").size() << " bytes";

  // What follows the transfer's bytes (which hold no screen texts).
  AtOutput(kMenuLast, "6");
  AtOutput("There are  14 Records in the Free Form Database", "2\r");
  AtOutput("Filename: ", "");
  const std::string dwn = s_.Output().substr(mark_, 12);
  EXPECT_TRUE(HasShape(dwn, "99999999.DWN")) << dwn;
  AtOutput("Selection....", "Z");
  AtOutput(" Zmodem Download Beginning", "");
  rz = ReceiveWithRz(" Zmodem Download Beginning");
  EXPECT_TRUE(rz.Ok()) << rz.Describe("rz") << "\n" << RzReport();
  // The second record from its author line through its end line.
  const size_t start = database.find("Entered By: Marty Kell");
  const size_t end = database.find("\x02\r\n", start);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(dir_.Read("recv/" + dwn), database.substr(start, end + 3 - start));
  AtOutput("Press (ENTER) to Continue", "\r");
  AtOutput(kMenuLast, "7");
  AtOutput("Node Number :", "7");
  EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_NE(e.path().filename().string().rfind("kxfd.", 0), 0u) << e.path();
}

}  // namespace
}  // namespace kx
