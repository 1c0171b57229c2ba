// The posting run on a fake clock and processor: order of the export files,
// what is announced, when the processor runs, and the configured deletions.
#include "poster/posting_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/applied_store.h"
#include "common/export.h"
#include "common/freeform.h"
#include "common/record_identity.h"
#include "poster/hudson_reader.h"
#include "poster/msg_format.h"
#include "poster/msg_reader.h"
#include "poster/msg_writer.h"
#include "poster/posted_exports.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Scratch owns a fresh temporary directory holding an empty "base" subdirectory, which the tests
// use as the message base. The destructor removes the whole tree, so a test must read its results
// while the object is alive.
class Scratch {
 public:
  Scratch() {
    std::string t = (fs::temp_directory_path() / "kxposter.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of t. The pointer it
    // returns points into t, and path_ takes a copy before t goes out of scope.
    path_ = mkdtemp(t.data());
    fs::create_directory(path_ + "/base");
  }
  ~Scratch() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The stream is a temporary, so it is flushed and closed by the end of the statement and a
  // following run sees the full contents. A file already there under that name is replaced.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  bool Exists(const std::string& name) const { return fs::exists(File(name)); }
  // The configuration with lines 7, 8, 9 and 11 as given.
  std::string Config(const std::string& board, const std::string& del_base, const std::string& del_exports,
                     const std::string& kind = "spare") const {
    std::string cfg = "Jane\r\nRoe\r\n1\r\n234\r\n56\r\n" + File("base") + "\r\n" + board + "\r\n" + del_base + "\r\n" +
                      del_exports + "\r\n/inbound\r\n" + kind + "\r\n";
    // Each call overwrites the same echo.cfg, so a Scratch has one configuration at a time.
    Write("echo.cfg", cfg);
    return File("echo.cfg");
  }

 private:
  std::string path_;
};

// Keeps the announcements in order for Has() to search. Banners get a prefix so that they cannot
// be taken for a plain line with the same words, and pauses return at once to keep the tests fast.
class RecordingConsole : public PosterConsole {
 public:
  void Banner(std::string_view title) override { lines.push_back("[banner] " + std::string(title)); }
  void Line(int colour, std::string_view text) override { lines.push_back(std::string(text)); }
  void BlankRow(int) override {}
  void Pause(int) override {}
  void End() override {}
  std::vector<std::string> lines;
};

// Stands in for the clock and the echomail processor. No program is started: a run only notes the
// arguments, looks at the base and hands back the result the test has chosen.
class FakePlatform : public PosterPlatform {
 public:
  // std::tm counts years from 1900 and months from 0, so 95, 2 and 14 mean 14 March 1995. With the
  // time 09:05:00, this is where the expected "03-14-95", "09:05" and "14 Mar 95  09:05:00" come
  // from.
  std::tm Now() override {
    std::tm t{};
    t.tm_year = 95;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 5;
    return t;
  }
  ProcessResult RunProcessor(const std::vector<std::string>& argv, const std::string& dir) override {
    runs.push_back(argv);
    // argv[1] is the message base directory. Looking for its header file during the call is what
    // lets a test tell that posting came before the processor and deletion after it. The flag has
    // meaning for a Hudson base only, as a *.msg area has no such file.
    base_at_run = fs::exists(argv.size() > 1 ? argv[1] + "/MSGHDR.BBS" : "");
    return result;
  }
  std::vector<std::vector<std::string>> runs;
  bool base_at_run = false;
  // Success unless a test sets something else before the run. The number's meaning follows the
  // kind: an exit status, an errno value or a signal number.
  ProcessResult result{ProcessResult::Kind::kExited, 0};
};

struct Outcome {
  int code;
  std::string error;
};

// The scratch directory is also where the exports are looked for. Console and platform belong to
// the caller, so when a test calls this several times their lines and runs add up across the
// calls.
Outcome Poster(const Scratch& dir, const std::string& config, RecordingConsole& console, FakePlatform& platform) {
  Outcome r;
  r.code = RunPoster(config, dir.path(), console, platform, &r.error);
  return r;
}

// Compares whole lines, so spacing and punctuation in an announcement count.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Within each kind the files go in name order, not the order they were written: 00000001.fre is
// posted before 99999999.FRE although it was created later. The mixed-case names check that the
// extension is matched in any case.
TEST(PostingRunTest, FixFilesFirstThenFreFilesWithConsecutiveNumbers) {
  Scratch dir;
  dir.Write("99999999.FRE", "+Enter By: A\r\n");
  dir.Write("00000001.fre", "+Enter By: B\r\n");
  dir.Write("50000000.FIX", "+SAUCER\r\n");
  dir.Write("60000000.Fix", "+CIGAR\r\n+TWO\r\n");
  RecordingConsole console;
  FakePlatform platform;
  Outcome r = Poster(dir, dir.Config("5", "N", "N"), console, platform);
  ASSERT_EQ(r.code, 0) << r.error;

  auto base = ReadHudsonBase(dir.File("base"));
  ASSERT_TRUE(base);
  ASSERT_EQ(base->headers.size(), 4u);
  // Four files give four messages: "+CIGAR" and "+TWO" are two lines of one short record, so
  // "+TWO" starts no message of its own.
  const char* const want[][2] = {{"FIXED", "+SAUCER"}, {"FIXED", "+CIGAR"}, {"FREE", "+Enter By: B"}, {"FREE", "+Enter By: A"}};
  for (size_t i = 0; i < 4; ++i) {
    const HudsonHeader& h = base->headers[i];
    EXPECT_EQ(h.number, static_cast<int>(i + 1));
    EXPECT_EQ(h.subject.Text(), want[i][0]) << i;
    EXPECT_EQ(HudsonMessageLines(*base, h)->front(), want[i][1]) << i;
    EXPECT_EQ(h.board, 5);
    EXPECT_EQ(h.time.Text(), "09:05");
    EXPECT_EQ(h.date.Text(), "03-14-95");
  }
  // The two announcements differ on purpose in this check: "# 5" with a blank for a .FIX file,
  // "#5" without one for a .FRE file.
  EXPECT_TRUE(Has(console.lines, "Now posting 50000000.FIX into board # 5"));
  EXPECT_TRUE(Has(console.lines, "Now posting 00000001.fre into board #5"));
  EXPECT_TRUE(Has(console.lines, "1:234/56"));
  // Nothing is deleted when lines 8 and 9 say no.
  EXPECT_TRUE(dir.Exists("50000000.FIX"));
  EXPECT_TRUE(dir.Exists("base/MSGINFO.BBS"));
}

TEST(PostingRunTest, ProcessorRunsWithArgvAfterPostingAndBeforeTheDeletions) {
  Scratch dir;
  dir.Write("50000000.FIX", "+SAUCER\r\n");
  dir.Write("Secho.Bat", "#!/bin/sh\n");
  RecordingConsole console;
  FakePlatform platform;
  ASSERT_EQ(Poster(dir, dir.Config("1", "Y", "Y"), console, platform).code, 0);
  ASSERT_EQ(platform.runs.size(), 1u);
  // The script is found although its name is in mixed case. Both arguments are expected as
  // canonical paths, so the expectation still holds where the temporary directory is reached
  // through a symbolic link.
  EXPECT_EQ(platform.runs[0], (std::vector<std::string>{fs::canonical(dir.File("Secho.Bat")).string(),
                                                         fs::canonical(dir.File("base")).string()}));
  EXPECT_TRUE(platform.base_at_run);
  // The fake processor deletes nothing, so these files can only have been removed by the poster
  // itself, after base_at_run was noted.
  for (const char* f : {"MSGINFO.BBS", "MSGTXT.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS", "MSGIDX.BBS"})
    EXPECT_FALSE(dir.Exists(std::string("base/") + f)) << f;
  EXPECT_FALSE(dir.Exists("50000000.FIX"));
}

TEST(PostingRunTest, NothingToPostSkipsTheProcessorButStillDeletes) {
  Scratch dir;
  dir.Write("base/MSGINFO.BBS", std::string(406, '\0'));
  // The lower-case name checks that the deletion finds the base files in any case.
  dir.Write("base/msgtxt.bbs", "");
  RecordingConsole console;
  FakePlatform platform;
  ASSERT_EQ(Poster(dir, dir.Config("1", "Y", "Y"), console, platform).code, 0);
  EXPECT_TRUE(platform.runs.empty());
  EXPECT_FALSE(dir.Exists("base/MSGINFO.BBS"));
  EXPECT_FALSE(dir.Exists("base/msgtxt.bbs"));
  EXPECT_TRUE(Has(console.lines, "Deleting *.FIX"));
  EXPECT_TRUE(Has(console.lines, "Deleting *.FRE"));
}

// Only trailing blanks are forgiven: "y   " is a yes, while " Y" with a leading blank and the full
// word "YES" both count as no, which leaves the files in place.
TEST(PostingRunTest, YesIsAYInAnyCaseWithTrailingBlanks) {
  struct Case {
    const char* line;
    bool yes;
  } cases[] = {{"Y", true}, {"y   ", true}, {" Y", false}, {"N", false}, {"YES", false}, {"", false}};
  for (const auto& c : cases) {
    Scratch dir;
    dir.Write("50000000.FIX", "+SAUCER\r\n");
    dir.Write("60000000.FRE", "+Enter By: A\r\n");
    RecordingConsole console;
    FakePlatform platform;
    ASSERT_EQ(Poster(dir, dir.Config("1", c.line, c.line), console, platform).code, 0) << c.line;
    EXPECT_EQ(dir.Exists("base/MSGHDR.BBS"), !c.yes) << "'" << c.line << "'";
    EXPECT_EQ(dir.Exists("50000000.FIX"), !c.yes) << "'" << c.line << "'";
    EXPECT_EQ(dir.Exists("60000000.FRE"), !c.yes) << "'" << c.line << "'";
  }
}

TEST(PostingRunTest, DeletesOnlyThePostedExportFiles) {
  Scratch dir;
  dir.Write("50000000.FIX", "+SAUCER\r\n");
  // The extension must come last in the name: this one ends in .old, so it is neither posted nor
  // deleted.
  dir.Write("keep.FIX.old", "+X\r\n");
  dir.Write("notes.txt", "x");
  RecordingConsole console;
  FakePlatform platform;
  ASSERT_EQ(Poster(dir, dir.Config("1", "N", "Y"), console, platform).code, 0);
  EXPECT_FALSE(dir.Exists("50000000.FIX"));
  EXPECT_TRUE(dir.Exists("keep.FIX.old"));
  EXPECT_TRUE(dir.Exists("notes.txt"));
}

TEST(PostingRunTest, AFileThatCannotBePostedIsKeptAndNothingIsSent) {
  struct Case {
    const char* name;
    std::string board;
    std::string fix;
  } cases[] = {
      {"board 256", "256", "+SAUCER\r\n"},
      {"board -1", "-1", "+SAUCER\r\n"},
      {"long line", "1", "+SAUCER\r\n+" + std::string(253, 'x') + "\r\n"},
      {"long line in the second sighting", "1",
       [] {
         // Ten lines fill the first sighting, so the overlong eleventh line opens a second record.
         // The file must be refused before its good first record goes in; otherwise the processor
         // would have something to send.
         std::string first;
         for (int i = 0; i < 10; ++i) first += "+DISC\r\n";
         return first + "+" + std::string(253, 'x') + "\r\n";
       }()},
  };
  for (const auto& c : cases) {
    Scratch dir;
    dir.Write("50000000.FIX", c.fix);
    RecordingConsole console;
    FakePlatform platform;
    Outcome r = Poster(dir, dir.Config(c.board, "Y", "Y"), console, platform);
    EXPECT_EQ(r.code, 1) << c.name;
    // The message must name the file, so that the operator knows which export to look at.
    EXPECT_NE(r.error.find("50000000.FIX"), std::string::npos) << r.error;
    EXPECT_TRUE(platform.runs.empty()) << c.name;
    EXPECT_TRUE(dir.Exists("50000000.FIX")) << c.name;
    EXPECT_TRUE(fs::is_empty(dir.File("base"))) << c.name;
  }
}

// A failure stops the posting at that file but does not undo the earlier ones. They are still sent
// and deleted, and the run returns 1 all the same, so a caller cannot read code 1 as "nothing was
// posted".
TEST(PostingRunTest, WhatWasPostedBeforeAFailureIsSentAndClearedOnce) {
  Scratch dir;
  dir.Write("10000000.FIX", "+SAUCER\r\n");
  // The "+" and 253 characters make a line of 254, which is refused. It belongs to the same record
  // as "+SAUCER", so nothing of this file is posted.
  dir.Write("20000000.FIX", "+SAUCER\r\n+" + std::string(253, 'x') + "\r\n");
  dir.Write("30000000.FRE", "+later\r\n");
  RecordingConsole console;
  FakePlatform platform;
  Outcome r = Poster(dir, dir.Config("1", "N", "Y"), console, platform);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.error.find("20000000.FIX"), std::string::npos) << r.error;
  ASSERT_EQ(platform.runs.size(), 1u) << "the processor sends the message posted before the failure";
  EXPECT_TRUE(platform.base_at_run);
  EXPECT_FALSE(dir.Exists("10000000.FIX")) << "posted and sent: not posted again next time";
  EXPECT_TRUE(dir.Exists("20000000.FIX"));
  EXPECT_TRUE(dir.Exists("30000000.FRE")) << "the posting stopped before it";
  EXPECT_FALSE(Has(console.lines, "Now posting 30000000.FRE into board #1"));
}

