// Looking at the fixed-form sightings: the QuickScan table and the read menu
// (reverse, forward and single reading).
#pragma once

#include <string>
#include <string_view>

#include "door/door_screen.h"

namespace kx {

// Records shown on one QuickScan page before the More prompt.
inline constexpr int kQuickScanPage = 16;

// The 71-character QuickScan row of a 207-byte record: state, date, class and
// shape at their full widths.
std::string QuickScanRow(std::string_view record);
// Shows every record as a table row, 16 to a page with a More prompt between
// pages; N at the prompt returns at once, otherwise the table ends with Enter.
void QuickScan(Door& d);
// The read menu; returns to the area menu when the caller picks 4.
void ReadMenu(Door& d);

}  // namespace kx
