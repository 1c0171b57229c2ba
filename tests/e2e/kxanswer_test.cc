// End-to-end runs of kxanswer in a temporary board: data/, net/ (the mailer's
// netmail area) and in/ (the inbound directory), with its console going to a
// log file or to a terminal.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/freeform.h"
#include "common/le.h"
#include "common/process.h"
#include "common/sighting.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

// Runs the real kxanswer on a throwaway board and judges it by the files it leaves and the text it
// prints. A Board writes the configuration and node list when constructed; a test then adds
// sightings, free-form records and queries, calls Run() and reads the results back through
// Messages(), which parses the stored netmail. The replies themselves are separate files, found
// through the subject of the message that carries them. Two tests go further: one watches the
// framed screen on a terminal, the other hands the finished netmail area to crashmail.
constexpr const char* kTitle = "Query Version 1.0 InterBBS Protocol Engine For KESTRIX Version 7.0+";
const std::string kRule(75, '-');

// One stored message as read back.
struct Message {
  // The number comes from the file name, the remaining fields from fixed offsets in the file; see
  // Board::Messages().
  int number = 0;
  std::string from, to, subject, date, text;
  int destZone = 0, destNet = 0, destNode = 0, destPoint = 0, attribute = 0;
};

std::string NulField(std::string_view b, size_t offset, size_t width) {
  std::string s = FieldText(b, offset, width);
  // Cuts at the first NUL, so leftover bytes behind it are ignored. Without a NUL, find() gives
  // npos and the full width is kept.
  return s.substr(0, s.find('\0'));
}

// Owns the temporary tree, so the directories vanish with the object and a test must read its
// results while the Board is alive.
struct Board {
  TempDir dir;
  // These initialisers call dir.File(), so dir has to stay declared above them: members are
  // initialised in order of declaration.
  std::string data = dir.File("data"), net = dir.File("net"), in = dir.File("in");

