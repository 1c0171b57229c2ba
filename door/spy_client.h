// `kestrix --spy [N]`: the sysop's view of a running node from any terminal.
#pragma once

#include <string>
#include <vector>

namespace kx {

// Run in the data directory. With no node, lists the nodes whose door answers on
// its console socket; with one, shows that node's local screen on this terminal
// and sends what is typed here to its console until Ctrl-] or the door ends.
// Returns the exit code: 0, or 1 when the node does not answer or refuses.
int RunSpy(const std::vector<std::string>& args);

}  // namespace kx
