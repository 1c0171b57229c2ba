/*
 * Runs the main menu with no caller input, once for an ANSI and once for a plain terminal, because
 * the two read their answer through different calls.
 */
#include "door/run_door.h"

#include <gtest/gtest.h>

#include "door/test_board.h"
#include "framework/input.h"

namespace kx {
namespace {

class MainMenuTest : public BoardTest, public testing::WithParamInterface<bool> {};

TEST_P(MainMenuTest, AnIdleCallerIsLoggedOffAfterFiveMinutes) {
  // The menu shows itself again after each input time-out; that is no key.
  fake_.s.caller.ansiTerminal = GetParam() ? -1 : 0;
  int code = -1;
  try {
    MainMenu(door_);
  } catch (const DoorExit& e) {
    code = e.code;
  }
  // The initial -1 cannot pass for the expected 0, so the code must come from the DoorExit.
  EXPECT_EQ(code, 0);
  EXPECT_NE(Sent().find("Keyboard timeout after 5.0 minutes . . ."), std::string::npos);
  // Five minutes are 300000 ms; the upper bound fails a menu whose redraws start the idle time
  // afresh.
  EXPECT_GE(fake_.clock.MonotonicMs(), 301000);
  EXPECT_LT(fake_.clock.MonotonicMs(), 312000);
}

INSTANTIATE_TEST_SUITE_P(Terminals, MainMenuTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Ansi" : "Plain"; });

}  // namespace
}  // namespace kx
