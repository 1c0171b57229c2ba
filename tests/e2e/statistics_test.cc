// End-to-end runs of the statistics: a caller on a pty opens the door with the
// STATS word, reads the year chart on an ANSI and on a plain terminal and
// browses a range of years; the sysop prints the charts with kestrix --stats.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/sighting.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

extern char** environ;

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr int kSightings = 40;

// Sighting n of the board: years 1947-1961 in a scattered order, every
// thirteenth with no year; two-digit years for even n, four digits for odd.
int YearOf(int n) { return n % 13 == 0 ? 0 : 1947 + (n * 7) % 15; }

SightingRecord Sighting(int n) {
  SightingRecord r;
  const int year = YearOf(n);
  r.shape = n % 3 == 0 ? "Disc" : "LIGHT";
  r.dateSighted = year == 0         ? "UNKNOWN"
                  : n % 2 == 0 ? "07/02/" + std::to_string(year % 100)
                                : "7/2/" + std::to_string(year);
  r.cityCounty = "ROSWELL";
  r.state = n % 2 ? "NM" : "TX";
  r.hynekClass = "CE2";
  return r;
}

class StatisticsDoorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeBoard(dir_, DropKind::kDoorSys));
    std::string bytes;
    for (int n = 1; n <= kSightings; ++n) bytes += PackSighting(Sighting(n));
    ASSERT_TRUE(dir_.Write("ufo.dat", bytes));
  }
  // The door with STATS on s, at the statistics menu.
  void OpenStatistics(Session& s, bool ansi) {
    SessionOptions o = DoorOptions(dir_, {"/FD", "STATS"});
    o.answer_queries = ansi;
    ASSERT_TRUE(s.Start(o)) << s.error();
    ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s.Caller().Dump();
    s.Send("\r");
    ASSERT_TRUE(s.WaitFor("Node Number :", kWaitMs)) << s.Caller().Dump();
    s.Send("2");
    ASSERT_TRUE(s.WaitFor("[8] Statistics", kWaitMs)) << s.Caller().Dump();
    s.Send("8");
    ASSERT_TRUE(s.WaitFor("[6] Quit to Fixed Form Menu", kWaitMs)) << s.Caller().Dump();
  }

  TempDir dir_;
};

// Row (1-based) of the screen holding text, or 0.
int RowOf(const Terminal& t, const std::string& text) {
  for (int r = 1; r <= t.rows(); ++r)
    if (t.Row(r).find(text) != std::string::npos) return r;
  return 0;
}

// One bar as the caller's screen shows it.
struct Bar {
  std::string label;
  int64_t count = 0;
  size_t cells = 0;  // columns of the bar itself
  int column = 0;    // where the bar starts (1-based)
};

// Splits a screen row " label  bar count" into its parts; false when it is no bar.
bool ParseBar(const std::string& row, const std::vector<std::string>& glyphs, Bar& bar) {
  std::istringstream in(row);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() < 2 || words.back().find_first_not_of("0123456789") != std::string::npos) return false;
  bar.label = words.front();
  bar.count = std::stoll(words.back());
  bar.cells = 0;
  if (words.size() == 3) {
    for (std::string rest = words[1]; !rest.empty();) {
      bool known = false;
      for (const std::string& g : glyphs) {
        if (rest.rfind(g, 0) != 0) continue;
        rest.erase(0, g.size());
        ++bar.cells;
        known = true;
      }
      if (!known) return false;
    }
    bar.column = static_cast<int>(row.find(words[1]) + 1);
  }
  return words.size() <= 3;
}

