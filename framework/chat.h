// The sysop's chat with the caller: both type into one shared line on both screens.
#pragma once

#include "framework/session.h"

namespace kx {

// The chat key: runs a chat until ESC on the local keyboard, gives the minutes it
// took back to the caller, and restores both screens. The local display is on for
// the chat and as before afterwards. Does nothing while a chat already runs.
void SysopChat(Session& s);

}  // namespace kx
