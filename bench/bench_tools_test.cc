#include "bench/bench_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace kx {
namespace {

// hyperfine's per-run checks, with commands that do their work or not: a run
// that does nothing fails its row even when the peer after it does the work.
TEST(HyperfineChecksTest, EachRunIsCheckedRightAfterIt) {
  TempDir dir;
  const std::string done = ShellQuote(dir.File("done"));
  const std::string reset = "rm -f " + done, did = "[ -e " + done + " ]";
  const struct {
    const char* name;
    std::vector<TimedCommand> commands;
    bool measured;
  } cases[] = {
      {"does its work", {{"touch " + done, reset, did}}, true},
      {"does nothing", {{":", reset, did}}, false},
      {"its peer does the work after it", {{":", reset, did}, {"touch " + done, ""}}, false},
      {"its peer undoes the work after it", {{"touch " + done, reset, did}, {"rm -f " + done, ""}}, true},
      {"unchecked", {{":", reset}}, true},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::vector<double> medians = HyperfineMedians(c.commands, 3, dir.path(), error, false);
    EXPECT_EQ(medians.size(), c.measured ? c.commands.size() : 0) << c.name << ": " << error;
    if (!c.measured) {
      EXPECT_NE(error.find("3 did not do their work"), std::string::npos) << c.name << ": " << error;
    }
  }
}

TEST(HyperfineChecksTest, SizeAndEntryTests) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("f"), "12345"));
  auto holds = [](const std::string& test) {
    return RunProgram({"sh", "-c", test}, "") == 0;  // shell-fixture: the suite's own check lines
  };
  EXPECT_TRUE(holds(SizeIs(dir.File("f"), 5)));
  EXPECT_FALSE(holds(SizeIs(dir.File("f"), 4)));
  EXPECT_FALSE(holds(SizeIs(dir.File("missing"), 0)));
  EXPECT_TRUE(holds(EntriesAre(dir.path(), 1)));
  EXPECT_FALSE(holds(EntriesAre(dir.path(), 2)));
  ASSERT_TRUE(WriteFile(dir.File("count"), "3\n"));
  EXPECT_TRUE(holds(TextIs(dir.File("count"), "3")));
  EXPECT_FALSE(holds(TextIs(dir.File("count"), "30")));
  EXPECT_FALSE(holds(TextIs(dir.File("missing"), "3")));
}

// What grep -c [-i] -F must count: lines split at LF, a line with two words
// counted once, case folded in ASCII only when asked.
TEST(HyperfineChecksTest, LinesHoldingCountsAsGrepCounts) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("f"), "a zqxj b\r\nZQXJ and orb\nnone\norb\nlast zqxj"));
  const struct {
    std::vector<std::string> words;
    bool ignore_case;
    int64_t lines;
  } cases[] = {
      {{"ZQXJ"}, true, 3}, {{"ZQXJ"}, false, 1}, {{"zqxj", "orb"}, true, 4}, {{"absent"}, true, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LinesHolding(dir.File("f"), c.words, c.ignore_case), c.lines) << c.words[0];
  EXPECT_EQ(LinesHolding(dir.File("missing"), {"x"}, true), -1);
}

}  // namespace
}  // namespace kx