TEST_F(StatisticsDoorTest, YearChartIsOrderedLabelledAndAddsUpToTheDatabase) {
  std::map<int, int64_t> want;  // year -> count; 0 = unknown
  for (int n = 1; n <= kSightings; ++n) ++want[YearOf(n)];
  const struct {
    const char* name;
    bool ansi;
    std::vector<std::string> glyphs;
  } terminals[] = {
      {"ANSI, CP437", true, {"\u2588", "\u258C"}},  // full and left half block
      {"plain", false, {"#"}},
  };
  for (const auto& t : terminals) {
    SCOPED_TRACE(t.name);
    Session s;
    OpenStatistics(s, t.ansi);
    s.Send("1");
    ASSERT_TRUE(s.WaitFor(" 40 sightings in all", kWaitMs)) << s.Caller().Dump();
    ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s.Caller().Dump();
    const int title = RowOf(s.Caller(), "*-- UFO Sightings by Year"), summary = RowOf(s.Caller(), " 40 sightings in all");
    ASSERT_GT(title, 0) << s.Caller().Dump();
    std::vector<Bar> bars;
    for (int r = title + 1; r < summary; ++r) {
      Bar b;
      ASSERT_TRUE(ParseBar(s.Caller().Row(r, true), t.glyphs, b)) << "row " << r << "\n" << s.Caller().Dump();
      if (t.ansi && b.cells) {  // light cyan bars, the dates with no year in grey
        EXPECT_EQ(s.Caller().CellFg(r, b.column), b.label == "unknown" ? 7 : 11) << "row " << r;
      }
      bars.push_back(b);
    }
    // One bar per year from the first to the last, then the dates with no year.
    ASSERT_EQ(bars.size(), want.size()) << s.Caller().Dump();
    int64_t sum = 0, most = 0;
    size_t widest = 0;
    for (size_t i = 0; i < bars.size(); ++i) {
      const bool last = i + 1 == bars.size();
      EXPECT_EQ(bars[i].label, last ? "unknown" : std::to_string(1947 + i));
      EXPECT_EQ(bars[i].count, want[last ? 0 : 1947 + static_cast<int>(i)]) << bars[i].label;
      sum += bars[i].count;
      most = std::max(most, bars[i].count);
      widest = std::max(widest, bars[i].cells);
    }
    EXPECT_EQ(sum, kSightings);
    for (const Bar& b : bars) {
      if (b.count == most) {
        EXPECT_EQ(b.cells, widest) << b.label;
      }
      for (const Bar& other : bars) {
        if (b.count > other.count) {
          EXPECT_GE(b.cells, other.cells) << b.label << " against " << other.label;
        }
      }
    }
    s.Send("\r");
    ASSERT_TRUE(s.WaitFor("[6] Quit to Fixed Form Menu", kWaitMs)) << s.Caller().Dump();
    s.Send("6");
    ASSERT_TRUE(s.WaitFor("[8] Statistics", kWaitMs)) << s.Caller().Dump();
    s.Send("7");
    ASSERT_TRUE(s.WaitFor("Node Number :", kWaitMs)) << s.Caller().Dump();
    s.Send("7");
    EXPECT_EQ(s.WaitExit(kWaitMs), 0);
  }
  EXPECT_FALSE(dir_.Exists("PORTICO.ERR"));
}

TEST_F(StatisticsDoorTest, BrowseNamesTheWordItDidNotUnderstandThenScansTheYears) {
  Session s;
  OpenStatistics(s, true);
  s.Send("5");
  ASSERT_TRUE(s.WaitFor("Browse :", kWaitMs)) << s.Caller().Dump();
  s.Send("st=nm yr=1950-1952 soon\r");
  ASSERT_TRUE(s.WaitFor("Not understood: soon", kWaitMs)) << s.Caller().Dump();
  s.Send("st=nm yr=1952-1950\r");
  ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s.Caller().Dump();
  int want = 0;
  for (int n = 1; n <= kSightings; ++n) want += n % 2 == 1 && YearOf(n) >= 1950 && YearOf(n) <= 1952;
  ASSERT_GT(want, 0);
  int rows = 0;
  for (int r = 1; r <= s.Caller().rows(); ++r) {
    const std::string row = s.Caller().Row(r);
    if (row.rfind("    NM         ", 0) == 0) {
      ++rows;
      const int year = std::stoi(row.substr(row.find("7/2/") + 4, 4));
      EXPECT_TRUE(year >= 1950 && year <= 1952) << row;
    }
    EXPECT_EQ(row.find("    TX"), std::string::npos) << row;
  }
  EXPECT_EQ(rows, want) << s.Caller().Dump();
  s.Send("\r");
  ASSERT_TRUE(s.WaitFor("[6] Quit to Fixed Form Menu", kWaitMs)) << s.Caller().Dump();
}

