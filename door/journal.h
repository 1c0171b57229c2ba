// The Online UFO Journal: the sysop's articles in ufo.jnl, listed by title
// 16 to a page and read 16 lines to a page.
//
// ufo.jnl is text: a line starting with "@" begins an article (its title is
// the rest of the line), a line starting with "!" ends it and is shown as its
// last line; every other line is article text. An article whose "!" line is
// missing ends at the end of the file.
#pragma once

#include <string_view>

#include "door/door_screen.h"
#include "framework/error_table.h"

namespace kx {

// The journal file in the data directory.
inline constexpr const char* kJournalName = "ufo.jnl";
// Error location of a journal that cannot be read once it has been found.

// True when a journal line is the title line of the article the caller asked
// for: the line upper-cased and "@" + the upper-cased answer, each without
// trailing blanks, are equal (leading blanks count on both sides).
bool IsTitleLineFor(std::string_view line, std::string_view answer);

// The journal menu (index, article by title, quit); returns to the main menu.
void JournalMenu(Door& d);

}  // namespace kx
