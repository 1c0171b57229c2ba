/*
 * Checks the record count, the percentage and the two caller-facing searches against small
 * sighting files. The counting tests write records and call CountMatches and MatchPercent
 * directly. The screen tests queue the caller's keys with Type before Run starts the search, then
 * look for expected text in Sent and, in places, for keys left unread on the fake line.
 */
#include "door/search.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "door/test_board.h"
#include "framework/input.h"

namespace kx {
namespace {

// The fixed city contains SAUCER, so a search that looked there would count all forty records of
// TenSaucersInForty instead of ten.
SightingRecord Record(const char* shape, const char* date, const char* cls, const char* state) {
  SightingRecord r;
  r.shape = shape;
  r.dateSighted = date;
  r.hynekClass = cls;
  r.state = state;
  r.cityCounty = "SAUCERVILLE";  // not searched
  r.comments = "A BRIGHT LIGHT OVER AL'S FARM";
  return r;
}

// Forty records, of which the first ten are saucers.
std::vector<SightingRecord> TenSaucersInForty() {
  std::vector<SightingRecord> records;
  for (int i = 0; i < 40; ++i) records.push_back(Record(i < 10 ? "SAUCER" : "LIGHT", "01/01/90", "NL", "TX"));
  return records;
}

class CountMatchesTest : public BoardTest {};

TEST_F(CountMatchesTest, TenOfFortyIsTwentyFivePercent) {
  WriteSightings(TenSaucersInForty());
  MatchCount c = CountMatches("ufo.dat", "SAUCER");
  EXPECT_EQ(c.hits, 10);
  EXPECT_EQ(c.total, 40);
  EXPECT_EQ(BasicFloatText(MatchPercent(c)), " 25");
  // An empty key is found in any text, so 40 of 40 records match.
  EXPECT_EQ(BasicFloatText(MatchPercent(CountMatches("ufo.dat", ""))), " 100");
}

TEST_F(CountMatchesTest, LettersOfEitherCaseMatch) {
  // Typed by the sysop editor or received from another board as they stand.
  WriteSightings({Record("Disc", "01/01/90", "NL", "TX"), Record("DISC", "01/01/90", "NL", "TX"),
                  Record("disc", "01/01/90", "nl", "tx"), Record("LIGHT", "01/01/90", "NL", "TX")});
  // SearchKey turns all three spellings into DISC, but the stored Disc and disc match only if the
  // record side ignores case too.
  for (const char* typed : {"disc", "DISC", "dIsC"}) EXPECT_EQ(CountMatches("ufo.dat", SearchKey(typed)).hits, 3) << typed;
  EXPECT_EQ(CountMatches("ufo.dat", SearchKey("disc nl")).hits, 0);  // the blank between fields is kept
}

TEST(SearchKeyTest, UpperCasedThroughTheCaseTable) {
  // In code page 437 \x81 is the small u-umlaut and \x9A the capital one; the blanks at both ends
  // must survive.
  EXPECT_EQ(SearchKey(" z\x81rich "), " Z\x9ARICH ");
}

// The last digit depends on the order of the arithmetic. 200/3 rounded once to single precision is
// about 66.666664 and shows as 66.66666; 2/3 rounded first and then multiplied by 100 would show
// as 66.66667.
TEST(MatchPercentTest, ShownAsTheDoorAlwaysShowedThem) {
  struct Case {
    int64_t hits, total;
    const char* shown;
  } cases[] = {{1, 3, " 33.33333"}, {1, 4, " 25"}, {1, 8, " 12.5"}, {2, 3, " 66.66666"}, {3, 3, " 100"}};
  for (const Case& c : cases)
    EXPECT_EQ(BasicFloatText(MatchPercent(MatchCount{c.hits, c.total})), c.shown) << c.hits << "/" << c.total;
}

// No records are written here. A plain 0/0 in floating point would give NaN, so a total of 0 needs
// its own answer.
TEST_F(CountMatchesTest, EmptyDatabaseIsZeroWithoutDividing) {
  MatchCount c = CountMatches("ufo.dat", "SAUCER");
  EXPECT_EQ(c.hits, 0);
  EXPECT_EQ(c.total, 0);
  EXPECT_EQ(BasicFloatText(MatchPercent(c)), " 0");
}

TEST_F(CountMatchesTest, StreamsPastOneBlock) {
  // More records than one read block, with the matches at both ends.
  std::string bytes;
  // Records 1024 and 1025 are neighbours across a multiple of 1024, and 2500 leaves a partial run
  // of 452 at the end. A record lost or read twice at a join would change the counts.
  for (int i = 1; i <= 2500; ++i)
    bytes += PackSighting(Record(i == 1 || i == 1024 || i == 1025 || i == 2500 ? "DISC" : "LIGHT", "", "", ""));
  FILE* f = fopen("ufo.dat", "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  // Closing flushes the buffered bytes, so CountMatches sees the whole file.
  fclose(f);
  MatchCount c = CountMatches("ufo.dat", "DISC");
  EXPECT_EQ(c.hits, 4);
  EXPECT_EQ(c.total, 2500);
}

class PercentSearchTest : public BoardTest {};

TEST_F(PercentSearchTest, TenOfForty) {
  WriteSightings(TenSaucersInForty());
  // The first Enter ends the word, the second answers the closing pause.
  Type("saucer\r\r");
  Run(PercentSearch);
  EXPECT_NE(Sent().find(" SAUCER Was Found  10 Times in  40 Total Records in Database."), std::string::npos) << Sent();
  EXPECT_NE(Sent().find(" SAUCER Was Found in  25 Percent of the Database Total Records."), std::string::npos);
  EXPECT_EQ(Occurrences(Sent(), "Press (ENTER) to Continue"), 1u);
}

TEST_F(PercentSearchTest, EmptyDatabaseStillWaitsForEnter) {
  Type("saucer\r\r");
  Run(PercentSearch);
  EXPECT_NE(Sent().find(" SAUCER Was Found  0 Times in  0 Total Records in Database."), std::string::npos) << Sent();
  EXPECT_NE(Sent().find(" SAUCER Was Found in  0 Percent of the Database Total Records."), std::string::npos);
  EXPECT_EQ(Occurrences(Sent(), "Press (ENTER) to Continue"), 1u);
  // The second Enter has been consumed, so the pause took place even with nothing to count.
  EXPECT_FALSE(fake_.line.CharWaiting());
}

// The key N reaches its three records through different fields: record 2 by class NL, record 3 by
// state MN and record 5 by shape CONE.
class GlobalSearchTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Records 2, 3 and 5 hold an N in a searched field; 4 only in its city.
    WriteSightings({Record("LIGHT", "01/01/90", "CE3", "TX"), Record("DISC", "01/01/90", "NL", "TX"),
                    Record("OVAL", "01/01/90", "CE3", "MN"), Record("LIGHT", "01/01/90", "CE3", "AZ"),
                    Record("CONE", "01/01/90", "CE3", "AZ")});
  }
};

TEST_F(GlobalSearchTest, WordNShowsEachMatchUntilTheCallerSaysN) {
  // The first N is the search word, not a refusal. The two Y answers carry the search from record
  // 2 to 3 and from 3 to 5; the third prompt gets no key.
  Type("N\rYY");
  Run(GlobalSearch);
  EXPECT_EQ(Occurrences(Sent(), "Continue Search:"), 3u) << Sent();
  size_t r2 = Sent().find("Record #  2"), r3 = Sent().find("Record #  3"), r5 = Sent().find("Record #  5");
  ASSERT_NE(r2, std::string::npos);
  EXPECT_LT(r2, r3);
  EXPECT_LT(r3, r5);
  EXPECT_EQ(Sent().find("Record #  4"), std::string::npos);
  // No closing message and no pause after the last record.
  EXPECT_EQ(Sent().find("Press (ENTER)"), std::string::npos);
}

TEST_F(GlobalSearchTest, NAtTheContinuePromptStops) {
  // The lower-case n answers the prompt after record 2, so records 3 and 5 are not reached.
  Type("N\rnY");
  Run(GlobalSearch);
  EXPECT_EQ(Occurrences(Sent(), "Continue Search:"), 1u);
  EXPECT_TRUE(fake_.line.CharWaiting());  // the Y was never read
}

TEST_F(GlobalSearchTest, EmptyKeyShowsEveryRecord) {
  Type("\rYYYYY");
  Run(GlobalSearch);
  EXPECT_EQ(Occurrences(Sent(), "Continue Search:"), 5u);
}

TEST_F(GlobalSearchTest, AWordPromptLeftAloneSearchesNothing) {
  // Nothing is typed, so the word prompt ends by time, after more than three minutes on the fake
  // clock. That must not count as an empty word, which would show all five records.
  Run(GlobalSearch);
  EXPECT_GT(fake_.clock.MonotonicMs(), 180000);
  EXPECT_EQ(Sent().find("Continue Search:"), std::string::npos);
  NoteActivity(fake_.s);  // (else the next prompt ends the idle call)
  Run(PercentSearch);
  EXPECT_EQ(Sent().find("Searching and Ranking"), std::string::npos);
  EXPECT_EQ(Sent().find("-1"), std::string::npos);
}

// Derives from BoardTest directly, so the five records of GlobalSearchTest are not written and the
// test supplies its own.
class MixedCaseSearchTest : public BoardTest {};

TEST_F(MixedCaseSearchTest, GlobalSearchFindsRecordsStoredInAnyCase) {
  WriteSightings({Record("LIGHT", "01/01/90", "CE3", "TX"), Record("Disc", "01/01/90", "nl", "tx"),
                  Record("DISC", "01/01/90", "NL", "TX")});
  Type("disc\rYY");
  Run(GlobalSearch);
  EXPECT_EQ(Occurrences(Sent(), "Continue Search:"), 2u) << Sent();
  EXPECT_NE(Sent().find("Record #  2"), std::string::npos);
  EXPECT_NE(Sent().find("Record #  3"), std::string::npos);
}

// SAUCER stands in the city of all five records but in none of the searched fields.
TEST_F(GlobalSearchTest, NoMatchReturnsAtOnce) {
  Type("SAUCER\r");
  Run(GlobalSearch);
  EXPECT_EQ(Sent().find("Continue Search:"), std::string::npos);
  EXPECT_EQ(Sent().find("Press (ENTER)"), std::string::npos);
}

}  // namespace
}  // namespace kx
