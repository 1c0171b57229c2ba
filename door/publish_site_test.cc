/*
 * Publishes small boards made on disk and checks the files that come out. The fixture gives each
 * test a root of its own with the board and, beside it, the output directory; a test appends
 * records, publishes through the library call, the command function or the built door, and reads
 * the result back as bytes. Chart counts are checked by turning the statistics report and
 * index.html into the same (label, count) rows.
 */
#include "door/publish_site.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <fcntl.h>
#include <unistd.h>

#include "common/files.h"
#include "common/process.h"
#include "common/freeform.h"
#include "common/sighting.h"
#include "door/stats_report.h"
#include "framework/clock.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

class PublishSite : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // files; a directory left by an earlier process with the same id is cleared first.
    root_ = fs::temp_directory_path() / ("kx-publish-" + std::to_string(getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(board());
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string board() const { return (root_ / "board").string(); }
  std::string out() const { return (root_ / "out").string(); }
  // A failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
  // value. The year is fixed so that two-digit years read the same whenever the tests run.
  PublishResult Run(bool names = false, const std::string& to = "") {
    PublishOptions o;
    o.dir = board();
    o.out = to.empty() ? out() : to;
    o.withNames = names;
    o.currentYear = 2026;
    PublishResult r;
    EXPECT_TRUE(Publish(o, r)) << r.error;
    return r;
  }
  std::string Read(const std::string& rel, const std::string& to = "") {
    return ReadFileBytes((to.empty() ? out() : to) + "/" + rel).value_or("");
  }
  // The text of every file under dir.
  std::string All(const std::string& dir) {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) all += ReadFileBytes(e.path().string()).value_or("");
    return all;
  }
  void Add(const SightingRecord& r) { ASSERT_TRUE(AppendSighting(board() + "/ufo.dat", r)); }
  fs::path root_;
};

// (label, count) of each chart row, in order, from --stats --text or from index.html.
using Rows = std::vector<std::pair<std::string, int64_t>>;

Rows StatsRows(const std::string& text) {
  Rows rows;
  std::istringstream in(text);
  std::string line;
  const std::regex row(R"(^ (.*\S) +#* ?([0-9,]+)\r?$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.find("*--") != std::string::npos || line.find(" in all") != std::string::npos) continue;
    if (!std::regex_match(line, m, row)) continue;
    // The greedy label group takes the bar in too: " DISC  ### 24" gives "DISC  ###", and the loop
    // strips trailing # and blanks down to DISC.
    std::string label = m[1].str(), count = m[2].str();
    while (!label.empty() && (label.back() == '#' || label.back() == ' ')) label.pop_back();
    // stoll stops at a comma and would read 1,234 as 1.
    count.erase(std::remove(count.begin(), count.end(), ','), count.end());
    rows.push_back({label, std::stoll(count)});
  }
  return rows;
}

Rows PageRows(const std::string& html) {
  Rows rows;
  // Labels are compared as they stand in the page, still escaped, so they match the report's only
  // where escaping changes nothing.
  const std::regex row("data-label=\"([^\"]*)\" data-count=\"([0-9]+)\"");
  for (std::sregex_iterator it(html.begin(), html.end(), row), end; it != end; ++it)
    rows.push_back({(*it)[1].str(), std::stoll((*it)[2].str())});
  return rows;
}

TEST_F(PublishSite, DemoBoardsChartsCountAsKestrixStatsDoes) {
  // The test runs in the build tree, where the demo board's ufo.dat is made.
  ASSERT_TRUE(fs::exists("demo/ufo.dat"));
  fs::copy_file("demo/ufo.dat", board() + "/ufo.dat");
  // The statistics command below is given no year, so this run takes the real clock's instead of
  // the fixed one in Run.
  PublishOptions o{board(), out(), false, RealClock().Now().year};
  PublishResult r;
  ASSERT_TRUE(Publish(o, r)) << r.error;
  std::FILE* f = std::tmpfile();
  ASSERT_EQ(RunStatsCommand({"--text", board()}, f, stderr), 0);
  std::rewind(f);
  std::string text;
  // c is an int so that a byte of 0xFF is not taken for EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  const Rows stats = StatsRows(text), page = PageRows(Read("index.html"));
  // Without this, two parsers that both found nothing would compare equal.
  ASSERT_GT(stats.size(), 40u);
  EXPECT_EQ(page, stats);
  EXPECT_NE(Read("index.html").find("<strong id=\"count\">160</strong>"), std::string::npos);
}

