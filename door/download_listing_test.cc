/*
 * Checks the report block, then the report file, then the whole download dialogue. The block tests
 * compare with a written-out picture of one record; the later tests build their expected bytes
 * with ListingBlock itself, so a wrong layout shows only in the block tests. The dialogue tests
 * queue the caller's keys first, run DownloadListing, then search the text that was sent and look
 * for scratch directories left behind.
 */
#include "door/download_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/files.h"
#include "door/test_board.h"

namespace kx {
namespace {

// The block of the record below, as a sysop opening the report sees it.
const std::vector<std::string> kSaucerBlock = {
      "       ________________",
      "      /                \\",
      " \xDA\xC4\xC4\xC4/ Sightings List   \\" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
      " \xB3     _______________                                                        \xB3",
      " \xB3                                                                            \xB3",
      " \xB3 UFO Shape: SAUCER                                                          \xB3",
      " \xB3 Date Sighted: 03/01/91                                                     \xB3",
      " \xB3 City/County : ROSWELL                                                      \xB3",
      " \xB3 State : NM                                                                 \xB3",
      " \xB3 Time : 2:03AM                                                              \xB3",
      " \xB3 Hynek Classification : CE3                                                 \xB3",
      " \xB3 Witnesses : 2                                                              \xB3",
      " \xB3 Sound : NONE                                                               \xB3",
      " \xB3 Duration : 5 MINUTES                                                       \xB3",
      " \xB3 Comments :                                                                 \xB3",
      " \xB3 BRIGHT LIGHT OVER THE FIELD                                                \xB3",
      " \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9",
};

// The values carry no padding; tests that need the stored form pass the record through
// FittedSighting.
SightingRecord Saucer() {
  SightingRecord r;
  r.shape = "SAUCER";
  r.dateSighted = "03/01/91";
  r.cityCounty = "ROSWELL";
  r.state = "NM";
  r.timeSighted = "2:03AM";
  r.hynekClass = "CE3";
  r.witnesses = "2";
  r.sound = "NONE";
  r.duration = "5 MINUTES";
  r.comments = "BRIGHT LIGHT OVER THE FIELD";
  return r;
}

// Every line gets its CR LF, the last one too, so comparing with a block also checks the final
// line end.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

TEST(ListingBlockTest, NormalRecordIsSeventeenFramedLines) {
  // Stored at full width: the trailing blanks must not reach the report.
  std::string block = ListingBlock(FittedSighting(Saucer()));
  EXPECT_EQ(block, Joined(kSaucerBlock));
  std::vector<std::string> lines = SplitLines(block);
  ASSERT_EQ(lines.size(), 17u);
  // The first two lines are the top of the tab, which is shorter and has no right frame, so the
  // width check starts at the third.
  for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 79u) << "line " << i + 1;
}

TEST(ListingBlockTest, CommentReachingColumn79PutsTheFrameOnALineOfItsOwn) {
  // Three characters stand before the comment. A length of 75 therefore gives 78 and leaves column
  // 79 to the frame, while 76 gives 79 and moves the frame to the next line.
  struct Case {
    size_t length;
    size_t lines;
  } cases[] = {{74, 17}, {75, 17}, {76, 18}, {77, 18}};
  for (const Case& c : cases) {
    SightingRecord r = Saucer();
    // The closing "!" marks the last character, so a comment cut short would be noticed.
    r.comments = std::string(c.length - 1, 'C') + "!";
    std::vector<std::string> lines = SplitLines(ListingBlock(FittedSighting(r)));
    ASSERT_EQ(lines.size(), c.lines) << c.length;
    const std::string comment = " \xB3 " + r.comments;
    if (c.lines == 17) {
      // The comment is the sixteenth line. For 74 characters one blank is needed before the frame,
      // for 75 none.
      EXPECT_EQ(lines[15], comment + std::string(75 - c.length, ' ') + "\xB3") << c.length;
    } else {
      EXPECT_EQ(lines[15], comment) << c.length;
      EXPECT_EQ(lines[16], std::string(78, ' ') + "\xB3") << c.length;
    }
    EXPECT_EQ(lines.back(), kSaucerBlock.back()) << c.length;
    // Everything before the comment is as in a normal block.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 15),
              std::vector<std::string>(kSaucerBlock.begin(), kSaucerBlock.begin() + 15));
  }
}

TEST(ListingBlockTest, EmptyRecordShowsLabelsOnly) {
  // A record of blanks unpacks to blank fields, which the trimming reduces to nothing.
  std::vector<std::string> lines = SplitLines(ListingBlock(UnpackSighting(std::string(207, ' '))));
  ASSERT_EQ(lines.size(), 17u);
  // The label's own trailing blank is one of the 65: 13 characters and 65 blanks make 78, then
  // comes the frame.
  EXPECT_EQ(lines[5], " \xB3 UFO Shape:" + std::string(65, ' ') + "\xB3");
  EXPECT_EQ(lines[15], " \xB3" + std::string(76, ' ') + "\xB3");
}

