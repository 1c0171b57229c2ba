// Whether a directory's file system can take a given amount now: for a
// program whose unpacker failed, to tell a full disk, a quota or a file size
// limit of this board from a damaged archive (an unpacker's status tells them
// apart for no archiver alike).
#pragma once

#include <cstdint>
#include <string>

namespace kx {

// How many times its own size an archive is taken to unpack to at most: the
// sizes it declares count up to that, so that an archive from the network
// that declares more than it holds cannot pass for a full disk (and be kept
// for ever) on a board that has merely less room than it claims to need.
inline constexpr uint64_t kMaxPackingRatio = 100;

// Why dir cannot take the members of an archive of `packed` bytes, at most
// `largest` bytes each and `total` in all (each taken up to kMaxPackingRatio
// times packed), or "" when it can: one file of `largest` bytes (at least
// one block) is reserved there and removed again, under this program's own
// file size limit, and the rest must be free beside it.
std::string RoomProblem(const std::string& dir, uint64_t packed, uint64_t largest, uint64_t total);

}  // namespace kx
