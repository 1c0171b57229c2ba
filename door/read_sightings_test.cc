/*
 * Tests the QuickScan row, its paging and the read menu by typing a scripted key string and then
 * searching the text that was sent. Numbered records make each row or record recognisable in that
 * text. A key string has to answer the prompts in the order they appear, and several tests also
 * check that no key is left waiting, which catches a prompt that was skipped.
 */
#include "door/read_sightings.h"

#include <gtest/gtest.h>

#include "door/test_board.h"

namespace kx {
namespace {

// Numbering starts at 1 so that the number inside a sighting equals its record number in the
// written file.
std::vector<SightingRecord> NumberedRecords(int count) {
  std::vector<SightingRecord> records;
  for (int i = 1; i <= count; ++i) records.push_back(NumberedSighting(i));
  return records;
}

TEST(QuickScanRowTest, FieldsAtFullWidth) {
  SightingRecord r;
  r.state = "MN";
  r.dateSighted = "03/01/91";
  r.hynekClass = "CE3";
  r.shape = "SAUCER";
  // The city is filled in although the row has no column for it; the exact comparison below would
  // fail if it leaked in.
  r.cityCounty = "DULUTH";
  std::string row = QuickScanRow(PackSighting(r));
  EXPECT_EQ(row, "    MN           03/01/91        CE3          SAUCER                   ");
  EXPECT_EQ(row.size(), 71u);
}

class QuickScanTest : public BoardTest {
 protected:
  // Offsets of each record's row in what was sent, in record order.
  std::vector<size_t> RowOffsets(int count) {
    std::vector<size_t> at;
    for (int i = 1; i <= count; ++i) {
      // A row that was not sent gives npos, which the tests use to tell shown records from those
      // held back.
      at.push_back(Sent().find(QuickScanRow(PackSighting(NumberedSighting(i)))));
    }
    return at;
  }
};

TEST_F(QuickScanTest, FortyRecordsArePagedSixteenSixteenEight) {
  WriteSightings(NumberedRecords(40));
  // One Y for the prompt after row 16, one for the prompt after row 32, and Enter for the pause
  // after the last eight rows.
  Type("YY\r");
  Run(QuickScan);
  const std::string& sent = Sent();
  EXPECT_EQ(Occurrences(sent, "More : [Y]es or [N]o -"), 2u) << sent;
  EXPECT_EQ(Occurrences(sent, "*-- QuickScan UFO Database."), 3u);
  EXPECT_EQ(Occurrences(sent, "Press (ENTER) to Continue"), 1u);
  std::vector<size_t> rows = RowOffsets(40);
  for (int i = 0; i < 40; ++i) ASSERT_NE(rows[i], std::string::npos) << "record " << i + 1;
  for (int i = 1; i < 40; ++i) EXPECT_LT(rows[i - 1], rows[i]);
  // The prompts fall after rows 16 and 32; the Enter prompt after row 40.
  size_t first = sent.find("More :"), second = sent.find("More :", first + 1);
  EXPECT_LT(rows[15], first);
  EXPECT_GT(rows[16], first);
  EXPECT_LT(rows[31], second);
  EXPECT_GT(rows[32], second);
  EXPECT_LT(rows[39], sent.find("Press (ENTER)"));
  EXPECT_FALSE(fake_.line.CharWaiting());
}

TEST_F(QuickScanTest, NAtMoreReturnsAtOnce) {
  WriteSightings(NumberedRecords(40));
  Type("n");
  Run(QuickScan);
  std::vector<size_t> rows = RowOffsets(17);
  EXPECT_NE(rows[15], std::string::npos);
  // Index 16 is record 17, the first row of the page that N refused.
  EXPECT_EQ(rows[16], std::string::npos);
  EXPECT_EQ(Sent().find("Press (ENTER)"), std::string::npos);
}

TEST_F(QuickScanTest, EmptyDatabaseShowsTheHeaderAndWaits) {
  // No records are written, so the header comes from the call made before the file is visited and
  // Enter answers the closing pause.
  Type("\r");
  Run(QuickScan);
  EXPECT_EQ(Occurrences(Sent(), "*-- QuickScan UFO Database."), 1u);
  EXPECT_EQ(Sent().find("More :"), std::string::npos);
  EXPECT_EQ(Occurrences(Sent(), "Press (ENTER) to Continue"), 1u);
}

class ReadMenuTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // With three records the valid start numbers are 1 to 3, and 4 is the first one past the end.
    WriteSightings(NumberedRecords(3));
  }
  // The record numbers shown by the reading, in order.
  std::string Shown() const {
    std::string shown;
    // The searched text is 9 characters long and BlankNumber puts a blank before the number, so
    // the digit sits at offset 10. One digit is enough for the three records.
    for (size_t at = Sent().find("Record # "); at != std::string::npos; at = Sent().find("Record # ", at + 1))
      shown += Sent()[at + 10];
    return shown;
  }
};

