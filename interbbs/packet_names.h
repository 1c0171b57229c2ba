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
//
// The tosser names its echomail bundles from the clock as well (eight hex
// digits, then the day of the week and a digit or letter: 6b3bdfb3.su0), so
// the bundles of two boards can meet in the same way. Each bundle a flow file
// lists is renamed to a bundle name of this board (exchange_names.h: hex, for
// the tosser reads a bundle under no other name) with the bundle's own
// extension. The tosser never adds to a bundle it has listed: it keeps its
// own count of names per board and packs each run's mail into a new bundle,
// so a renamed bundle is never looked for again. The rename is a hard link
// under the new name, the flow file rewritten whole, then the old name
// removed; a run stopped in between leaves two names on one file, and the
// next run uses the link it finds or removes the name no flow line lists. A
// bundle whose name is taken in the receiver's inbound is stored by the
// receiving mailer under another bundle name, which the tosser reads.
#pragma once

#include <cstdio>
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

// True for an echomail bundle's name: eight letters or digits, '.', a day
// (mo, tu, we, th, fr, sa, su) and a letter or digit, in any case; with
// hex_only, the eight must be hex digits (the tosser's own names).
bool IsBundleName(const std::string& name, bool hex_only);

// Renames every bundle of the tosser's naming (hex, not beginning with
// namer's bundle tag) at the top of one of the outbounds (a directory named
// twice is read once) that one "^" line of a flow file at the top of any of
// them lists (the tosser packs a bundle for another zone in the default
// zone's directory), to namer's next free bundle name in the bundle's own
// directory with its extension, rewriting the line under the board's .bsy
// flag, within busy_wait_ms in all.
// A bundle left with two names by a stopped run is finished first. Returns
// one "FROM -> TO" per bundle renamed; problems are appended to *problems.
std::vector<std::string> NameListedBundles(const std::vector<std::string>& outbounds, ExchangeNamer& namer,
                                           int busy_wait_ms, std::vector<std::string>* problems);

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

// Names each loose netmail packet and renames each listed bundle of the
// outbounds (above) for the board own, whose name counter lies in
// data_dir, logging one line each, within busy_wait_ms for the busy flags.
void NameOutboundMail(const FidoAddress& own, const std::string& data_dir, const std::vector<std::string>& outbounds,
                      int busy_wait_ms, std::FILE* log, std::vector<std::string>* problems);
// kxsent --name-mail: NameOutboundMail for the board of work_dir's MAIL.CFG,
// right after a tosser step other than the scan (one that packs bundles).
// Returns 2 for a bad MAIL.CFG, 1 when a problem was logged, else 0.
int NameMailRun(const std::string& work_dir, const std::vector<std::string>& outbounds, int busy_wait_ms,
                std::FILE* log);

}  // namespace kx
