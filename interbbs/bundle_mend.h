// Mending the bundles waiting in the outbound. A tosser that could not write a
// packet whole (its disk full, or killed on the way) still zips it into the
// bundle it lists for a board, and the board sets the packet aside unread. Each
// packet member of a bundle is checked as a loose packet is
// (interbbs/packet_mend.h): a cut one is put back cut after its last whole
// message, one with no whole message is taken out of the bundle (a copy kept in
// the bad directory unless it is empty).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kx {

// True for a bundle's name: eight hex digits, a dot, a weekday's two letters
// (mo tu we th fr sa su, any case) and one digit or letter.
bool IsBundleName(const std::string& name);

// Checks the packet members of one bundle and mends it with zip and unzip
// (found in PATH); one line on out for each member mended or taken out, or
// for what failed. False when something could not be done.
bool MendBundle(const std::string& path, const std::string& bad_dir, std::FILE* out);

// MendBundle() for every bundle in each directory (not below); 0 when all
// went well, 1 otherwise.
int MendBundleDirs(const std::vector<std::string>& dirs, const std::string& bad_dir, std::FILE* out);

}  // namespace kx