TEST(PostingRunTest, ShortOrMissingConfigurationEndsTheRun) {
  Scratch dir;
  dir.Write("50000000.FIX", "+SAUCER\r\n");
  // Ten lines, one short of the eleven that Config() writes.
  dir.Write("short.cfg", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n");
  for (const std::string& cfg : {dir.File("short.cfg"), dir.File("missing.cfg")}) {
    RecordingConsole console;
    FakePlatform platform;
    Outcome r = Poster(dir, cfg, console, platform);
    EXPECT_EQ(r.code, 1) << cfg;
    EXPECT_NE(r.error.find(cfg), std::string::npos) << r.error;
    EXPECT_TRUE(platform.runs.empty());
  }
  // Both runs share this directory, so one check covers them: neither may have created a base
  // file.
  EXPECT_TRUE(fs::is_empty(dir.File("base")));
}

TEST(PostingRunTest, MissingMessageBaseDirectoryEndsTheRun) {
  Scratch dir;
  // fs::remove takes away a directory only when it is empty, which it still is here. The poster is
  // expected to report the missing directory instead of creating it.
  fs::remove(dir.File("base"));
  dir.Write("50000000.FIX", "+SAUCER\r\n");
  RecordingConsole console;
  FakePlatform platform;
  Outcome r = Poster(dir, dir.Config("1", "N", "Y"), console, platform);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.error.find("not found"), std::string::npos) << r.error;
  EXPECT_TRUE(dir.Exists("50000000.FIX"));
}