  // The node list holds four lines per board (zone, net, node, point); the default names a single
  // board, 1:234/57.0.
  explicit Board(const std::string& nodes = "1\r\n234\r\n57\r\n0\r\n") {
    // The board's own address is 1:234/56.0. The net path ends in a slash while the other two do
    // not, so both spellings are exercised.
    dir.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + data + "\r\n" + net + "/\r\n" + in + "\r\n");
    dir.Write("data/node.dat", nodes);
    // The placeholder files bring the otherwise empty directories into being; their names match
    // none of the extensions the tests look for.
    dir.Write("net/.keep", "");
    dir.Write("in/.keep", "");
  }
  void Sighting(const std::string& shape, const std::string& city, const std::string& state,
                const std::string& comments) const {
    SightingRecord r;
    r.shape = shape;
    r.dateSighted = "03/14/96";
    r.cityCounty = city;
    r.state = state;
    r.timeSighted = "2:03AM";
    r.hynekClass = "CE1";
    r.witnesses = "2";
    r.sound = "NONE";
    r.duration = "5 MIN";
    r.comments = comments;
    // A failed ASSERT leaves only this helper, not the calling test, which goes on without the
    // record.
    ASSERT_TRUE(AppendSighting(data + "/ufo.dat", r));
  }
  void FreeForm(const std::string& answer) const {
    // The answer is placed in the marked answer line, below a question line that must not count as
    // a match.
    ASSERT_TRUE(AppendFreeForm(data + "/fufo.dat",
                               FreeFormRecordLines("A CALLER", "03-14-1996 10:00:00", "Other Board",
                                                   {"*", "What did you see?", "", "|ANSWER >| }" + answer + "}"})));
  }
  // Caller and address have defaults because few tests care about them; those that do use the
  // address to tell replies to different boards apart.
  void Query(const std::string& name, const std::string& key, const std::string& address = "1\r\n100\r\n7\r\n0\r\n",
             const std::string& caller = "JANE ROE") const {
    dir.Write("in/" + name, address + caller + "\r\nKestrix Network\r\n03-14-1996 at 09:00:00\r\n" + key + "\r\n");
  }

  // Runs kxanswer in data/ with its console going to a file; the exit code.
  int Run(std::string* out) const {
    // run.out sits at the top of the tree, outside the three directories kxanswer is configured
    // with. Sending the console to a file also yields plain lines instead of the framed screen.
    int fd = open(dir.File("run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ProcessOptions o;
    o.cwd = data;
    o.stdinFd = null;
    o.stdoutFd = fd;
    o.stderrFd = fd;
    ProcessResult p = RunProcess({Binary("kxanswer")}, o);
    close(fd);
    close(null);
    *out = dir.Read("run.out");
    return p.kind == ProcessResult::Kind::kExited ? p.code : -1;
  }

  // The stored messages of net/, by number.
  std::vector<Message> Messages() const {
    // Reads the area back from the raw bytes rather than through the program's own writer, so an
    // error in the layout cannot cancel itself out.
    std::vector<Message> out;
    for (const std::string& name : Names("net", ".msg")) {
      std::string b = dir.Read("net/" + name);
      Message m;
      // stoi() stops at the dot, so "12.msg" gives 12. A name that does not begin with a number
      // would throw and fail the test.
      m.number = std::stoi(name);
      m.from = NulField(b, 0, 36);
      m.to = NulField(b, 36, 36);
      m.subject = NulField(b, 72, 72);
      m.date = FieldText(b, 144, 20);
      // The text fields fill bytes 0 to 163 (36 + 36 + 72 + 20). The numbers behind them are two
      // bytes each, low byte first, and are not stored in the zone, net, node, point order used
      // elsewhere in the tests.
      m.destNode = LeI16(b, 166);
      m.destNet = LeI16(b, 174);
      m.destZone = LeI16(b, 176);
      m.destPoint = LeI16(b, 180);
      m.attribute = LeU16(b, 186);
      // The header is 190 bytes long. The size check is needed because substr() throws when the
      // start lies beyond the end of a shorter file.
      m.text = b.size() > 190 ? b.substr(190) : "";
      out.push_back(m);
    }
    // Sorted by value, since the names arrive in text order, where 10.msg comes before 2.msg.
    std::sort(out.begin(), out.end(), [](const Message& a, const Message& b) { return a.number < b.number; });
    return out;
  }
  // Names in a subdirectory ending in the extension (any case), sorted.
  std::vector<std::string> Names(const std::string& sub, const std::string& ext) const {
    std::vector<std::string> names;
    std::string listing = dir.File(sub);
    for (const auto& entry : SplitLines(Listing(listing)))
      if (entry.size() > ext.size() && EqualsTail(entry, ext)) names.push_back(entry);
    // readdir() promises no order, so sorting keeps the results repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The attached file of a message, read from data/.
  std::vector<std::string> AttachedLines(const Message& m) const {
    // The subject is the full path of the attached file. An unreadable file is treated as empty
    // text, so the caller's check on the number of lines reports it.
    return SplitLines(ReadFileBytes(m.subject).value_or(""));
  }

 private:
  static bool EqualsTail(const std::string& s, const std::string& tail) {
    // Only the characters of s are lowered, so the extension must be passed in lower case. The
    // caller has already made sure that s is longer than tail; otherwise the index would run below
    // zero.
    for (size_t i = 0; i < tail.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
  }
  static std::string Listing(const std::string& path);
};

// Joins the entry names with line feeds, "." and ".." included; Names() drops those two by their
// endings. A directory that cannot be opened gives an empty string, the same as one without
// entries.
std::string Board::Listing(const std::string& path) {
  std::string out;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) out += std::string(e->d_name) + "\n";
    closedir(d);
  }
  return out;
}

TEST(KxanswerTest, NoQueriesShowsItsLinesAndWritesNothing) {
  Board b;
  std::string out;
  ASSERT_EQ(b.Run(&out), 0) << out;
  // Compares the complete output, so an added, missing or reordered console line fails here first.
  EXPECT_EQ(out, std::string(kTitle) + "\n\n"
                     "Opening Mail.CFG File for information.....\n"
                     "Checking for Incoming Query Replies...\n"
                     "No replies in " + b.in + "\n"
                     "Examining NetMail *.MSG Message Path....\n"
                     "Searching " + b.data + " for *.UQU...\n"
                     "Examining NetMail *.MSG Message Path....\n"
                     "Searching " + b.in + " for *.UQU...\n"
                     "DONE! No Errors Detected\n");
  EXPECT_TRUE(b.Messages().empty());
}

TEST(KxanswerTest, OneOutgoingQueryGoesToEachOfThreeBoards) {
  // Twelve lines make three boards: 1:234/57.0, 2:5/6.0 and 1:100/7.1. They cover a second zone
  // and a point other than 0.
  Board b("1\r\n234\r\n57\r\n0\r\n2\r\n5\r\n6\r\n0\r\n1\r\n100\r\n7\r\n1\r\n");
  b.dir.Write("data/03140715.UQU", "1\r\n234\r\n56\r\n0\r\nJANE ROE\r\nKestrix Network\r\n03-14-1996 at 10:15:07\r\nDISC\r\n");
  std::string out;
  ASSERT_EQ(b.Run(&out), 0) << out;
  std::vector<Message> m = b.Messages();
  ASSERT_EQ(m.size(), 3u) << out;
  int dests[3][4] = {{1, 234, 57, 0}, {2, 5, 6, 0}, {1, 100, 7, 1}};
  for (int i = 0; i < 3; ++i) {
    // Numbering in an empty area starts at 2, so the three messages are 2, 3 and 4, in the order
    // of the node list.
    EXPECT_EQ(m[i].number, 2 + i);
    EXPECT_EQ(m[i].from, "KESTRIX Query Processor V 1.0");
    EXPECT_EQ(m[i].subject, b.data + "/03140715.UQU");
    // In the stored-message format 0x0010 marks a file attach and 0x0080 asks for deletion after
    // sending; both are set in 0x0191. The crashmail test relies on them.
    EXPECT_EQ(m[i].attribute, 0x0191);
    EXPECT_EQ((std::vector<int>{m[i].destZone, m[i].destNet, m[i].destNode, m[i].destPoint}),
              (std::vector<int>(dests[i], dests[i] + 4)));
  }
  EXPECT_NE(out.find("03140715.UQU\nWriting NetMsg # 2\nSending 03140715.UQU 1:234/57.0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Sending 03140715.UQU 1:100/7.1\n"), std::string::npos);
  EXPECT_TRUE(b.dir.Exists("data/03140715.UQU"));  // the mailer sends and removes it
}

TEST(KxanswerTest, FixedReplyFileAndItsMessage) {
  Board b;
  b.Sighting("LIGHT", "SPRINGFIELD", "IL", "two lights");
  // The shape LIGHT does not contain "lights"; the hit comes from the comments.
  b.Query("0101SS00.UQU", "lights");
  std::string out;
  ASSERT_EQ(b.Run(&out), 0) << out;
  std::vector<Message> m = b.Messages();
  ASSERT_EQ(m.size(), 1u) << out;
  EXPECT_EQ(m[0].from, "KESTRIX Query V 1.0");
  EXPECT_EQ(m[0].to, "KESTRIX Query V 1.0.0");
  EXPECT_EQ((std::vector<int>{m[0].destZone, m[0].destNet, m[0].destNode, m[0].destPoint}),
            (std::vector<int>{1, 100, 7, 0}));
  std::string reply = ReadFileBytes(m[0].subject).value_or("");
  std::vector<std::string> lines = SplitLines(reply);
  // Four header lines (sender, date, caller, rule) and eleven for the record make 15.
  ASSERT_EQ(lines.size(), 15u);
  // Line 2 holds the time of the run: "Date : mm-dd-yyyy at hh:mm:ss".
  ASSERT_EQ(lines[1].size(), 29u);
  // 7 characters of label, 10 of date, 4 for " at " and 8 of time add up to 29. Joining the label
  // with the four characters from position 17 checks the fixed parts without knowing the clock.
  EXPECT_EQ(lines[1].substr(0, 7) + lines[1].substr(17, 4), "Date :  at ");
  // The date line is copied from the reply itself, and everything else is spelled out with its
  // padding. The comment line, for example, is 10 characters of text and 67 blanks, 77 in all.
  std::string expected = "From : KESTRIX Query @ 1:234/56.0\r\n" + lines[1] + "\r\nJANE ROE\r\n" + kRule + "\r\n" +
                         "Shape: LIGHT                    \r\n"
                         "Date : 03/14/96  \r\n"
                         "Time : 2:03AM    \r\n"
                         "City : SPRINGFIELD              \r\n"
                         "State: IL        \r\n"
                         "Hynek Classification: CE1  \r\n"
                         "Witnesses: 2              \r\n"
                         "Sound: NONE           \r\n"
                         "Duration: 5 MIN          \r\n"
                         "Comments:\r\n"
                         "two lights" + std::string(67, ' ') + "\r\n";
  EXPECT_EQ(reply, expected);
  EXPECT_FALSE(b.dir.Exists("in/0101SS00.UQU"));
  // The stored message ends right after its PID line.
  std::string tail = "\x01PID: Query v1.00 varny100\r\n";
  // Compares the very end of the message, so even a single NUL after the last line feed would
  // fail.
  EXPECT_EQ(m[0].text.substr(m[0].text.size() - tail.size()), tail);
}

// Runs one query per case against the same two fixed and three free-form records, and counts the
// replies of either kind. The counts show that a record yields at most one reply however many of
// its lines match.
TEST(KxanswerTest, MatchingCases) {
  struct Case {
    const char* what;
    const char* key;
    size_t fixedReplies, freeReplies;
  } cases[] = {
      {"a key across the full city field into the state field", "SHIPSTONE", 1, 0},
      {"several fields of one record: one reply", "MIDDLEFIELD", 1, 0},
      {"two free-form records", "HOVERING", 0, 2},
      {"a header line and an answer of one record: one reply", "A ", 0, 3},
      {"a question is no answer", "WHAT DID", 0, 0},
      {"lower case in the query", "hovering", 0, 2},
      {"no match", "ZEPPELIN", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    // The city is exactly 25 characters, so no blank separates it from the state, and the two read
    // TOWNSHIPSTONE. That is why SHIPSTONE matches although neither field contains it.
    b.Sighting("DISC", "WEST MIDDLEFIELD TOWNSHIP", "STONE", "SEEN OVER MIDDLEFIELD");  // city fills its 25
    b.Sighting("CIGAR", "SHELBYVILLE", "IL", "NOTHING");
    b.FreeForm("HOVERING LOW");
    // This record has "A " both in its answer and in its caller line "A CALLER". The other two
    // match through the caller line alone, which gives three replies and not four.
    b.FreeForm("A FLASH");
    b.FreeForm("HOVERING HIGH");
    b.Query("Q.UQU", c.key);
    std::string out;
    ASSERT_EQ(b.Run(&out), 0) << out;
    size_t fixed = 0, free = 0;
    std::vector<std::string> answers;
    for (const Message& m : b.Messages()) {
      std::vector<std::string> lines = b.AttachedLines(m);
      // Guards the indexing below, which reads the fifth line and the last but one.
      ASSERT_GE(lines.size(), 6u);
      // After the four header lines, a free-form record opens with a line holding only \x01,
      // whereas a fixed record begins directly with its shape.
      if (lines[4] == "\x01") {
        ++free;
        EXPECT_EQ(lines.back(), "\x02");
        EXPECT_EQ(lines.size(), 4u + 9);  // its own record only, start to end line
        // The answer is the line just before the closing \x02. Messages are visited by number, so
        // the answers are collected in the order the replies were written.
        answers.push_back(lines[lines.size() - 2]);
      } else {
        ++fixed;
      }
    }
    EXPECT_EQ(fixed, c.fixedReplies) << out;
    EXPECT_EQ(free, c.freeReplies) << out;
    if (std::string(c.key) == "HOVERING") {
      // Replies follow the order of the records in the file, and the FLASH record between the two
      // hits is left out.
      EXPECT_EQ(answers, (std::vector<std::string>{"|ANSWER >| }HOVERING LOW}", "|ANSWER >| }HOVERING HIGH}"}));
    }
  }
}

TEST(KxanswerTest, AQueryWordLongerThanFortyIsSearchedWhole) {
  // The first 40 characters of the word are in the record; the whole word is not.
  const std::string head = "LIGHTS IN A LINE OVER THE RIVER AT NIGHT";
  ASSERT_EQ(head.size(), 40u);
  Board b;
  b.FreeForm(head + " THEN GONE");
  // Both queries agree with the record for 40 characters and differ only after that. If the word
  // were cut at 40, this one would match too and there would be two messages.
  b.Query("Q.UQU", head + " THEN BACK");
  b.Query("R.UQU", head + " THEN GONE", "1\r\n100\r\n8\r\n0\r\n");
  std::string out;
  ASSERT_EQ(b.Run(&out), 0) << out;
  std::vector<Message> m = b.Messages();
  ASSERT_EQ(m.size(), 1u) << out;
  // The queries come from nodes 7 and 8, so node 8 identifies the one whose whole word matched.
  EXPECT_EQ(m[0].destNode, 8);
}

TEST(KxanswerTest, ARecordIsFoundWhateverTheCaseOfItsAccentedLetters) {
  // In code page 437, \x81 is the small u with umlaut and \x9A the capital one. Comparing them
  // without regard to case needs that table, as plain ASCII folding leaves both bytes alone.
  const struct {
    bool fixed;
    const char* text;  // the record's city or answer
    const char* key;
  } cases[] = {
      {false, "over z\x81rich", "Z\x9ARICH"},  // "over zürich" found by "ZÜRICH", as the door writes it
      {true, "Z\x81rich", "Z\x9ARICH"},        // a fixed record the editor stored in lower case
      {true, "Z\x9ARICH", "z\x81rich"},        // a query another program wrote in lower case
      {false, "Z\x9ARICH", "z\x81rich"},
  };
  for (const auto& c : cases) {
    Board b;
    if (c.fixed)
      b.Sighting("DISC", c.text, "CH", "BRIGHT");
    else
      b.FreeForm(c.text);
    b.Query("Q.UQU", c.key);
    std::string out;
    ASSERT_EQ(b.Run(&out), 0) << out;
    EXPECT_EQ(b.Messages().size(), 1u) << c.text << " / " << c.key << "\n" << out;
  }
}

TEST(KxanswerTest, AQueryFromABoardNotInTheNodeListIsAnswered) {
  Board b;
  b.Sighting("DISC", "SPRINGFIELD", "IL", "BRIGHT");
  // 3:33/333 is absent from node.dat, so the destination of the reply can only come from the
  // query's own address lines.
  b.Query("Q.UQU", "BRIGHT", "3\r\n33\r\n333\r\n0\r\n");
  std::string out;
  ASSERT_EQ(b.Run(&out), 0) << out;
  std::vector<Message> m = b.Messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ((std::vector<int>{m[0].destZone, m[0].destNet, m[0].destNode, m[0].destPoint}),
            (std::vector<int>{3, 33, 333, 0}));
  // The INTL line names the destination first and the origin second, both without a point.
  EXPECT_NE(m[0].text.find("\x01INTL 3:33/333 1:234/56\r\n"), std::string::npos);
}

// The run goes on, and its exit code tells the mail event the sysop has a
// query to look at.
TEST(KxanswerTest, ABrokenQueryIsSetAsideAndTheRunGoesOn) {
  Board b;
  b.Sighting("DISC", "SPRINGFIELD", "IL", "BRIGHT");
  b.dir.Write("in/BROKEN.UQU", "1\r\n100\r\n7\r\n");
  // The obvious name for the set-aside file is already taken, so a number has to be added, and the
  // earlier file must keep its content.
  b.dir.Write("in/BROKEN.BAD", "an earlier one");
  b.Query("GOOD.UQU", "BRIGHT");
  std::string out;
  ASSERT_EQ(b.Run(&out), 1) << out;
  EXPECT_NE(out.find("Broken query BROKEN.UQU (3 lines, 8 are needed): set aside as BROKEN1.BAD"), std::string::npos)
      << out;
  EXPECT_EQ(b.dir.Read("in/BROKEN.BAD"), "an earlier one");
  // The query is renamed with its bytes unchanged, so the sysop sees just what arrived.
  EXPECT_EQ(b.dir.Read("in/BROKEN1.BAD"), "1\r\n100\r\n7\r\n");
  EXPECT_EQ(b.Messages().size(), 1u);
  EXPECT_NE(out.find("Finished with 1 problem: see the lines above"), std::string::npos) << out;
  EXPECT_EQ(out.find("DONE! No Errors Detected"), std::string::npos) << out;
  // The next run passes it by.
  ASSERT_EQ(b.Run(&out), 0) << out;
  // Only *.UQU files are picked up as queries, so the renamed file does not spoil the exit code
  // again. Run() replaces the contents of out, which means that this looks at the second run
  // alone.
  EXPECT_EQ(out.find("Broken query"), std::string::npos);
}

TEST(KxanswerTest, RepliesFromOtherBoardsMoveIntoTheDataDirectory) {
  Board b;
  b.dir.Write("in/07140710.UEP", "new reply");
  b.dir.Write("in/03141007.UEP", "other reply");
  // Has the same name as an incoming reply. The older file must survive, so the new one takes the
  // next number, 07140711, while the reply without a clash keeps its name.
  b.dir.Write("data/07140710.UEP", "waiting for a caller");
  std::string out;
  ASSERT_EQ(b.Run(&out), 0) << out;
  EXPECT_EQ(b.dir.Read("data/07140710.UEP"), "waiting for a caller");
  EXPECT_EQ(b.dir.Read("data/07140711.UEP"), "new reply");
  EXPECT_EQ(b.dir.Read("data/03141007.UEP"), "other reply");
  // The replies are moved and not copied; otherwise the next run would bring them in again.
  EXPECT_TRUE(b.Names("in", ".uep").empty());
}

TEST(KxanswerTest, MissingNodeListStopsWithAClearError) {
  Board b;
  // The constructor has already written a node list, so it has to be removed here.
  unlink((b.data + "/node.dat").c_str());
  b.dir.Write("data/03140715.UQU", "1\r\n234\r\n56\r\n0\r\nJANE\r\nKestrix Network\r\nx\r\nDISC\r\n");
  std::string out;
  EXPECT_EQ(b.Run(&out), 1);
  EXPECT_NE(out.find("ERROR: Cannot open " + b.data + "/node.dat"), std::string::npos) << out;
}

// Runs kxanswer on a pty, where it draws a frame instead of plain lines, and checks text, colours
// and cursor once it has exited.
TEST(KxanswerTest, FramedConsoleOnATerminal) {
  Board b;
  b.Sighting("DISC", "SPRINGFIELD", "IL", "BRIGHT");
  b.Query("Q.UQU", "BRIGHT");
  Session s;
  SessionOptions o;
  o.argv = {Binary("kxanswer")};
  o.cwd = b.data;
  o.cp437 = false;
  ASSERT_TRUE(s.Start(o)) << s.error();
  EXPECT_EQ(s.WaitExit(10000), 0);
  // Collects output that may still be waiting in the pty after the exit, before the screen is
  // examined.
  s.Pump(50);
  Terminal& t = s.Caller();
  // The title is 67 characters long; (80 - 67) / 2 rounds down to the 6 blanks in front of it.
  EXPECT_EQ(t.Row(1, true), "      Query Version 1.0 InterBBS Protocol Engine For KESTRIX Version 7.0+");
  EXPECT_EQ(t.CellFg(1, 10), 1);
  EXPECT_EQ(t.CellBg(1, 10), 7);
  // The rules in rows 4 and 21 enclose rows 5 to 20, the area in which the progress lines appear.
  EXPECT_EQ(t.Row(4), std::string(80, '-'));
  EXPECT_EQ(t.Row(21), std::string(80, '-'));
  EXPECT_EQ(t.CellFg(21, 1), 15);
  EXPECT_EQ(t.CellBg(22, 40), 7);
  EXPECT_EQ(t.CellBg(23, 40), 7);
  // The area was cleared for the search; the replies' lines follow it.
  EXPECT_EQ(t.Row(5, true), "Processing Fixed Length Records Search...") << t.Dump();
  EXPECT_EQ(t.CellFg(5, 1), 4);
  int done = 0;
  // The row depends on how many lines came before, so it is searched for. If the line is missing,
  // done stays 0 and the assertion stops the test before any cell is read.
  for (int r = 5; r <= 20; ++r)
    if (t.Row(r, true) == "DONE! No Errors Detected") done = r;
  ASSERT_GT(done, 5) << t.Dump();
  EXPECT_EQ(t.CellFg(done, 1), 12);
  EXPECT_EQ(t.CellBg(done, 1), 6);
  EXPECT_TRUE(t.CellBlink(done, 1));
  EXPECT_EQ(t.CursorRow(), 24);
}

// The mailer's side: crashmail scans the netmail area, routes every file
// attach to its board's flow file and removes the sent messages.
TEST(KxanswerTest, CrashmailRoutesEachAttachToItsBoard) {
  if (access("/usr/bin/crashmail", X_OK) != 0) GTEST_SKIP() << "crashmail is not installed";
  Board b("1\r\n234\r\n57\r\n0\r\n2\r\n5\r\n6\r\n0\r\n");
  b.dir.Write("data/03140715.UQU", "1\r\n234\r\n56\r\n0\r\nJANE\r\nKestrix Network\r\nx\r\nDISC\r\n");
  b.Sighting("DISC", "SPRINGFIELD", "IL", "BRIGHT");
  b.Query("Q.UQU", "BRIGHT");
  std::string out;
  ASSERT_EQ(b.Run(&out), 0) << out;
  std::vector<Message> before = b.Messages();
  // Two messages send the outgoing query to the two listed boards, and the third carries the
  // reply. Replies are written last, hence index 2 below.
  ASSERT_EQ(before.size(), 3u) << out;
  // Kept now because crashmail deletes the messages, and their subjects with them.
  std::string reply = before[2].subject;

  std::string cm = b.dir.File("cm");
  // Creates the directories named in the preferences below; out.002 is the outbound for zone 2,
  // while the default zone 1 uses plain out.
  for (const char* sub : {"cm/in/.keep", "cm/out/.keep", "cm/out.002/.keep", "cm/tmp/.keep", "cm/bad/.keep"})
    b.dir.Write(sub, "");
  b.dir.Write("cm/crashmail.prefs",
              "SYSOP \"Sysop\"\nLOGFILE \"" + cm + "/crashmail.log\"\nLOGLEVEL 6\n"
              "DUPEFILE \"" + cm + "/dupes\" 200\nSTATSFILE \"" + cm + "/stats\"\nDEFAULTZONE 1\n"
              "INBOUND \"" + cm + "/in\"\nOUTBOUND \"" + cm + "/out\"\nTEMPDIR \"" + cm + "/tmp\"\n"
              "CREATEPKTDIR \"" + cm + "/tmp\"\nPACKETDIR \"" + cm + "/out\"\nALLOWKILLSENT\n"
              "AKA 1:234/56.0\nDOMAIN \"FidoNet\"\n"
              "NODE 1:234/57.0 \"\" \"\"\nNODE 2:5/6.0 \"\" \"\"\nNODE 1:100/7.0 \"\" \"\"\n"
              "ROUTE \"*:*/*.*\" \"*:*/*.*\" 1:234/56.0\n"
              "NETMAIL \"NETMAIL\" 1:234/56.0 MSG \"" + b.net + "\"\n"
              "AREA \"BAD\" 1:234/56.0 MSG \"" + cm + "/bad\"\n");
  // Opened for reading and writing because the one descriptor serves as input and as both outputs.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = cm;
  o.stdinFd = o.stdoutFd = o.stderrFd = null;
  ProcessResult p = RunProcess({"crashmail", "SETTINGS", cm + "/crashmail.prefs", "SCAN"}, o);
  close(null);
  ASSERT_TRUE(p.Ok()) << p.Describe("crashmail") << "\n" << b.dir.Read("cm/crashmail.log");
  std::string log = b.dir.Read("cm/crashmail.log");
  EXPECT_NE(log.find("3 messages exported"), std::string::npos) << log;
  // One flow file per board, naming the file its messages attached.
  std::map<std::string, std::string> flows = {{"cm/out/00ea0039.dlo", "03140715.UQU"},
                                              {"cm/out.002/00050006.dlo", "03140715.UQU"},
                                              {"cm/out/00640007.dlo", reply.substr(reply.rfind('/') + 1)}};
  // Flow files are named by net and node as four hexadecimal digits each: 234 is 00ea and 57 is
  // 0039, so 1:234/57 becomes 00ea0039.dlo, and 1:100/7 becomes 00640007.dlo.
  for (const auto& [flow, file] : flows) {
    std::vector<std::string> lines = SplitLines(b.dir.Read(flow));
    ASSERT_EQ(lines.size(), 1u) << flow << "\n" << log;
    // Only the part after the last slash is compared, so the directory and anything in front of
    // the path do not matter.
    EXPECT_EQ(lines[0].substr(lines[0].rfind('/') + 1), file) << flow;
  }
  // KillSent: the exported messages are gone.
  EXPECT_TRUE(b.Messages().empty()) << log;
}

// A fixed record typed in mixed case by the sysop or another board's caller is
// found whatever the case of the query, accented letters of code page 437 too.
TEST(KxanswerTest, FixedRecordsMatchWithoutRegardToCase) {
  // The keys pair capitals with small letters in both directions. LIGHTS OVER also checks that a
  // phrase with a blank is found within mixed-case comments.
  for (const char* key : {"BOOMERANG", "boomerang", "Z\x9ARICH", "z\x81rich", "LIGHTS OVER"}) {
    SCOPED_TRACE(key);
    Board b;
    b.Sighting("Boomerang", "Z\x81rich", "zh", "Two lights over the lake");
    b.Sighting("CIGAR", "SHELBYVILLE", "IL", "NOTHING");
    b.Query("Q.UQU", key);
    std::string out;
    ASSERT_EQ(b.Run(&out), 0) << out;
    // Exactly one message: the CIGAR record holds none of the keys, so a second reply would mean
    // the comparison is too loose.
    EXPECT_EQ(b.Messages().size(), 1u) << out;
  }
}

}  // namespace
}  // namespace kx
