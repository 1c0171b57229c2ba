// Names for the netmail packets a board sends and receives.
//
// The tosser leaves each board's netmail in one loose packet in the
// outbound, NNNNnnnn.?UT (net and node in hex; the flavour letter O, C, H, D
// or I), and the mailer sends it under a name of its own making that follows
// the clock. Two boards that send to one board in the same second can make
// the same name; the receiving mailer then takes the second for the first
// ("already have") and the sender deletes it. So before the mailer runs,
// each loose packet is renamed to a name of this board (exchange_names.h,
// extension .pkt) and listed with "^" (delete once sent) in the flow file of
// its flavour, NNNNnnnn.?LO (O gives F), under the board's .bsy flag.
//
// A run stopped between the rename and the flow line leaves a packet no flow
// file names; the next run lists it for the board it is addressed to
// (ListUnlistedMail, sent_cleanup.h). A packet whose name is taken in the
// receiver's inbound (a board of the same tag, or one that names packets
// otherwise) is stored by the receiving mailer under another .pkt name, which
// the tosser reads.
#pragma once

#include <string>
#include <vector>

#include "interbbs/exchange_names.h"

namespace kx {

// True for a loose packet's name: eight hex digits, '.', then O, C, H, D or I
// and "UT" (any case).
bool IsLoosePacketOfNode(const std::string& name);

// The flow file that lists a loose packet's flavour: "00010003.dut" gives
// "00010003.dlo", "00010003.OUT" gives "00010003.FLO".
std::string FlowForLoosePacket(const std::string& name);

// Renames every loose packet at the top of each outbound (a directory named
// twice is read once) to namer's next ".pkt" name (or a free alternative) and
// appends "^<path>" to its flavour's flow file, holding the board's .bsy flag
// within busy_wait_ms in all. A packet is mended first (packet_mend.h): one
// cut short is cut after its last whole message, one with none goes into
// bad-packets beside the outbound and is not listed; each such is a problem
// line. A packet whose line cannot be written goes back
// to its name. Returns one "FROM -> TO" per packet renamed; problems are
// appended to *problems.
std::vector<std::string> NameLoosePackets(const std::vector<std::string>& outbounds, ExchangeNamer& namer,
                                          int busy_wait_ms, std::vector<std::string>* problems);

}  // namespace kx
