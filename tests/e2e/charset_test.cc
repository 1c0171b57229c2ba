// End-to-end runs of the door for callers on today's terminals: a UTF-8 terminal
// sees the right glyphs and types accented letters, a CP437 terminal gets the
// bytes it always got, and a plain terminal reads a record line by line, on one screen.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/sighting.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr const char* kPressEnter = "Press (ENTER) to Continue";
constexpr const char* kStatus = "Node Number :";
constexpr const char* kHubLast = "Quit to Main Menu";
// The charset probe: one UTF-8 character, a cursor report request, BS space BS.
constexpr const char* kProbe = "\xE2\x94\x80\x1b[6n\b \b";

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// Row (1-based) holding text, or 0.
int RowOf(const Terminal& t, const std::string& text) {
  for (int r = 1; r <= t.rows(); ++r)
    if (t.Row(r).find(text) != std::string::npos) return r;
  return 0;
}

// Starts the door with the words on a caller's terminal reading UTF-8 or CP437.
void Start(Session& s, const TempDir& dir, const std::vector<std::string>& words, bool cp437,
           bool answer_queries = true) {
  SessionOptions o = DoorOptions(dir, words);
  o.cp437 = cp437;
  o.answer_queries = answer_queries;
  ASSERT_TRUE(s.Start(o)) << s.error();
}

// Title screen, main menu, the fixed-form hub, back, and quit.
void WalkAndQuit(Session& s) {
  ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
  ASSERT_TRUE(s.Send("\r"));
  ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << s.Caller().Dump();
  ASSERT_TRUE(s.Send("2"));
  ASSERT_TRUE(s.WaitFor(kHubLast, kWaitMs)) << s.Caller().Dump();
  ASSERT_TRUE(s.Send("7"));
  ASSERT_TRUE(s.WaitUntil([&] { return Count(s.Output(), kStatus) >= 2; }, kWaitMs));
  ASSERT_TRUE(s.Send("7"));
  EXPECT_EQ(s.WaitExit(kWaitMs), 0);
}

// The output with the digits of dates and times (mm-dd-yyyy, hh:mm:ss) as '#',
// so runs at different moments compare.
std::string MaskClock(std::string out) {
  auto digits = [&](size_t at, const char* pattern) {
    for (size_t i = 0; pattern[i]; ++i) {
      if (at + i >= out.size()) return false;
      const char c = out[at + i];
      if (pattern[i] == '#' ? !isdigit(static_cast<unsigned char>(c)) : c != pattern[i]) return false;
    }
    return true;
  };
  for (size_t at = 0; at < out.size(); ++at) {
    for (const char* pattern : {"##-##-####", "##:##:##"}) {
      if (!digits(at, pattern)) continue;
      for (size_t i = 0; pattern[i]; ++i)
        if (pattern[i] == '#') out[at + i] = '#';
    }
  }
  return out;
}

std::string GoldenPath() { return SourceDir() + "/tests/e2e/golden/cp437_walk.bin"; }

TEST(CharsetE2eTest, Cp437WordGivesTheBytesCallersAlwaysGot) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  Session s;
  Start(s, dir, {"/FD", "CP437"}, true);
  WalkAndQuit(s);
  const std::string got = MaskClock(s.Output());
  if (getenv("KX_WRITE_GOLDEN")) {
    std::ofstream(GoldenPath(), std::ios::binary | std::ios::trunc) << got;
    GTEST_SKIP() << "wrote " << GoldenPath();
  }
  std::ifstream in(GoldenPath(), std::ios::binary);
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(golden.empty()) << GoldenPath();
  EXPECT_EQ(got, golden);
  EXPECT_EQ(got.find(kProbe), std::string::npos);
}

TEST(CharsetE2eTest, Cp437TerminalWithoutTheWordGetsTheProbeAndStaysCp437) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  Session s;
  Start(s, dir, {"/FD"}, true);
  WalkAndQuit(s);
  std::string got = MaskClock(s.Output());
  const size_t probe = got.find(kProbe);
  ASSERT_NE(probe, std::string::npos);
  got.erase(probe, std::string(kProbe).size());
  std::ifstream in(GoldenPath(), std::ios::binary);
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, golden);
}

