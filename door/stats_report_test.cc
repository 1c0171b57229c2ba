/*
 * Checks the report at two levels: StatsReport on counts built in memory, and RunStatsCommand on
 * real directories. The first group compares the three styles byte by byte for one small set of
 * sightings. The second uses BoardTest's scratch directory as the working directory, so relative
 * names such as "empty" and "board" stay inside it, and captures both output streams in temporary
 * files to compare them with the exit code.
 */
#include "door/stats_report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/cp437.h"
#include "door/test_board.h"

namespace kx {
namespace {

// What was written to a temporary FILE.
std::string Contents(std::FILE* f) {
  // The command leaves the position at the end of what it wrote, hence the rewind. The int keeps
  // EOF distinct from a 0xFF byte.
  std::string s;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

SightingStats TwoSightings() {
  SightingStats st;
  SightingRecord r;
  r.shape = "Disc";
  r.dateSighted = "1947";
  r.state = "NM";
  r.hynekClass = "CE2";
  st.Add(PackSighting(r), 2026);
  // State and class carry over from the first record, so both of those counts reach 2 while each
  // year and shape is counted once.
  r.dateSighted = "1948";
  r.shape = "\x84" "RB";  // a-umlaut: folded to its capital
  st.Add(PackSighting(r), 2026);
  return st;
}

TEST(StatsReportTest, EachStyleHasItsGlyphsColoursAndLineEnds) {
  const SightingStats st = TwoSightings();
  const std::string utf8 = StatsReport(st, ReportStyle::kUtf8);
  const std::string ansi = StatsReport(st, ReportStyle::kAnsi);
  const std::string text = StatsReport(st, ReportStyle::kText);

  // Each year has one sighting, which is also the highest count in that chart, so its bar fills
  // all 50 cells. In UTF-8 every cell becomes three bytes.
  const std::string full_bar(50, '\xDB');
  EXPECT_NE(utf8.find(" 1947 " + Cp437ToUtf8(full_bar) + " 1\n"), std::string::npos) << utf8;
  // The stored byte 0x84 is folded to 0x8E when counted, and that CP437 capital becomes C3 84 in
  // UTF-8.
  EXPECT_NE(utf8.find(" \xC3\x84RB "), std::string::npos) << utf8;  // the label in UTF-8 too
  EXPECT_EQ(utf8.find('\r'), std::string::npos);
  EXPECT_EQ(utf8.find('\x1b'), std::string::npos);

  // Label, bar and count each bring their own colour sequence, with the separating blank inside
  // the piece that follows; a single reset comes just before CR LF.
  EXPECT_NE(ansi.find("\x1b[1;33;40m 1947\x1b[1;36;40m " + full_bar + "\x1b[1;37;40m 1\x1b[0m\r\n"),
            std::string::npos)
      << ansi;
  EXPECT_NE(ansi.find("\x8E" "RB"), std::string::npos);  // CP437 as the bulletin file holds it

  EXPECT_NE(text.find(" 1947 " + std::string(50, '#') + " 1\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\xDB'), std::string::npos);
  // One line for every line of the others, titles in the same order.
  for (const char* title : {" *-- UFO Sightings by Year", " *-- UFO Sightings by Shape", " *-- UFO Sightings by State",
                            " *-- UFO Sightings by Hynek"}) {
    EXPECT_NE(text.find(title), std::string::npos) << title;
    EXPECT_NE(utf8.find(title), std::string::npos) << title;
  }
  // The text form ends lines with CR LF and the terminal form with LF, so equal counts mean equal
  // numbers of lines.
  EXPECT_EQ(Occurrences(text, "\r\n"), Occurrences(utf8, "\n"));
}

class StatsCommandTest : public BoardTest {
 protected:
  // Runs the command in the scratch board; out and err get what it wrote.
  int Run(const std::vector<std::string>& args) {
    // Separate files let a test show that a message went to one stream and nothing to the other.
    // They must be read before fclose, which deletes them.
    std::FILE* o = std::tmpfile();
    std::FILE* e = std::tmpfile();
    const int code = RunStatsCommand(args, o, e);
    out = Contents(o);
    err = Contents(e);
    std::fclose(o);
    std::fclose(e);
    return code;
  }
  // Replaced by each Run, so check them before the next one.
  std::string out, err;
};

TEST_F(StatsCommandTest, CommandLineAndDatabaseErrorsGoToStandardError) {
  std::filesystem::create_directory("empty");
  // The first four rows stop at the command line with code 2; the last two get as far as looking
  // for the file and return 1. The option in "--ansi missing" shows that a valid style doesn't
  // change the error.
  const struct {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{}, 2, "usage: kestrix --stats [--ansi|--text] DIR\n"},
      {{"--text"}, 2, "usage: kestrix --stats [--ansi|--text] DIR\n"},
      {{"--html", "."}, 2, "usage: kestrix --stats [--ansi|--text] DIR\n"},
      {{".", "other"}, 2, "usage: kestrix --stats [--ansi|--text] DIR\n"},
      {{"empty"}, 1, "kestrix --stats: empty/ufo.dat: no such sighting database\n"},
      {{"--ansi", "missing"}, 1, "kestrix --stats: missing/ufo.dat: no such sighting database\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), c.code);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(out, "");
  }
  // A report creates nothing: not the database, not the error log.
  EXPECT_TRUE(std::filesystem::is_empty("empty"));
  EXPECT_FALSE(std::filesystem::exists("PORTICO.ERR"));
}

// The file is stored as UFO.DAT while the command asks for board/ufo.dat, so this passes only if
// the lookup ignores case. With a single record, its year and its shape both get the full 50-cell
// bar.
TEST_F(StatsCommandTest, ReadsTheDatabaseOfTheDirectoryNamed) {
  std::filesystem::create_directory("board");
  SightingRecord r;
  r.shape = "ORB";
  r.dateSighted = "1966";
  ASSERT_TRUE(AppendSighting("board/UFO.DAT", r));  // names found without regard to case
  EXPECT_EQ(Run({"--text", "board"}), 0);
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find(" 1966 " + std::string(50, '#') + " 1\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" ORB  " + std::string(50, '#') + " 1\r\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace kx
