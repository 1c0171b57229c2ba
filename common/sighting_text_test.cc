/*
 * Checks the text form in both directions: lines parsed into padded records and written back, the
 * exact messages for bad lines, and database bytes with a torn end turned into text. The inputs
 * are short literals, so the expected strings can be worked out by eye. A change to a field's
 * label, width or place shows up here as a changed message or line.
 */
#include "common/sighting_text.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

const char kLine[] = "DISC|06/24/47|MOUNT RAINIER|WA|3:00PM|DD|1|NONE|3 MINUTES|NINE BRIGHT OBJECTS IN A CHAIN";

TEST(SightingTextTest, LineToRecordAndBack) {
  std::vector<SightingRecord> records;
  std::string error;
  // The CR before the line end must not end up in the comments, the last field of the line.
  ASSERT_TRUE(ParseSightingText(std::string("# the demo\n\n") + kLine + "\r\n", &records, &error)) << error;
  ASSERT_EQ(records.size(), 1u);
  const SightingRecord& r = records[0];
  EXPECT_EQ(r.shape, FitField("DISC", 25));
  EXPECT_EQ(r.state, FitField("WA", 10));
  EXPECT_EQ(r.comments, FitField("NINE BRIGHT OBJECTS IN A CHAIN", 77));
  EXPECT_EQ(SightingTextLine(r), kLine);
  EXPECT_EQ(SightingTextOf(PackSighting(r)), std::string(kLine) + "\n");
}

TEST(SightingTextTest, BlanksAroundFieldsAndEmptyFieldsRoundTrip) {
  std::vector<SightingRecord> records;
  std::string error;
  ASSERT_TRUE(ParseSightingText(" LIGHT | 1/2/03 |  | TX ||||||\n", &records, &error)) << error;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cityCounty, std::string(25, ' '));
  EXPECT_EQ(SightingTextLine(records[0]), "LIGHT|1/2/03||TX||||||");
  // A field at its full width survives whole.
  std::string full = std::string(25, 'S') + "|||||||||" + std::string(77, 'C');
  // Parsing adds to the vector, so without this records[0] would still be the LIGHT record.
  records.clear();
  ASSERT_TRUE(ParseSightingText(full, &records, &error)) << error;
  EXPECT_EQ(SightingTextLine(records[0]), full);
}

TEST(SightingTextTest, BadLinesNameTheLineAndTheProblem) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"DISC|06/24/47\n", "line 1: 2 fields, not 10"},
      {"# ok\nA|B|C|D|E|F|G|H|I|J|K\n", "line 2: 11 fields, not 10"},
      {std::string(26, 'X') + "|||||||||\n", "line 1: UFO Shape holds 26 characters, at most 25 fit"},
      {"|||||CE3-IV||||\n", "line 1: Hynek Classification holds 6 characters, at most 5 fit"},
  };
  for (const Case& c : cases) {
    std::vector<SightingRecord> records;
    std::string error;
    EXPECT_FALSE(ParseSightingText(c.text, &records, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(SightingTextTest, DatabaseTailFollowsTheCountRule) {
  SightingRecord r;
  r.shape = "CIGAR";
  std::string two = PackSighting(FittedSighting(r)) + PackSighting(FittedSighting(r));
  // With 103 of its bytes left the second record does not count. With 104 it does, and as the cut
  // took only blanks from it, it reads the same as the first once padded.
  EXPECT_EQ(SightingTextOf(two.substr(0, 207 + 103)), "CIGAR|||||||||\n");
  EXPECT_EQ(SightingTextOf(two.substr(0, 207 + 104)), "CIGAR|||||||||\nCIGAR|||||||||\n");
  EXPECT_EQ(SightingTextOf(""), "");
}

}  // namespace
}  // namespace kx
