// The door sessions and checks the network tests share.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/network/ftn_network.h"

namespace kx {

inline constexpr int kWaitMs = 15000;

// The ten answers a caller types for a sighting.
extern const std::vector<std::string> kTyped;
// The prompts on the door's screen the ten answers follow.
extern const std::vector<std::string> kSightingPrompts;

// Whether a program is installed in the system's directories.
bool Have(const char* program);
bool Contains(const std::string& hay, const std::string& needle);
// The messages written on the board still in its netmail directory (the
// ones crashmail tossed in from other boards are not Local).
int LocalMessages(const FtnBoard& x);
// A caller starts the door with the words and goes to the main menu.
void ToMainMenu(Session& s, const TempDir& data, const std::vector<std::string>& words);
void QuitFromMainMenu(Session& s);
// A caller enters a sighting, typing the ten answers, with the words on and leaves.
void EnterSighting(const TempDir& data, const std::vector<std::string>& words,
                   const std::vector<std::string>& typed = kTyped);

}  // namespace kx