// Ten "+" lines of one sighting whose first field is `shape`.
std::string Sighting(const std::string& shape) {
  // Only the first line is the bare shape; the rest read "+DISC field 2" up to "+DISC field 10".
  // Each line ends in CRLF, so sightings can be joined into one export by plain concatenation.
  std::string s = "+" + shape + "\r\n";
  for (int i = 2; i <= 10; ++i) s += "+" + shape + " field " + std::to_string(i) + "\r\n";
  return s;
}

// The first line of every message, in order, for either base.
std::vector<std::string> FirstLines(const Scratch& dir, bool msg_area) {
  std::vector<std::string> out;
  if (msg_area) {
    // value() throws when the area cannot be read, and at(0) when a message has no lines, so
    // either case fails the test instead of passing as an empty list.
    std::optional<std::vector<MsgMessage>> area = ReadMsgArea(dir.File("base"));
    for (const MsgMessage& m : area.value()) out.push_back(MsgMessageLines(m).at(0));
  } else {
    auto base = ReadHudsonBase(dir.File("base"));
    for (const HudsonHeader& h : base->headers) out.push_back(HudsonMessageLines(*base, h)->at(0));
  }
  return out;
}

TEST(PostingRunTest, EachRecordOfAnExportFileIsAMessageOfItsOwn) {
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    std::vector<std::string> firsts;
  } cases[] = {
      {"two sightings", "10000000.FIX", Sighting("DISC") + Sighting("CIGAR"), {"+DISC", "+CIGAR"}},
      {"a short last group", "10000000.FIX", Sighting("DISC") + "+ORB\r\n+X\r\n", {"+DISC", "+ORB"}},
      {"two free-form records", "10000000.FRE",
       "+Enter By: Ann\r\n+Time and Date: 1\r\n+Enter By:Bob\r\n+Enter By: Bob\r\n+q\r\n",
       {"+Enter By: Ann", "+Enter By: Bob"}},
      {"no Enter By line", "10000000.FRE", "+just text\r\n+more\r\n", {"+just text"}},
  };
  for (const auto& c : cases) {
    for (bool msg_area : {false, true}) {
      Scratch dir;
      dir.Write(c.file, c.bytes);
      RecordingConsole console;
      FakePlatform platform;
      Outcome r = Poster(dir, dir.Config("1", "N", "N", msg_area ? "MSG" : ""), console, platform);
      ASSERT_EQ(r.code, 0) << c.name << ": " << r.error;
      EXPECT_EQ(FirstLines(dir, msg_area), c.firsts) << c.name << (msg_area ? " (*.msg)" : " (Hudson)");
    }
  }
}

