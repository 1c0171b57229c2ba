// The door's side of the InterBBS queries: at start-up, every reply file
// (*.UEP) addressed to this caller is shown and deleted; from the main menu
// the caller leaves a query file (*.UQU) for kxanswer to send to the network.
#pragma once

#include <string>
#include <vector>

#include "door/door_screen.h"
#include "framework/error_table.h"

namespace kx {

// The names of the plain files of the current directory whose extension is
// .UEP in any case, in directory order; however many there are.
std::vector<std::string> ReplyFileNames();

// Shows every reply whose third line names the caller, then deletes it;
// replies for other callers stay. A reply of fewer than three lines goes to
// the error trap; one another node took meanwhile is passed over.
void CheckIncomingReplies(Door& d);

// Shows one reply 16 lines a page, offers the listing download, deletes it.
void ShowReply(Door& d, const std::string& name, const std::vector<std::string>& lines);

// Main menu choice 5: with PHASE2, reads a search word and writes a query
// file under a free pattern-Q name; without it, says the board is not in the
// network. Returns to the main menu.
void QueryOtherBoards(Door& d);

}  // namespace kx