TEST(CharsetE2eTest, Utf8TerminalSeesTheLogoBoxesAndBars) {
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "UTF8 word" : "probed");
    TempDir dir;
    ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
    Session s;
    Start(s, dir, forced ? std::vector<std::string>{"/FD", "utf8"} : std::vector<std::string>{"/FD"}, false);
    ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
    s.Pump(100);
    // The title's block letters, read on a 24-row screen as the door scrolls it.
    Terminal title(true, 24, 80);
    title.Feed(s.Output(), false);
    const int logo = RowOf(title, "██╗");
    EXPECT_GT(logo, 0) << title.Dump();
    ASSERT_TRUE(s.Send("\r"));
    ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << s.Caller().Dump();
    s.Pump(100);
    Terminal& t = s.Caller();
    // main.ans: its double-line box and its bars.
    EXPECT_GT(RowOf(t, "╔═"), 0) << t.Dump();
    EXPECT_GT(RowOf(t, "═╝"), 0) << t.Dump();
    EXPECT_GT(RowOf(t, "║"), 0) << t.Dump();
    EXPECT_GT(RowOf(t, "▄▄▄▄"), 0) << t.Dump();
    EXPECT_GT(RowOf(t, "████"), 0) << t.Dump();
    ASSERT_TRUE(s.Send("2"));
    ASSERT_TRUE(s.WaitFor(kHubLast, kWaitMs)) << t.Dump();
    s.Pump(100);
    EXPECT_EQ(t.CellChar(1, 1), "▄");
    EXPECT_EQ(t.CellChar(2, 80), "█");
    EXPECT_EQ(t.CellChar(3, 80), "▀");
    // The word sends no probe; without it there is one after the ANSI probe.
    EXPECT_EQ(Count(s.Output(), kProbe), forced ? 0u : 1u);
    // No CP437 byte reaches a UTF-8 terminal as it is: every byte above 127
    // belongs to a well-formed UTF-8 character.
    const std::string& out = s.Output();
    for (size_t i = 0; i < out.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(out[i]);
      if (b < 0x80) continue;
      const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
      ASSERT_GT(len, 0u) << "byte " << i;
      for (size_t k = 1; k < len; ++k) ASSERT_EQ(static_cast<unsigned char>(out[i + k]) & 0xC0, 0x80) << i;
      i += len - 1;
    }
  }
}

TEST(CharsetE2eTest, Utf8TelnetCallerIsProbedToo) {
  constexpr int kFd = 5;
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoor32Sys, kFd));
  SessionOptions o = DoorOptions(dir, {});
  o.mode = LineMode::kSocket;
  o.socket_fd = kFd;
  o.telnet = true;
  o.cp437 = false;
  Session s;
  ASSERT_TRUE(s.Start(o)) << s.error();
  ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
  EXPECT_EQ(Count(s.Data(), kProbe), 1u);
  ASSERT_TRUE(s.Send("\r"));
  ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << s.Caller().Dump();
  s.Pump(100);
  EXPECT_GT(RowOf(s.Caller(), "╔═"), 0) << s.Caller().Dump();
  s.Kill();
}