// A nonzero exit, a program that is not found and a death by signal must all be handled alike: the
// messages stay in the base and the run returns 1.
TEST(PostingRunTest, AFailedProcessorKeepsWhatWasPostedAndTheNextRunOnlyRunsItAgain) {
  struct Case {
    const char* name;
    ProcessResult result;
  } cases[] = {
      {"exit status 1", {ProcessResult::Kind::kExited, 1}},
      {"missing", {ProcessResult::Kind::kNotFound, ENOENT}},
      {"killed", {ProcessResult::Kind::kSignaled, 9}},
  };
  for (const auto& c : cases) {
    for (bool msg_area : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (msg_area ? " (*.msg)" : " (Hudson)"));
      Scratch dir;
      dir.Write("50000000.FIX", "+SAUCER\r\n");
      dir.Write("60000000.FRE", "+Enter By: A\r\n");
      const std::string config = dir.Config("1", "N", "Y", msg_area ? "MSG" : "");
      RecordingConsole console;
      FakePlatform platform;
      platform.result = c.result;
      Outcome r = Poster(dir, config, console, platform);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.error.find("kept"), std::string::npos) << r.error;
      EXPECT_TRUE(dir.Exists("50000000.FIX.posted"));
      EXPECT_TRUE(dir.Exists("60000000.FRE.posted"));
      EXPECT_FALSE(dir.Exists("50000000.FIX"));
      EXPECT_EQ(FirstLines(dir, msg_area), (std::vector<std::string>{"+SAUCER", "+Enter By: A"}));

      // A failing processor again, then a working one: what is in the base
      // is never posted again, a new export goes in once, and the posted
      // files go when the processor has succeeded.
      Poster(dir, config, console, platform);
      // Only the third run succeeds. The second had no new export, and it called the processor
      // again just because .posted files were waiting.
      platform.result = {ProcessResult::Kind::kExited, 0};
      dir.Write("70000000.FIX", "+ORB\r\n");
      r = Poster(dir, config, console, platform);
      EXPECT_EQ(r.code, 0) << r.error;
      // One call for each of the three runs so far, counted on the shared platform: two that
      // failed and one that succeeded.
      EXPECT_EQ(platform.runs.size(), 3u);
      EXPECT_EQ(FirstLines(dir, msg_area), (std::vector<std::string>{"+SAUCER", "+Enter By: A", "+ORB"}));
      for (const char* name : {"50000000.FIX.posted", "60000000.FRE.posted", "70000000.FIX.posted", "70000000.FIX"})
        EXPECT_FALSE(dir.Exists(name)) << name;

      // Nothing left to send: the processor does not run.
      Poster(dir, config, console, platform);
      EXPECT_EQ(platform.runs.size(), 3u);
    }
  }
}

