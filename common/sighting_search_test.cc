/*
 * Checks the fixed-form searches against each other and against answers written by hand. Records
 * are built as structs, turned into 207 bytes by PackSighting and joined into blocks. The plain
 * SearchTextHolds then gives the expected hits for the scan, which is asked in three ways: for one
 * record, for a block's hits in order, and for a count. Literal answers and fixed counts back this
 * up where both forms could share a mistake. The byte-frequency order and the upper-casing are
 * tested on their own.
 */
#include "common/sighting_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_frequency.h"
#include "common/cp437.h"
#include "common/sighting.h"

namespace kx {
namespace {

// Fields are given unpadded, as PackSighting brings them to their widths. City and comments get
// fixed text, so that the keys SAUCERVILLE and FARM can show that those fields stay out of the
// search.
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

TEST(SearchTextTest, FourFieldsAtFullWidth) {
  std::string text = SearchText(PackSighting(Record("SAUCER", "03/01/91", "CE3", "MN")));
  // The date is 10 wide, the shape 25, the class 5 and the state 10, which with three separating
  // blanks makes 53. An 8-character date therefore leaves three blanks before the shape: two of
  // padding and the separator.
  EXPECT_EQ(text, "03/01/91   SAUCER                    CE3   MN        ");
  EXPECT_EQ(text.size(), kSearchTextSize);
  // The six bytes given are the start of the shape, the first field of a record. In the search
  // text they follow 11 blanks, the empty date and its separator, and the remaining 36 are blank
  // too.
  EXPECT_EQ(SearchText("SAUCER"), std::string(11, ' ') + "SAUCER" + std::string(36, ' '));  // a cut record
}

struct MatchCase {
  const char* name;
  SightingRecord record;
  const char* key;
  bool matches;
};

// The list is built once, on the first call, and later calls get the same one. Its last two keys
// differ by one trailing blank: 53 characters fill the search text exactly, 54 cannot fit.
const std::vector<MatchCase>& MatchCases() {
  static const std::vector<MatchCase> cases = {
      {"SameCase", Record("SAUCER", "01/01/90", "NL", "TX"), "SAUCER", true},
      {"StoredMixedCase", Record("Saucer", "01/01/90", "NL", "TX"), "SAUCER", true},
      {"TypedLowerCase", Record("SAUCER", "01/01/90", "NL", "TX"), "saucer", true},
      {"BothLower", Record("saucer", "01/01/90", "nl", "tx"), "saucer", true},
      {"StoredAccentedLower", Record("B\x94hm", "01/01/90", "NL", "TX"), "B\x99HM", true},
      {"TypedAccentedLower", Record("Z\x9ARICH", "01/01/90", "NL", "TX"), "z\x81rich", true},
      {"AccentIsNotItsBareLetter", Record("BOHM", "01/01/90", "NL", "TX"), "B\x99HM", false},
      {"StateAL", Record("LIGHT", "01/01/90", "NL", "AL"), "AL", true},
      {"ALInsideOval", Record("Oval", "01/01/90", "NL", "TX"), "al", true},
      {"NoAL", Record("LIGHT", "01/01/90", "NL", "TX"), "AL", false},
      {"Date", Record("LIGHT", "03/01/91", "NL", "TX"), "03/01/91", true},
      {"OtherDate", Record("LIGHT", "03/01/92", "NL", "TX"), "03/01/91", false},
      {"EmptyKeyMatchesAll", Record("LIGHT", "01/01/90", "NL", "TX"), "", true},
      {"EmptyRecord", SightingRecord{}, "", true},
      {"DateIntoShape", Record("Saucer", "03/01/91", "CE3", "MN"), "91   SAUCER", true},
      {"ShapePaddingIntoClass", Record("SAUCER", "03/01/91", "ce3", "MN"), "   CE3", true},
      {"ClassIntoState", Record("SAUCER", "03/01/91", "CE3", "MN"), "CE3   MN", true},
      {"TrailingBlankKept", Record("SAUCER", "03/01/91", "CE3", "MN"), "MN ", true},
      {"LeadingBlankKept", Record("SAUCER", "03/01/91", "CE3", "MN"), " MN", true},
      {"LeadingBlankAbsent", Record("SAUCER", "03/01/91", "CE3", "MN"), " XN", false},
      {"BlanksAreNotTrimmed", Record("SAUCER", "03/01/91", "CE3", "MN"), "SAUCER CE3", false},
      {"CityNotSearched", Record("LIGHT", "01/01/90", "NL", "TX"), "SAUCERVILLE", false},
      {"CommentNotSearched", Record("LIGHT", "01/01/90", "NL", "TX"), "FARM", false},
      {"WordN", Record("LIGHT", "01/01/90", "NL", "MN"), "N", true},
      {"WordNAbsent", Record("LIGHT", "01/01/90", "CE3", "TX"), "N", false},
      {"WholeSearchText", Record("SAUCER", "03/01/91", "CE3", "MN"),
       "03/01/91   SAUCER                    CE3   MN        ", true},
      {"LongerThanSearchText", Record("SAUCER", "03/01/91", "CE3", "MN"),
       "03/01/91   SAUCER                    CE3   MN         ", false},
  };
  return cases;
}

// The hits of a block scan, as record numbers from 0.
std::vector<size_t> Hits(const SightingScan& scan, std::string_view records) {
  std::vector<size_t> hits;
  // Answering true keeps the scan going to the end of the block; a false would end it at that
  // record.
  scan.ForEachHit(records, [&](size_t i) {
    hits.push_back(i);
    return true;
  });
  return hits;
}

TEST(SightingScanTest, PlainAndFastFormsAgreeOnEveryCase) {
  // Each case's record sits between records that hold the key's first letter
  // (both cases) only in fields that are not searched.
  SightingRecord decoy = Record("LIGHT", "01/01/90", "NL", "TX");
  for (const MatchCase& c : MatchCases()) {
    const SightingScan scan(c.key);
    const std::string record = PackSighting(c.record);
    EXPECT_EQ(SearchTextHolds(record, c.key), c.matches) << c.name;
    EXPECT_EQ(scan.Holds(record), c.matches) << c.name;
    SightingRecord d = decoy;
    // An empty key has only its end mark at key[0], so an x is used instead. For a letter, the XOR
    // with 0x20 gives the other case: S (0x53) becomes s (0x73).
    d.cityCounty = std::string(25, c.key[0] ? c.key[0] : 'x');
    d.comments = std::string(77, c.key[0] ? static_cast<char>(c.key[0] ^ 0x20) : 'x');
    // The decoy can hold the key in a searched field as well: N is found in its class NL. In the
    // WordNAbsent case the scan must therefore report records 0 and 2 and pass over 1.
    const bool decoy_holds = SearchTextHolds(PackSighting(d), c.key);
    const std::string block = PackSighting(d) + record + PackSighting(d);
    std::vector<size_t> want;
    for (size_t i = 0; i < 3; ++i)
      if (i == 1 ? c.matches : decoy_holds) want.push_back(i);
    EXPECT_EQ(Hits(scan, block), want) << c.name;
    EXPECT_EQ(scan.CountHits(block), static_cast<int64_t>(want.size())) << c.name;
  }
}

TEST(SightingScanTest, EveryKindOfKeyCountsAsTheFieldWiseRule) {
  // Keys whose rarest bytes sit anywhere in them, against records in mixed
  // case with CP437 letters and the keys' letters in the fields not searched.
  std::vector<SightingRecord> records = {
      Record("Saucer", "10/17/85", "CE1", "AZ"),   Record("SPHERE", "01/01/90", "nl", "Az"),
      Record("Disc", "12/24/77", "DD", "ENGLAND"), Record("Z\x81rich light", "03/01/91", "RV", "\x9A"),
      Record("", "", "", ""),                      Record("oval", "11/11/11", "CE3", "TX"),
      Record("TRIANGLE", "02/02/02", "ce2", "mn"), Record("zqxj", "09/09/99", "NL", "NV"),
  };
  // The key ZQXJ must find record 7, by its shape zqxj, but not records 1 and 5, which hold it
  // only in the city and the comments.
  records[1].cityCounty = "ZQXJ AZ ENGLAND";
  records[5].comments = " az saucer e ZQXJ \x81";
  records[6].shape = std::string(25, 'E');  // a field full of the key's letter
  std::string block;
  for (const SightingRecord& r : records) block += PackSighting(r);
  const char* keys[] = {"ZQXJ", "e", " AZ", "AZ ", "   ", " ", "z\x9Arich", "\x81", "ENGLAND", "D DD",
                        "SAUCER                    CE1", "CE3   TX        ", "85   SAUCER", "EEEEEEEEEEEEEEEEEEEEEEEEEE",
                        "03/01/91   SAUCER                    CE3   MN         "};
  for (const char* key : keys) {
    const SightingScan scan(key);
    std::vector<size_t> want;
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string record = PackSighting(records[i]);
      const bool holds = SearchTextHolds(record, key);
      EXPECT_EQ(scan.Holds(record), holds) << key << " in record " << i;
      if (holds) want.push_back(i);
    }
    EXPECT_EQ(Hits(scan, block), want) << key;
    EXPECT_EQ(scan.CountHits(block), static_cast<int64_t>(want.size())) << key;
  }
  // The table's keys do find something where they should.
  EXPECT_EQ(SightingScan(" AZ").CountHits(block), 2);
  // The e is found in Saucer, SPHERE, ENGLAND, the class CE3 and the field of E's: records 0, 1,
  // 2, 5 and 6. Fixed counts catch a mistake that both forms make alike, which the comparisons
  // above would let through.
  EXPECT_EQ(SightingScan("e").CountHits(block), 5);
  EXPECT_EQ(SightingScan("z\x9Arich").CountHits(block), 1);
}

// Only the order of the frequencies is checked, not their values. The scan tests a key's rarest
// bytes first, so the order decides which places of the key it picks.
TEST(SightingByteFrequencyTest, BlanksAndDigitsAreCommonerThanRareLetters) {
  EXPECT_GT(SightingByteFrequency(' '), SightingByteFrequency('E'));
  EXPECT_GT(SightingByteFrequency('1'), SightingByteFrequency('E'));
  EXPECT_GT(SightingByteFrequency('E'), SightingByteFrequency('Z'));
  EXPECT_GT(SightingByteFrequency('Z'), SightingByteFrequency(0x9A));
}

TEST(SightingScanTest, NeverMatchesAcrossTwoRecords) {
  // The end of one record's state field and the start of the next record's
  // shape are neighbours in the block, never in a search text.
  SightingRecord a = Record("LIGHT", "01/01/90", "NL", "TX");
  a.comments = std::string(77, ' ');
  // This S is the last byte of the first record and the next one begins with the shape AUCER, so
  // the raw block spells SAUCER over bytes 206 to 211.
  a.comments.back() = 'S';
  const std::string block = PackSighting(a) + PackSighting(Record("AUCER", "01/01/90", "NL", "TX"));
  EXPECT_TRUE(Hits(SightingScan("SAUCER"), block).empty());
}

TEST(SightingScanTest, HitCanStopTheScan) {
  const std::string block = PackSighting(Record("DISC", "", "", "")) + PackSighting(Record("disc", "", "", ""));
  std::vector<size_t> seen;
  // The second record matches as well, so seeing only record 0 shows that the scan ended at the
  // first false.
  EXPECT_FALSE(SightingScan("Disc").ForEachHit(block, [&](size_t i) {
    seen.push_back(i);
    return false;
  }));
  EXPECT_EQ(seen, std::vector<size_t>{0});
}

TEST(Cp437UpperIntoTest, MatchesTheCaseTableAtEveryLength) {
  // Every byte value, at lengths that end in and out of a whole chunk.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The signs at the end are neighbours of the letter ranges: ` and { stand just outside a to z, @
  // and [ just outside A to Z. A range that is off by one would show up there.
  std::string ascii = "the quick brown fox jumps over the lazy dog {`az@[}";
  for (const std::string& text : {all, all + all.substr(0, 17), ascii, ascii + ascii, std::string()}) {
    // Old content in out must be gone even for the empty text, where no new bytes replace it.
    std::string out = "left over";
    Cp437UpperInto(text, out);
    EXPECT_EQ(out, Cp437UpperString(text)) << text.size();
  }
}

}  // namespace
}  // namespace kx
