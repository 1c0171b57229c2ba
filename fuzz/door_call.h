// A fake call for fuzzing the door's screens: a remote caller on the fake line
// whose keys are all there from the start and who hangs up a (fake) hour
// later, so every screen ends through its answer, a time-out or the hang-up.
#pragma once

#include <string>

#include "door/door_screen.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"

namespace kx::fuzz {

struct DoorCall {
  explicit DoorCall(const std::string& keys, bool ansi) {
    fake.s.caller.ansiTerminal = ansi ? -1 : 0;
    fake.s.caller.colorGraphics = ansi ? -1 : 0;
    fake.s.caller.dropFormat = 5;  // an exit writes nothing back
    fake.s.caller.minutesRemaining = 600;
    fake.s.portOpen = true;
    fake.line.Type(keys);
    fake.line.HangUpAt(3600 * 1000);
  }
  // Runs a screen; the end of the call (the hang-up, a time-out) and the error
  // trap's DoorError are fine endings.
  template <typename F>
  void Run(F screen) {
    try {
      screen(door);
    } catch (const DoorExit&) {
    } catch (const DoorError&) {
    }
  }

  FakeDoor fake;
  Door door{fake.s, {}};
};

}  // namespace kx::fuzz