TEST(PostingRunTest, KeptExportsTakeTheirNamesBackOnceTheProcessorSucceeds) {
  Scratch dir;
  dir.Write("50000000.FIX", "+SAUCER\r\n");
  RecordingConsole console;
  FakePlatform platform;
  platform.result = {ProcessResult::Kind::kExited, 1};
  const std::string config = dir.Config("1", "N", "N");
  // Leaves 50000000.FIX.posted behind, with its message in the base and unsent.
  EXPECT_EQ(Poster(dir, config, console, platform).code, 1);
  // The door wrote an export of the same name meanwhile: neither is lost.
  dir.Write("50000000.FIX", "+CIGAR\r\n");
  platform.result = {ProcessResult::Kind::kExited, 0};
  Outcome r = Poster(dir, config, console, platform);
  EXPECT_EQ(r.code, 0) << r.error;
  EXPECT_EQ(FirstLines(dir, false), (std::vector<std::string>{"+SAUCER", "+CIGAR"}));
  std::ifstream in(dir.File("50000000.FIX"), std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  // The older records come first, then those of the new export, in the order they were posted.
  // Renaming the .posted file over the new one would have lost "+CIGAR".
  EXPECT_EQ(kept.str(), "+SAUCER\r\n+CIGAR\r\n");
  EXPECT_FALSE(dir.Exists("50000000.FIX.posted"));
}

// A run killed while posting leaves the file under its posting name, which
// holds the base's highest number before its first record: the next run
// posts only the records that are not in the base above that number.
TEST(PostingRunTest, AFileHalfPostedByAKilledRunGetsOnlyItsMissingRecords) {
  const std::vector<std::string> shapes = {"DISC", "CIGAR", "ORB"};
  for (bool msg_area : {false, true}) {
    // The bound is inclusive, so the cases run from no record in the base to all three, where the
    // run has nothing left to post.
    for (size_t in_base = 0; in_base <= shapes.size(); ++in_base) {
      SCOPED_TRACE(std::to_string(in_base) + " in the base" + (msg_area ? " (*.msg)" : " (Hudson)"));
      Scratch dir;
      const std::string config = dir.Config("1", "N", "Y", msg_area ? "MSG" : "");
      RecordingConsole console;
      FakePlatform platform;
      dir.Write("10000000.FIX", Sighting("OLD"));
      ASSERT_EQ(Poster(dir, config, console, platform).code, 0);
      std::string error;
      // Taken after the "OLD" message and before any of the three shapes, just as a run would note
      // it before its first record. A match for the file can therefore only lie above this number.
      const int highest = BaseHighestNumber(dir.File("base"), msg_area, &error).value();
      if (msg_area) {
        // A copy of the same record tossed in from another board is not ours.
        MsgPost tossed;
        tossed.lines = {"+DISC"};
        tossed.subject = "FIXED";
        std::string bytes = MsgMessageBytes(tossed, "");
        // The attribute takes two bytes. Clearing both removes the Local flag that the poster's
        // own messages carry, so this message must not be taken for the "DISC" record already
        // posted.
        bytes[stored::kAttribute] = bytes[stored::kAttribute + 1] = 0;
        dir.Write("base/" + std::to_string(highest + 1) + ".msg", bytes);
      }
      std::string posted, all;
      for (size_t i = 0; i < shapes.size(); ++i) {
        all += Sighting(shapes[i]);
        if (i < in_base) posted += Sighting(shapes[i]);
      }
      // An ordinary run puts the first in_base records into the base, so they look exactly as the
      // poster writes them. With none to post, the step is skipped.
      if (!posted.empty()) {
        dir.Write("20000000.FIX", posted);
        ASSERT_EQ(Poster(dir, config, console, platform).code, 0);
      }
      // This file holds all three records and carries the old highest number in its name. With
      // in_base at 2, "DISC" and "CIGAR" are found above that number and only "ORB" is added.
      dir.Write(PostingName("30000000.FIX", highest), all);
      Outcome r = Poster(dir, config, console, platform);
      EXPECT_EQ(r.code, 0) << r.error;
      // The outcome is the same for every in_base: each shape once, in order. In a *.msg area the
      // tossed "+DISC" stands before them as an extra message.
      std::vector<std::string> expected = {"+OLD"};
      if (msg_area) expected.push_back("+DISC");
      for (const std::string& shape : shapes) expected.push_back("+" + shape);
      EXPECT_EQ(FirstLines(dir, msg_area), expected);
      EXPECT_FALSE(dir.Exists(PostingName("30000000.FIX", highest)));
      EXPECT_FALSE(dir.Exists("30000000.FIX.posted"));
    }
  }
}

TEST(PostingRunTest, AMsgAreaGetsLocalUnsentMessagesAndIsNeverDeleted) {
  Scratch dir;
  dir.Write("base/1.msg", "high-water mark");
  // The upper-case name has to count when the next number is chosen: the highest is 7, so the new
  // message becomes 8.msg.
  dir.Write("base/7.MSG", std::string(190, '\0'));
  dir.Write("50000000.FIX", Sighting("DISC"));
  RecordingConsole console;
  FakePlatform platform;
  Outcome r = Poster(dir, dir.Config("1", "y", "Y", " msg "), console, platform);
  ASSERT_EQ(r.code, 0) << r.error;
  ASSERT_EQ(platform.runs.size(), 1u);
  EXPECT_EQ(platform.runs[0][1], fs::canonical(dir.File("base")).string());
  EXPECT_TRUE(dir.Exists("base/1.msg")) << "line 8 leaves a *.msg area alone";
  EXPECT_TRUE(dir.Exists("base/7.MSG"));
  EXPECT_FALSE(dir.Exists("50000000.FIX")) << "line 9 still deletes the exports";
  ASSERT_TRUE(dir.Exists("base/8.msg")) << "numbered above every message there";
  auto area = ReadMsgArea(dir.File("base"));
  ASSERT_TRUE(area);
  // The last message is the new one, as its number is the highest in the area.
  const MsgMessage& m = area->back();
  EXPECT_EQ(m.number, 8);
  EXPECT_EQ(m.from, "KESTRIX");
  EXPECT_EQ(m.to, "KESTRIX");
  EXPECT_EQ(m.subject, "FIXED");
  EXPECT_EQ(m.date, "14 Mar 95  09:05:00");
  EXPECT_EQ(m.attribute, stored::kAttrLocal) << "Local, not Sent: the tosser exports it";
  // Packs the address into one number so that a single check covers its three parts: 1 * 1000000 +
  // 234 * 1000 + 56 = 1234056.
  EXPECT_EQ(m.origZone * 1000000 + m.origNet * 1000 + m.origNode, 1234056);
  // rfind with position 0 tests for a prefix: the MSGID line must open the text. The next check
  // counts ten lines, so MsgMessageLines leaves that line out.
  EXPECT_EQ(m.text.rfind("\x01MSGID: 1:234/56 ", 0), 0u) << m.text;
  EXPECT_EQ(MsgMessageLines(m).size(), 10u);
  EXPECT_TRUE(Has(console.lines, "Keeping the *.msg area: the tosser's numbering must go on"));
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

TEST(PostingRunTest, EachRecordPostedIsNotedAsThisBoardsOwn) {
  Scratch dir;
  SightingRecord r;
  r.shape = "DISC";
  r.comments = "low and slow";
  const std::vector<std::string> body = {"*", "What?", "", "green"};
  // Both exports are built with the shared export functions, so the test follows the real format
  // instead of a copy typed by hand.
  dir.Write("10000000.FIX", CrLfJoin(FixExportLines(r)));
  dir.Write("10000000.FRE", CrLfJoin(FreExportLines("Ann", "01-02-2027", "21:40:00", "Board", body)));
  RecordingConsole console;
  FakePlatform platform;
  Outcome o = Poster(dir, dir.Config("1", "N", "N"), console, platform);
  ASSERT_EQ(o.code, 0) << o.error;
  // The identities are those of the records as the door stored them.
  const std::vector<std::string> door = FreeFormRecordLines("Ann", "01-02-2027 21:40:00", "Board", body);
  // The store is loaded from the directory that was given to the run, so this reads back from disk
  // what the poster noted there.
  AppliedStore store(dir.path());
  ASSERT_TRUE(store.Load()) << store.error();
  EXPECT_TRUE(store.Contains(AppliedKind::kRecord, FixedRecordIdentity(r)));
  // The identity is worked out from the door's own record, where date and time form one field, and
  // not from the export's lines. The poster must arrive at the same identity from the export
  // alone.
  EXPECT_TRUE(store.Contains(AppliedKind::kRecord, FreeFormSpans(CrLfJoin(door)).at(0).identity));
}

}  // namespace
}  // namespace kx
