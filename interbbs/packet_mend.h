// Mending the packets a killed tosser leaves in its packet directories. The
// tosser writes a packet, then moves it beside its bundles and zips it in; a
// kill on the way leaves a loose packet (NAME.pkt, NAME.pkttmp) that the next
// run takes as it is, and a cut packet then reaches the other board. A whole
// packet (FTS-0001, harvester/packet.h) is its 58-byte header, whole messages,
// and the 2-byte type-0 terminator as its last bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kx {

// What MendPacket() did with one file.
enum class MendOutcome {
  kWhole,     // ends with its terminator right after its last whole message
  kMended,    // cut after its last whole message, the terminator written
  kSetAside,  // no whole message (or shorter than the header): moved to the bad directory
  kFailed,    // could not be read, mended or moved; note says why
};

struct MendResult {
  MendOutcome outcome = MendOutcome::kWhole;
  int64_t kept_bytes = 0;  // the file's size afterwards (mended) or before (others)
  int messages = 0;        // whole messages it holds
  std::string note;        // for the log: what was wrong, where it went
};

// Checks one packet and mends it in place, or moves it into bad_dir (made when
// missing) as NAME.YYYYMMDD-HHMMSS.
MendResult MendPacket(const std::string& path, const std::string& bad_dir);

// True for the names of the packets the tosser leaves loose: *.pkt, *.pkttmp
// (any case).
bool IsLoosePacketName(const std::string& name);

// Mends every loose packet in each directory (not below); one line per packet
// mended or set aside, or that fails, on out. 0 when all went well, 1 otherwise.
int MendPacketDirs(const std::vector<std::string>& dirs, const std::string& bad_dir, std::FILE* out);

}  // namespace kx
