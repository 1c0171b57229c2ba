/*
 * Runs the charset decision against a scripted terminal, and the cursor report reader on its own.
 * Each case sets the command line and the earlier ANSI report, queues an answer on the fake line,
 * and then checks the verdict, the bytes sent, the time taken and that no input is left over.
 */
#include "framework/charset_probe.h"

#include <gtest/gtest.h>

#include "framework/cursor_report.h"
#include "framework/fake_platform.h"

namespace kx {
namespace {

struct ProbeCase {
  const char* name;
  const char* words;
  int reportCol;        // the ANSI probe's report; 0 = not answered
  const char* answer;   // what the terminal sends back to the probe; nullptr = nothing
  bool probed;
  bool utf8;
};
// Found by GoogleTest through its name, so a failing case is reported by name and not as raw
// bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class CharsetProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(CharsetProbeTest, Decides) {
  const ProbeCase& c = GetParam();
  FakeDoor d;
  d.s.commandLine = c.words;
  d.s.ansiReportCol = c.reportCol;
  // The answer becomes readable 300 ms into the call, so the clock reading below tells an early
  // finish from a full wait.
  if (c.answer) d.line.Type(c.answer, 300);
  ChooseCallerCharset(d.s);
  EXPECT_EQ(d.s.callerUtf8, c.utf8);
  EXPECT_EQ(d.line.sent, c.probed ? kCharsetProbe : "");
  // An answer ends the wait at once; none waits two seconds.
  const bool report = c.answer && std::string(c.answer).find('R') != std::string::npos;
  if (c.probed) {
    // Garbage without a closing R does not end the wait, so it costs the full 2000 ms like
    // silence.
    EXPECT_EQ(d.clock.MonotonicMs(), report ? 300 : 2000);
  }
  EXPECT_FALSE(d.line.CharWaiting());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetProbeTest,
    testing::Values(ProbeCase{"OneColumnIsUtf8", "door.cfg /FD", 1, "\x1b[1;2R", true, true},
                    ProbeCase{"ThreeColumnsIsCp437", "door.cfg /FD", 1, "\x1b[1;4R", true, false},
                    ProbeCase{"FromWhereTheCursorWas", "door.cfg", 10, "\x1b[3;11R", true, true},
                    ProbeCase{"NoAnswerIsCp437", "door.cfg", 1, nullptr, true, false},
                    ProbeCase{"GarbageIsCp437", "door.cfg", 1, "xyz", true, false},
                    ProbeCase{"PlainCallerIsNotProbed", "door.cfg /FD", 0, nullptr, false, false},
                    ProbeCase{"Utf8WordWithoutProbe", "door.cfg utf8", 1, nullptr, false, true},
                    ProbeCase{"Utf8WordForAPlainCaller", "door.cfg UTF8", 0, nullptr, false, true},
                    ProbeCase{"Cp437WordWithoutProbe", "door.cfg CP437", 1, nullptr, false, false},
                    ProbeCase{"Cp437WinsOverUtf8", "door.cfg UTF8 cp437", 1, nullptr, false, false},
                    ProbeCase{"WordsAreWholeWords", "door.cfg XUTF8 CP4370", 0, nullptr, false, false}),
    [](const testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

TEST(CursorReportReaderTest, PicksTheColumnOutOfAReport) {
  // An empty row is accepted but an empty or missing column gives 0; a stray letter spoils the
  // report, and a second ESC starts it afresh.
  const std::pair<std::string, int> kCases[] = {
      {"\x1b[12;34R", 34}, {"ab\x1b[1;1R", 1}, {"\x1b[1;R", 0}, {"\x1b[;5R", 5},
      {"\x1b[5R", 0},      {"\x1b[1;2x3R", 0}, {"\x1b\x1b[2;7R", 7}, {"[2;7R", 0},
  };
  for (const auto& [bytes, col] : kCases) {
    CursorReportReader reader;
    int got = 0;
    // Take gives the column only on the byte that completes a report and 0 otherwise, so the
    // maximum keeps it whatever follows.
    for (char c : bytes) got = std::max(got, reader.Take(static_cast<unsigned char>(c)));
    EXPECT_EQ(got, col) << testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace kx