class ListingReportTest : public BoardTest {};

TEST_F(ListingReportTest, EveryRecordInOrderWithProgress) {
  SightingRecord second = Saucer();
  second.shape = "CIGAR";
  // 77 characters put the second record in the 18-line form, so the file mixes both block lengths.
  second.comments = std::string(77, 'X');
  WriteSightings({Saucer(), second, Saucer()});
  std::vector<int64_t> seen;
  ASSERT_TRUE(WriteListingReport("ufo.dat", "report.txt", [&](int64_t n) { seen.push_back(n); }));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
  // These blocks come from unpadded records, while the report was made from stored ones; they
  // agree because ListingBlock drops trailing blanks.
  std::string expected = ListingBlock(Saucer()) + ListingBlock(second) + ListingBlock(Saucer());
  EXPECT_EQ(ReadFileBytes("report.txt").value_or(""), expected);
}

TEST_F(ListingReportTest, EmptyDatabaseGivesAnEmptyReport) {
  // A null progress function is allowed, as WriteListingReport tests it before the call.
  ASSERT_TRUE(WriteListingReport("ufo.dat", "report.txt", nullptr));
  // The fallback "missing" differs from the expected empty text, so a report that was never
  // created fails the test.
  EXPECT_EQ(ReadFileBytes("report.txt").value_or("missing"), "");
}

// The listing dialogue on a fake line. PKZIP is replaced (archivers.cfg) by a
// copy of the report out of the private directory, so the test sees it.
class DownloadListingTest : public BoardTest {
 protected:
  // Finds directories by the prefix of ScratchDir's template. If that prefix changes, this one
  // must follow, or the emptiness checks would pass without testing anything.
  static std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
      if (e.path().filename().string().rfind("kxdl.", 0) == 0) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(DownloadListingTest, NoWritesNothing) {
  WriteSightings({Saucer()});
  // The lower-case key also shows that the answer is upper-cased before it is compared with N.
  Type("n");
  Run(DownloadListing);
  EXPECT_NE(Sent().find(" Download the Database : [Y]es or [N]o "), std::string::npos) << Sent();
  EXPECT_EQ(Sent().find("Please wait"), std::string::npos);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloadListingTest, ReportIsArchivedOfferedAndRemoved) {
  WriteSightings({Saucer(), Saucer()});
  // The command runs inside the private directory, so ../ places the copy in the data directory,
  // where it outlives the download.
  ASSERT_TRUE(WriteFileBytes("archivers.cfg", "PKZIP cp %FILES% ../copied.txt\r\n"));
  // Y starts the download and Q is no protocol key, so the dialogue runs to its end without a
  // transfer.
  Type("YQ");
  Run(DownloadListing);
  EXPECT_EQ(ReadFileBytes("copied.txt").value_or(""), ListingBlock(Saucer()) + ListingBlock(Saucer()));
  for (const char* text : {" Processing File #", " 2", " List Formatting Complete.  Now Compressing Listing With PKZIP... ",
                           " Listing Compressed and Awaiting Download. Select Protocols Below: ", " [Z] Zmodem",
                           " Selection.... ", " Download complete..."})
    EXPECT_NE(Sent().find(text), std::string::npos) << text << "\n" << Sent();
  EXPECT_EQ(Sent().find("Download Beginning"), std::string::npos);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloadListingTest, ZmodemWithoutAUsableLineStillCompletes) {
  ASSERT_TRUE(WriteFileBytes("archivers.cfg", "PKZIP cp %FILES% ../copied.txt\r\n"));
  // No sightings were written, yet the empty report still goes through the archiver and is
  // offered; z then picks Zmodem.
  Type("yz");
  Run(DownloadListing);
  EXPECT_EQ(ReadFileBytes("copied.txt").value_or("missing"), "");  // empty database, empty report
  const size_t begun = Sent().find(" Zmodem Download Beginning");
  ASSERT_NE(begun, std::string::npos) << Sent();
  // Searching from begun checks the order as well: the closing line must come after the Zmodem
  // message.
  EXPECT_NE(Sent().find(" Download complete...", begun), std::string::npos) << Sent();
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloadListingTest, FailedArchiverSkipsTheTransfer) {
  WriteSightings({Saucer()});
  // The command false does nothing but exit with a failure status, which makes the archiver step
  // fail.
  ASSERT_TRUE(WriteFileBytes("archivers.cfg", "PKZIP false\r\n"));
  // The carriage return answers the key wait that follows the apology.
  Type("Y\r");
  Run(DownloadListing);
  EXPECT_NE(Sent().find("could not be compressed"), std::string::npos) << Sent();
  EXPECT_EQ(Sent().find("Select Protocols"), std::string::npos);
  EXPECT_EQ(Sent().find("Download complete"), std::string::npos);
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace kx