struct ReadCase {
  const char* name;
  std::string keys;  // after the read menu's first choice; ends with 4 at the menu
  std::string shown;
  size_t ends;       // "End Of UFO Sightings" lines
};

TEST_F(ReadMenuTest, Readings) {
  // In "13\rYYY\r4" the 1 picks reverse order, 3 and Enter give the start, each Y answers one
  // record, Enter ends the pause and 4 leaves the menu. The single reading shows no record
  // numbers, as ReadSingle does not print that line, hence its empty string.
  const ReadCase cases[] = {
      {"ReverseFromOneEndsAfterAnyAnswer", "11\rY\r4", "1", 1},
      {"ReverseFromTheTop", "13\rYYY\r4", "321", 1},
      {"ForwardFromTheLast", "23\rY\r4", "3", 1},
      {"ForwardFromTheFirst", "21\rYYY\r4", "123", 1},
      {"LowerNStops", "21\rn\r4", "1", 1},
      {"Single", "32\r\r4", "", 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so output from the case before must go or the counts would add
    // up.
    fake_.line.sent.clear();
    Type(c.keys);
    Run(ReadMenu);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_EQ(Occurrences(Sent(), "End Of UFO Sightings"), c.ends);
    EXPECT_EQ(Occurrences(Sent(), "Press (ENTER) to Continue"), 1u);
    EXPECT_NE(Sent().find("UFO Sightings range from 1 to  3"), std::string::npos) << Sent();
    EXPECT_FALSE(fake_.line.CharWaiting());
  }
}

TEST_F(ReadMenuTest, SingleShowsTheRecord) {
  Type("32\r\r4");
  Run(ReadMenu);
  EXPECT_NE(Sent().find("SHAPE 2 "), std::string::npos);
  EXPECT_EQ(Sent().find("SHAPE 1 "), std::string::npos);
  EXPECT_EQ(Sent().find("SHAPE 3 "), std::string::npos);
}

TEST_F(ReadMenuTest, NumbersOutsideTheFileAreNoSuchRecord) {
  // Below the range, one past its end, not a number, negative, and just Enter.
  for (const char* typed : {"0", "4", "abc", "-1", ""}) {
    SCOPED_TRACE(typed);
    fake_.line.sent.clear();
    Type(std::string("1") + typed + "\r4");
    Run(ReadMenu);
    EXPECT_EQ(Occurrences(Sent(), " NO SUCH RECORD "), 1u);
    EXPECT_EQ(Sent().find("Record #"), std::string::npos);
    EXPECT_EQ(Sent().find("Press (ENTER)"), std::string::npos);  // straight back to the menu
    // The menu is drawn once for the choice and once more after the refused number.
    EXPECT_EQ(Occurrences(Sent(), "Read / Scan Fixed Form UFO Sightings..."), 2u);
  }
}

}  // namespace
}  // namespace kx
