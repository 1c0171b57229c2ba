// Whether the tosser has room to toss the mail waiting in its inbound. A
// tosser whose disk is full unpacks a whole bundle into empty or cut
// packets, removes the bundle all the same and sets the packets aside as
// bad: good mail lost for a reason of this board's. The mail event asks
// before each toss and, when there is no room, leaves the bundles waiting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kx {

// The mail waiting in an inbound: its echomail bundles (as their ZIP
// directories list them) and loose packets (*.pkt, *.pkttmp).
struct WaitingMail {
  int bundles = 0;
  int packets = 0;
  uint64_t packed = 0;   // the bundles' and packets' own bytes
  uint64_t largest = 0;  // the largest member or packet
  uint64_t total = 0;    // all of them unpacked
};

// What waits in inbound (not below). A bundle whose directory cannot be read
// counts at its own size: the tosser sets such a bundle aside itself.
WaitingMail ReadWaitingMail(const std::string& inbound);

// What a toss writes beyond the mail unpacked, on each file system: the
// blocks of the many small files (messages, packets, the dupe file's update).
inline constexpr uint64_t kTossSlackBytes = 1u << 20;

// Why the waiting mail cannot be tossed now, or "" when it can: each file
// system that holds one of dirs (the tosser's unpacking directory, and those
// it writes messages and packets into) must take the mail unpacked once for
// each of dirs it holds, and kTossSlackBytes more (common/room_probe.h). No
// waiting mail needs no room.
std::string TossRoomProblem(const WaitingMail& mail, const std::vector<std::string>& dirs);

// kxsent --toss-room INBOUND DIR...: one line on out; 0 when there is room
// (or nothing waits), 1 when there is none.
int CheckTossRoom(const std::string& inbound, const std::vector<std::string>& dirs, std::FILE* out);

// A bundle the tosser set aside as NAME.bad whose archive is whole (`unzip
// -tqq` finds every member sound) was set aside for a reason of this board's:
// it could not unpack it (no room, a quota, a permission). Each is renamed
// back to NAME, when that name is free, for the next toss; the packets the
// tosser set aside from it (MEMBER.bad or MEMBER.bad,N of another size than
// the member, so cut or empty on the way out of the archive) are removed. A
// bundle whose archive is damaged stays set aside. One line on out for each;
// returns the number put back.
int PutBackSetAsideBundles(const std::string& inbound, std::FILE* out);

}  // namespace kx
