/*
 * Checks three ways of reading the door's command line: a flag found anywhere in it, a word
 * standing between blanks, and a tail that must match as a whole. Each test sets commandLine in
 * one FakeDoor and compares the function's answer with a table row.
 */
#include "door/door_screen.h"

#include <gtest/gtest.h>

#include "door/run_door.h"
#include "framework/fake_platform.h"

namespace kx {
namespace {

TEST(CommandLineWordsTest, PhaseFlagsAreSubstringsInAnyCase) {
  struct Case {
    const char* commandLine;
    bool phase1, phase2, phase3;
  };
  const Case cases[] = {
      {"C:\\BBS PHASE1 phase3", true, false, true},
      {"door.cfg Phase2", false, true, false},
      {"door.cfg", false, false, false},
      {"", false, false, false},
      {"door.cfg /PHASE123", true, false, false},  // a substring is enough
      {"PHASE 1", false, false, false},
  };
  FakeDoor d;
  for (const Case& c : cases) {
    d.s.commandLine = c.commandLine;
    // Each flag is looked for separately: /PHASE123 holds PHASE1, but neither PHASE2 nor PHASE3.
    EXPECT_EQ(HasPhase(d.s, "PHASE1"), c.phase1) << c.commandLine;
    EXPECT_EQ(HasPhase(d.s, "PHASE2"), c.phase2) << c.commandLine;
    EXPECT_EQ(HasPhase(d.s, "PHASE3"), c.phase3) << c.commandLine;
  }
}

TEST(CommandLineWordsTest, StatsIsAWordOfItsOwnInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"door.cfg /FD STATS", true},   {"door.cfg stats", true},        {"  STATS", true},
      {"door.cfg  Stats  PHASE1", true}, {"C:\\STATS\\DOOR.CFG", false}, {"door.cfg STATISTICS", false},
      {"door.cfg /STATS", false},     {"door.cfg", false},             {"", false},
  };
  FakeDoor d;
  for (const auto& [commandLine, on] : cases) {
    d.s.commandLine = commandLine;
    // A slash or backslash does not bound a word, so /STATS and C:\STATS\DOOR.CFG both give false.
    EXPECT_EQ(CommandLineHasWord(d.s, "STATS"), on) << '"' << commandLine << '"';
  }
}

TEST(CommandLineWordsTest, EditorModeNeedsTheWholeTail) {
  const std::pair<const char*, bool> cases[] = {
      {"editor", true}, {"EDITOR", true}, {"  EDITOR", true}, {"EDITOR PHASE1", false},
      {"EDITOR ", false}, {"door.cfg EDITOR", false}, {"", false},
  };
  FakeDoor d;
  for (const auto& [commandLine, editor] : cases) {
    d.s.commandLine = commandLine;
    // Blanks before EDITOR are skipped, but a single blank after it already makes the answer
    // false.
    EXPECT_EQ(IsEditorMode(d.s), editor) << '"' << commandLine << '"';
  }
}

}  // namespace
}  // namespace kx
