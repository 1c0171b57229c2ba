/*
 * Feeds small hand-made records to the page builders and looks for exact HTML fragments, both ones
 * that must be there and ones that must not. The free-form sample is shared by the page, the shown
 * text, the date and the first answer, so a change to its lines moves several expectations at
 * once.
 */
#include "door/publish_record.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// The first block has no choices and the second has two, and the answer prefix comes with and
// without a blank before its ">". The |, @ and } marks do not appear in the expected texts.
const std::vector<std::string> kFreeForm = {
    "Entered By: Jane Caller", "Time and Date: 11-02-1994 19:03:58", "System: The Roswell Relay",
    "*", "@What did you see?@", "", "|ANSWER >| }A <b>BRIGHT</b> LIGHT}",
    "*", "Shape?", "[A] Disc", "[B] Cigar", "", "|ANSWER>| }B}"};

TEST(PublishRecord, FreeFormPageShowsQuestionsAndAnswersAndNamesOnlyWhenAsked) {
  const std::string page = FreeFormPage(kFreeForm, std::string(64, 'a'), false);
  EXPECT_NE(page.find("<dt>Time and Date</dt><dd>11-02-1994 19:03:58</dd>"), std::string::npos);
  EXPECT_NE(page.find("<h2>What did you see?</h2>"), std::string::npos);
  EXPECT_NE(page.find("<p><strong>A &lt;b&gt;BRIGHT&lt;/b&gt; LIGHT</strong></p>"), std::string::npos);
  EXPECT_NE(page.find("<li>[A] Disc</li>\n<li>[B] Cigar</li>"), std::string::npos);
  EXPECT_NE(page.find("<p><strong>B</strong></p>"), std::string::npos);
  // The names are looked for without their labels, so they may not turn up in any other part of
  // the page either.
  EXPECT_EQ(page.find("Jane"), std::string::npos);
  EXPECT_EQ(page.find("Roswell"), std::string::npos);
  const std::string named = FreeFormPage(kFreeForm, std::string(64, 'a'), true);
  EXPECT_NE(named.find("<dt>Entered By</dt><dd>Jane Caller</dd>"), std::string::npos);
  EXPECT_NE(named.find("<dt>System</dt><dd>The Roswell Relay</dd>"), std::string::npos);
  EXPECT_EQ(FreeFormDate(kFreeForm), "11-02-1994 19:03:58");
  EXPECT_EQ(FreeFormFirstAnswer(kFreeForm), "A <b>BRIGHT</b> LIGHT");
  EXPECT_EQ(FreeFormShownText(kFreeForm, false),
            (std::vector<std::string>{"Time and Date", "11-02-1994 19:03:58", "What did you see?",
                                      "A <b>BRIGHT</b> LIGHT", "Shape?", "[A] Disc", "[B] Cigar", "B"}));
  // The two name lines add a label and a value each: 8 + 4 = 12.
  EXPECT_EQ(FreeFormShownText(kFreeForm, true).size(), 12u);
  // Letter case and leading blanks do not matter to the match.
  for (const char* line : {"Entered By: x", "enter by: x", "  System: x"}) EXPECT_TRUE(IsNameLine(line)) << line;
  EXPECT_FALSE(IsNameLine("Time and Date: x"));
}

TEST(PublishRecord, SightingPageHasTheTenFieldsTheIdentityAndItsLists) {
  // The values follow the order of the struct's members. Several are empty, yet the loop below
  // expects a label for each field.
  SightingRecord r{"DISC", "07/08/47", "ROSWELL", "NM", "", "CE2", "2", "", "", "<script>x()</script>"};
  const std::string page = SightingPage(r, std::string(64, 'b'), {{"year", "1947", "1947"}});
  for (const char* label : {"UFO Shape", "Date Sighted", "City/County", "State", "Time", "Hynek Classification",
                            "Witnesses", "Sound", "Duration", "Comments", "Identity"})
    EXPECT_NE(page.find(std::string("<dt>") + label + "</dt>"), std::string::npos) << label;
  EXPECT_NE(page.find("&lt;script&gt;x()&lt;/script&gt;"), std::string::npos);
  // The page holds no script element of its own, so one found here could only come from the
  // comments field.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"../../year/1947-1.html\">1947</a>"), std::string::npos);
  // Of the 64 digits the key keeps 16, and the first two of those name the directory.
  EXPECT_EQ(RecordPagePath(PageKey(std::string(64, 'b'))), "s/bb/bbbbbbbbbbbbbbbb.html");
}

TEST(PublishRecord, JournalArticlesEndAtTheirBangLineOrTheEnd) {
  int64_t n = 0;
  // "stray" comes before the first title and "between" after a "!" line, so neither belongs to an
  // article. "@Second" has no "!" line and is closed by the end of the input.
  const std::string page = JournalPage({"stray", "@First", "text <1>", "!end", "between", "@Second", "more"}, &n);
  EXPECT_EQ(n, 2);
  EXPECT_NE(page.find("<h2>First</h2>\n<pre>text &lt;1&gt;\n!end\n</pre>"), std::string::npos);
  EXPECT_NE(page.find("<h2>Second</h2>\n<pre>more\n</pre>"), std::string::npos);
  EXPECT_EQ(page.find("stray"), std::string::npos);
  EXPECT_EQ(page.find("between"), std::string::npos);
}

}  // namespace
}  // namespace kx