TEST_F(PublishSite, HostileFieldsAreTextAndNamesStayOffUnlessAsked) {
  // One field each for a tag, a quote that would end an attribute, a terminal escape and CP437
  // text: byte 0x82 is é there and must come out as UTF-8 C3 A9.
  Add({"<script>alert(1)</script>", "1997", "\"><img src=x onerror=alert(2)>", "A\x1b[2JZ", "", "CE3", "",
       "", "", "caf\x82 & </dd>"});
  ASSERT_TRUE(AppendFreeForm(board() + "/fufo.dat",
                             FreeFormRecordLines("Jane Caller", "01-02-1999 10:00:00", "Quietboard BBS",
                                                 {"*", "What did you see?", "", "|ANSWER >| }A ZIGZAG LIGHT}"})));
  Run();
  const std::string all = All(out());
  EXPECT_EQ(all.find("<script>alert"), std::string::npos);
  EXPECT_EQ(all.find("<img"), std::string::npos);
  EXPECT_EQ(all.find('\x1b'), std::string::npos);
  EXPECT_NE(all.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(all.find("caf\xC3\xA9 &amp; &lt;/dd&gt;"), std::string::npos);
  // Shows that the free-form report itself was published, so the missing names below are not just
  // a missing record.
  EXPECT_NE(all.find("ZIGZAG"), std::string::npos);
  // With names kept, the output also holds "JANE" and "QUIETBOARD" as quoted capitals, so a leak
  // there would slip past a search for the mixed-case spelling alone.
  for (const char* name : {"Jane", "JANE", "Quietboard", "QUIETBOARD"})
    EXPECT_EQ(all.find(name), std::string::npos) << name;
  const std::string named = (root_ / "named").string();
  Run(true, named);
  const std::string with = All(named);
  for (const char* name : {"Jane Caller", "\"JANE\"", "Quietboard BBS", "\"QUIETBOARD\""})
    EXPECT_NE(with.find(name), std::string::npos) << name;
}

TEST_F(PublishSite, SecondRunRewritesOnlyWhatChangedAndRemovesPagesOfGoneRecords) {
  for (int i = 0; i < 30; ++i)
    Add({"DISC", "06/" + std::to_string(10 + i) + "/1990", "TOWN " + std::to_string(i), "OH", "", "", "", "", "", ""});
  const PublishResult first = Run();
  EXPECT_EQ(first.sightings, 30);
  EXPECT_EQ(first.unchanged, 0);
  const PublishResult again = Run();
  EXPECT_EQ(again.written, 0);
  EXPECT_EQ(again.removed, 0);
  EXPECT_EQ(again.unchanged, first.written);

  std::vector<std::string> pages;
  for (const auto& e : fs::recursive_directory_iterator(out() + "/s"))
    if (e.is_regular_file()) pages.push_back(e.path().string());
  ASSERT_EQ(pages.size(), 30u);
  struct stat before {};
  ASSERT_EQ(stat(pages[0].c_str(), &before), 0);
  Add({"CIGAR", "2001", "NEWTOWN", "OH", "", "", "", "", "", ""});
  const PublishResult grown = Run();
  // The new page, its year and shape groups, the OH list, the three group
  // indexes, the free list (unchanged), search parts it touches, index.html.
  EXPECT_LT(grown.written, 20);
  EXPECT_GT(grown.unchanged, 40);
  struct stat after {};
  ASSERT_EQ(stat(pages[0].c_str(), &after), 0);
  // A rewritten page is a new file renamed over the old one, and both exist at once, so it cannot
  // keep the inode. An equal number shows the page was not touched, which equal bytes would not.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_NE(Read("index.html").find("<strong id=\"count\">31</strong>"), std::string::npos);
  EXPECT_TRUE(fs::exists(out() + "/year/2001-1.html"));

  // Deleting the new record takes its page and its groups' pages away; no
  // other record's page changes name.
  ASSERT_TRUE(DeleteSighting(board() + "/ufo.dat", 31));
  const PublishResult shrunk = Run();
  // Record 31 was the one appended last. Its own page, the 2001 list and the CIGAR list go; the OH
  // list stays, as the first 30 records are in it.
  EXPECT_GE(shrunk.removed, 3);
  EXPECT_FALSE(fs::exists(out() + "/year/2001-1.html"));
  EXPECT_FALSE(fs::exists(out() + "/shape/CIGAR-1.html"));
  size_t left = 0;
  for (const auto& e : fs::recursive_directory_iterator(out() + "/s")) left += e.is_regular_file();
  EXPECT_EQ(left, 30u);
  for (const std::string& p : pages) EXPECT_TRUE(fs::exists(p)) << p;
  // Nothing half-written or scratch is left beside the pages.
  for (const auto& e : fs::recursive_directory_iterator(out())) {
    EXPECT_EQ(e.path().string().find(".tmp~"), std::string::npos);
    EXPECT_EQ(e.path().string().find(".kx-publish-"), std::string::npos);
  }
}

TEST_F(PublishSite, ListsArePagedInFileOrder) {
  // At 200 rows a page 450 records make pages of 200, 200 and 50, so there is a third page and no
  // fourth.
  for (int i = 0; i < 450; ++i) Add({"ORB", "1999", "PLACE " + std::to_string(i), "TX", "", "", "", "", "", ""});
  Run();
  EXPECT_TRUE(fs::exists(out() + "/state/TX-3.html"));
  EXPECT_FALSE(fs::exists(out() + "/state/TX-4.html"));
  const std::string p1 = Read("state/TX-1.html"), p3 = Read("state/TX-3.html");
  auto rows = [](const std::string& page) {
    size_t n = 0;
    for (size_t at = 0; (at = page.find("<tr><td>", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(rows(p1), static_cast<size_t>(kListPage));
  EXPECT_EQ(rows(p3), 50u);
  // The < after the number keeps PLACE 1 from matching PLACE 10.
  EXPECT_LT(p1.find("PLACE 0<"), p1.find("PLACE 1<"));
  EXPECT_NE(p3.find("PLACE 449<"), std::string::npos);
  EXPECT_NE(p3.find("Page 3 of 3"), std::string::npos);
  EXPECT_NE(Read("state/index.html").find("<a href=\"TX-1.html\">TX</a> <span class=\"muted\">450</span>"),
            std::string::npos);
}

TEST_F(PublishSite, CommandLineAndMissingBoard) {
  std::FILE* sink = std::tmpfile();
  EXPECT_EQ(RunPublishCommand({board()}, sink, sink), 2);
  EXPECT_EQ(RunPublishCommand({"--names", board(), out()}, sink, sink), 2);
  EXPECT_EQ(RunPublishCommand({board(), out()}, sink, sink), 1);  // no ufo.dat
  EXPECT_FALSE(fs::exists(board() + "/ufo.dat"));
  Add({"DISC", "1990", "", "", "", "", "", "", "", ""});
  // The trailing /. spells the board's own directory differently, so comparing the two paths as
  // text would not catch it.
  EXPECT_EQ(RunPublishCommand({board(), board() + "/."}, sink, sink), 1);  // not into the data directory
  ASSERT_TRUE(WriteFileBytes(out(), "a file"));
  EXPECT_EQ(RunPublishCommand({board(), out()}, sink, sink), 1);  // OUT cannot be made
  fs::remove(out());
  EXPECT_FALSE(fs::exists(board() + "/s"));
  EXPECT_EQ(RunPublishCommand({"--with-names", board(), out()}, sink, sink), 0);
  std::fclose(sink);
}

TEST_F(PublishSite, TheDoorRunsItBeforeAnyConfigurationAndWritesNothingInTheBoard) {
  // The test runs in the build tree, beside the door.
  const std::string door = fs::absolute("kestrix").string();
  ASSERT_TRUE(fs::exists(door));
  Add({"DISC", "1990", "", "", "", "", "", "", "", ""});
  const std::string err = (root_ / "stderr").string();
  auto run = [&](const std::vector<std::string>& args) {
    // O_TRUNC gives each run an empty file, so the text read afterwards is from that run alone.
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ProcessOptions o;
    o.cwd = board();
    o.stdoutFd = fd;
    o.stderrFd = fd;
    std::vector<std::string> argv = {door, "--publish"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = RunProcess(argv, o);
    close(fd);
    return r.code;
  };
  EXPECT_EQ(run({board()}), 2);
  EXPECT_EQ(ReadFileBytes(err), "usage: kestrix --publish [--with-names] DIR OUT\n");
  EXPECT_EQ(run({".", out()}), 0);
  EXPECT_NE(ReadFileBytes(err).value_or("").find("sightings 1, free-form reports 0, journal articles 0; files written "),
            std::string::npos);
  EXPECT_TRUE(fs::exists(out() + "/index.html"));
  // As the door ran with the board as its working directory, a log or configuration file it
  // created by relative name would show up here.
  std::vector<std::string> in_board;
  for (const auto& e : fs::directory_iterator(board())) in_board.push_back(e.path().filename().string());
  EXPECT_EQ(in_board, std::vector<std::string>{"ufo.dat"});
}

}  // namespace
}  // namespace kx