// Runs argv with stdout and stderr in files; the exit code.
int RunCaptured(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
                const std::string& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  std::filesystem::current_path(old);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The names and sizes of a directory's files.
std::map<std::string, uintmax_t> Listing(const std::string& dir) {
  std::map<std::string, uintmax_t> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_regular_file() ? e.file_size() : 0;
  return files;
}

// The report of a small board: every chart, labels folded, ties by name,
// "(blank)" for empty values, "unknown" last.
constexpr char kTextReport[] =
    " *-- UFO Sightings by Year\r\n"
    " 1947    ################################################## 3\r\n"
    " 1948     0\r\n"
    " 1949    ################# 1\r\n"
    " 1950    ################################# 2\r\n"
    " 1951     0\r\n"
    " 1952    ################################################## 3\r\n"
    " unknown ################################# 2\r\n"
    " 11 sightings in all\r\n"
    "\r\n"
    " *-- UFO Sightings by Shape: the 15 most common\r\n"
    " DISC         ################################################## 4\r\n"
    " CIGAR SHAPED ###################################### 3\r\n"
    " LIGHT        ###################################### 3\r\n"
    " (blank)      ############# 1\r\n"
    " 11 sightings in all, 4 different shapes\r\n"
    "\r\n"
    " *-- UFO Sightings by State or Area: the 20 most common\r\n"
    " NM       ################################################## 5\r\n"
    " TX       ######################################## 4\r\n"
    " AZ       ########## 1\r\n"
    " NEW YORK ########## 1\r\n"
    " 11 sightings in all, 4 different states or areas\r\n"
    "\r\n"
    " *-- UFO Sightings by Hynek Classification\r\n"
    " CE2  ################################################## 4\r\n"
    " NL   ################################################## 4\r\n"
    " CE1  ######################### 2\r\n"
    " DD   ############# 1\r\n"
    " 11 sightings in all, 4 different classes\r\n";

TEST(StatsCommandE2eTest, TextReportOfASmallBoardIsTheGolden) {
  TempDir board, work;
  const struct {
    const char *shape, *date, *state, *cls;
  } records[] = {
      {"Disc", "07/02/1947", "NM", "CE2"},   {"DISC ", "7/8/47", " nm", "ce2"},
      {"disc", "JULY 1947", "NM ", "CE2"},   {"cigar  shaped", "1949", "TX", "NL"},
      {"CIGAR SHAPED", "3/1/50", "TX", "NL"}, {"Cigar Shaped", "1950", "tx", "NL"},
      {"LIGHT", "1952", "TX", "NL"},         {"light", "12/8/52", "AZ", "CE1"},
      {"Light", "1952", "new  york", "CE1"}, {"DISC", "SUMMER", "NM", "DD"},
      {"", "", "NM", "CE2"},
  };
  std::string bytes;
  for (const auto& r : records) {
    SightingRecord s;
    s.shape = r.shape, s.dateSighted = r.date, s.state = r.state, s.hynekClass = r.cls;
    bytes += PackSighting(s);
  }
  ASSERT_TRUE(board.Write("ufo.dat", bytes));
  const auto before = Listing(board.path());
  ASSERT_EQ(RunCaptured({Binary("kestrix"), "--stats", "--text", board.path()}, work.path(), work.File("out"),
                        work.File("err")),
            0)
      << work.Read("err");
  EXPECT_EQ(work.Read("out"), kTextReport);
  EXPECT_EQ(work.Read("err"), "");
  // Nothing is written beside the database, and no error log anywhere.
  EXPECT_EQ(Listing(board.path()), before);
  EXPECT_EQ(board.Read("ufo.dat"), bytes);
  EXPECT_FALSE(work.Exists("PORTICO.ERR"));

  // A directory with no database is an error on standard error, nothing else.
  ASSERT_EQ(RunCaptured({Binary("kestrix"), "--stats", "--text", work.File("none")}, work.path(), work.File("out"),
                        work.File("err")),
            1);
  EXPECT_EQ(work.Read("out"), "");
  EXPECT_NE(work.Read("err").find("no such sighting database"), std::string::npos) << work.Read("err");
  EXPECT_FALSE(work.Exists("PORTICO.ERR"));
}

}  // namespace
}  // namespace kx
