/*
 * Checks that a record keeps one identity through stored bytes, export lines and harvested text,
 * and that changed content gets another. The first two tests take a reference identity and hold
 * tables of equal and differing variants against it. The last one checks which byte ranges
 * FreeFormSpans reports and what it leaves out.
 */
#include "common/record_identity.h"

#include <gtest/gtest.h>

#include "common/export.h"
#include "common/freeform.h"

namespace kx {
namespace {

SightingRecord Fireball() {
  return {"Fireball", "01-02-2027", "Lund", "Skane", "21:40", "CE1", "3", "none", "4 sec", "green, low in the west"};
}

// The empty line is part of the record and must survive every road, since each line adds its own
// 0x00 to the hashed form.
std::vector<std::string> Body() { return {"*", "What did you see?", "", "A green light"}; }

TEST(RecordIdentityTest, AFixedRecordIsOneWhateverItsRoad) {
  const SightingRecord r = Fireball();
  const Digest id = FixedRecordIdentity(r);
  // The echo's ten lines, read back as kxharvest reads them.
  SightingRecord echoed;
  std::vector<std::string> lines = FixExportLines(r);
  for (size_t i = 0; i < kSightingFields.size(); ++i) {
    // Takes off the export's mark; the padding blanks go next, so echoed holds bare values that
    // PackSighting has to lay out again.
    std::string l = lines[i].substr(1);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    echoed.*kSightingFields[i].member = l;
  }
  SightingRecord with_controls = r;
  with_controls.comments = "green,\x1b low in the west";
  // The literal is split because \x takes every hex digit that follows, and the "ba" of "ball"
  // would be read into the escape.
  with_controls.shape = "Fire\x07" "ball";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case same[] = {
      {"as the door stores it", PackSighting(r)},
      {"as the echo carried it", PackSighting(echoed)},
      {"with terminal controls another board kept", PackSighting(with_controls)},
      {"cut short of its blanks", PackSighting(r).substr(0, 160)},
  };
  for (const Case& c : same) EXPECT_EQ(FixedRecordIdentity(c.bytes), id) << c.what;

  // Any field that differs, and text moved from one field into the next, differ.
  for (const SightingField& f : kSightingFields) {
    SightingRecord other = r;
    // Putting "x" in front and cutting to the width changes the value yet keeps it within its
    // field: "3" becomes "x3".
    other.*f.member = "x" + (r.*f.member).substr(0, f.width - 1);
    EXPECT_NE(FixedRecordIdentity(other), id) << f.label;
  }
  SightingRecord moved = r;
  moved.shape = "";
  moved.dateSighted = "Fireball";
  SightingRecord moved_back = r;
  moved_back.shape = "Fireball01-02-2027";
  moved_back.dateSighted = "";
  EXPECT_NE(FixedRecordIdentity(moved), FixedRecordIdentity(moved_back));
  SightingRecord leading = r;
  // Only trailing blanks are normalised away, so a value shifted to the right is another record.
  leading.shape = " Fireball";
  EXPECT_NE(FixedRecordIdentity(leading), id) << "leading blanks count";
}

TEST(RecordIdentityTest, AFreeFormRecordIsOneWhateverItsRoad) {
  const std::vector<std::string> stored = FreeFormRecordLines("Ann Lee", "01-02-2027 21:40:00", "Nordic BBS", Body());
  // FreeFormIdentity expects the lines without their frame, so the start and end lines are left
  // off.
  std::vector<std::string> inner(stored.begin() + 1, stored.end() - 1);
  const Digest id = FreeFormIdentity(inner);
  ASSERT_EQ(FreeFormSpans(CrLfJoin(stored)).size(), 1u);

  // The echo: the export's lines without their "+", as the message carries them.
  std::vector<std::string> echo;
  // The export takes date and time apart and the stored form takes them as one string; the
  // identities agree only if both give the same line, apart from the author label.
  for (const std::string& l : FreExportLines("Ann Lee", "01-02-2027", "21:40:00", "Nordic BBS", Body()))
    echo.push_back(l.substr(1));
  // kxharvest's record: the echo's lines framed.
  std::string harvested = "\x01\r\n";
  for (const std::string& l : echo) harvested += l + "\r\n";
  harvested += "\x02\r\n";
  std::string lf = CrLfJoin(stored);
  // Each pass removes one CR and puts none back, so the search runs dry and the loop ends.
  for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.replace(at, 2, "\n");
  std::string blanks;
  // The start and end lines get blanks too, so they have to be known by their first byte alone.
  for (const std::string& l : stored) blanks += l + "   \r\n";

  struct Case {
    const char* what;
    std::string text;
  };
  const Case same[] = {
      {"relay bytes (the door's fufo.tmp)", CrLfJoin(stored)},
      {"harvested bytes", harvested},
      {"LF line ends", lf},
      {"trailing blanks", blanks},
      {"a line of stray text before it", "stray\r\n" + CrLfJoin(stored)},
  };
  EXPECT_EQ(FreeFormIdentity(echo), id) << "the echo message's lines";
  for (const Case& c : same) {
    std::vector<FreeFormSpan> spans = FreeFormSpans(c.text);
    ASSERT_EQ(spans.size(), 1u) << c.what;
    EXPECT_EQ(spans[0].identity, id) << c.what;
    // With "stray\r\n" in front the span must begin at offset 7, not at 0.
    EXPECT_EQ(c.text[spans[0].offset], kFreeFormStart) << c.what;
  }

  // The last row adds nothing but an empty line, which still puts one more 0x00 into the hashed
  // form.
  const Case differ[] = {
      {"another author", CrLfJoin(FreeFormRecordLines("Bo Lee", "01-02-2027 21:40:00", "Nordic BBS", Body()))},
      {"another board", CrLfJoin(FreeFormRecordLines("Ann Lee", "01-02-2027 21:40:00", "Other BBS", Body()))},
      {"another answer",
       CrLfJoin(FreeFormRecordLines("Ann Lee", "01-02-2027 21:40:00", "Nordic BBS", {"*", "What?", "", "Red"}))},
      {"a line more", CrLfJoin(FreeFormRecordLines("Ann Lee", "01-02-2027 21:40:00", "Nordic BBS",
                                                   {"*", "What did you see?", "", "A green light", ""}))},
  };
  // at() throws when no span was found, so a variant that fails to parse cannot pass as different.
  for (const Case& c : differ) EXPECT_NE(FreeFormSpans(c.text).at(0).identity, id) << c.what;
}

TEST(RecordIdentityTest, SpansAreTheWholeRecordsOfAText) {
  const std::string a = CrLfJoin(FreeFormRecordLines("A", "d", "s", {"one"}));
  const std::string b = CrLfJoin(FreeFormRecordLines("B", "d", "s", {"two"}));
  const std::string text = a + "loose line\r\n" + b + a + "\x01\r\nEntered By: C\r\n";  // the last one is cut off
  std::vector<FreeFormSpan> spans = FreeFormSpans(text);
  // Four records start in the text but only three reach an end line.
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(text.substr(spans[0].offset, spans[0].length), a);
  EXPECT_EQ(text.substr(spans[1].offset, spans[1].length), b);
  // The same record at another offset has the same identity; position does not enter it.
  EXPECT_EQ(spans[2].identity, spans[0].identity);
  EXPECT_NE(spans[1].identity, spans[0].identity);
  EXPECT_TRUE(FreeFormSpans("").empty());
  // An end line with no start before it is passed over, and the start line after it opens a record
  // that never ends.
  EXPECT_TRUE(FreeFormSpans("\x02\r\n\x01").empty());
}

}  // namespace
}  // namespace kx