TEST(CharsetE2eTest, CityTypedInUtf8IsStoredInCp437AndShownBack) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  Session s;
  Start(s, dir, {"/FD"}, false);
  ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
  s.Send("\r");
  ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << s.Caller().Dump();
  s.Send("2");
  ASSERT_TRUE(s.WaitFor(kHubLast, kWaitMs)) << s.Caller().Dump();
  s.Send("1");
  // "Zürich" with the ü sent as its two UTF-8 bytes in two writes.
  const std::vector<std::string> typed = {"Light", "03/14/95", "Z\xC3", "\xBCrich", "", "ZH", "9:45pm",
                                          "nl",    "one",      "none", "1 minute", "over the lake"};
  const char* kPrompts[] = {"Enter Shape of UFO", "Date UFO Sighted", "City or County", nullptr, nullptr,
                            "State or Area",      "Time of Sighting", "Hynek",          "Witnesses",
                            "Sound-",             "Duration",         "Comments:"};
  for (size_t i = 0; i < typed.size(); ++i) {
    if (kPrompts[i]) {
      ASSERT_TRUE(s.WaitFor(kPrompts[i], kWaitMs)) << s.Caller().Dump();
    }
    if (i == 2 || i == 3) {
      s.Send(typed[i]);
      s.Pump(50);
    } else {
      s.Send(typed[i] + "\r");
    }
  }
  ASSERT_TRUE(s.WaitFor("[S]ave or [A]bort :", kWaitMs)) << s.Caller().Dump();
  s.Pump(100);
  EXPECT_GT(RowOf(s.Caller(), "City/County : ZÜRICH"), 0) << s.Caller().Dump();
  s.Send("s\r");
  ASSERT_TRUE(s.WaitFor(kHubLast, kWaitMs)) << s.Caller().Dump();
  const SightingRecord r = UnpackSighting(dir.Read("ufo.dat"));
  EXPECT_EQ(r.cityCounty, FitField("Z\x9A" "RICH", 25));
  s.Send("7");
  ASSERT_TRUE(s.WaitUntil([&] { return Count(s.Output(), kStatus) >= 2; }, kWaitMs));
  s.Send("7");
  EXPECT_EQ(s.WaitExit(kWaitMs), 0);
}

TEST(CharsetE2eTest, PlainCallerReadsASightingAsTenSeparateLines) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  SightingRecord r;
  r.shape = "CIGAR";
  r.dateSighted = "03/14/95";
  r.cityCounty = "HUNTSVILLE";
  r.state = "AL";
  r.timeSighted = "9:45PM";
  r.hynekClass = "CE2";
  r.witnesses = "THREE";
  r.sound = "HUM";
  r.duration = "2 MINUTES";
  r.comments = "HOVERED OVER THE RIVER";
  ASSERT_TRUE(dir.Write("ufo.dat", PackSighting(r)));
  Session s;
  Start(s, dir, {"/FD"}, true, /*answer_queries=*/false);
  ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
  s.Send("\r");
  ASSERT_TRUE(s.WaitFor("Your choice:", kWaitMs)) << s.Caller().Dump();
  s.Send("2");
  ASSERT_TRUE(s.WaitFor(kHubLast, kWaitMs)) << s.Caller().Dump();
  s.Send("3");
  ASSERT_TRUE(s.WaitFor("Quit To MAIN MENU", kWaitMs)) << s.Caller().Dump();
  s.Send("3");
  ASSERT_TRUE(s.WaitFor("To Read :", kWaitMs)) << s.Caller().Dump();
  s.Send("1\r");
  ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
  s.Pump(100);
  const Terminal& t = s.Caller();
  // Each field on a row of its own, in order, its label in column 2; the
  // comment's value on the row after its label.
  int last = 0;
  for (const SightingField& f : kSightingFields) {
    const int row = RowOf(t, std::string(" ") + f.label + " :");
    ASSERT_GT(row, last) << f.label << "\n" << t.Dump();
    EXPECT_EQ(t.Row(row).find(f.label), 1u) << t.Dump();
    last = row;
  }
  EXPECT_EQ(RowOf(t, " HOVERED OVER THE RIVER"), last + 1) << t.Dump();
  EXPECT_GT(RowOf(t, " UFO Shape : CIGAR"), 0) << t.Dump();
  // The record from its clear to the pause prompt fits a 24-line screen.
  const std::string record = s.Output().substr(s.Output().rfind('\f'));
  EXPECT_LT(Count(record, "\n"), 24u) << record;
  EXPECT_NE(record.find("UFO DATA"), std::string::npos);
  EXPECT_EQ(Count(s.Output(), "\x1b"), 2u);  // the ANSI probes only
  s.Kill();
}

}  // namespace
}  // namespace kx
