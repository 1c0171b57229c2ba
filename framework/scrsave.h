// Saving the local screen and redrawing it on both sides.
#pragma once

#include <array>
#include <cstdint>

#include "framework/session.h"

namespace kx {

// 2000 cells, row by row: character in the low byte, attribute in the high byte.
using SavedScreen = std::array<uint16_t, 2000>;

// Copies the local 80x25 screen into saved.
void SaveScreen(Session& s, SavedScreen& saved);
// Clears both screens and redraws rows 1-23 of saved on both sides.
void RestoreScreen(Session& s, const SavedScreen& saved);

}  // namespace kx
