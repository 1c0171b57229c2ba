// Directory search with DOS wildcards, as the batch programs look for their
// files ("*.PKT", "*.MO?", "*.FIX"): names compared without regard to case,
// plain files only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Whether a symbolic link to a plain file counts as a plain file.
enum class LinkRule { kFollow, kSkip };

// True when `name` matches the DOS wildcard `pattern`. Name and pattern are each
// split at their last "." into a base and an extension, matched separately: "*"
// matches any run of characters, "?" any one character or, at the end of a part,
// none. Letters compare without regard to case. "*.PKT" matches "ab.pkt" but not
// "ab.pkt.old" or "abpkt"; "*.MO?" matches "0000FFFF.MO1" and "X.MO".
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The names (without the directory) of the plain files in `dir` that match
// `pattern`, sorted by byte value so every run sees the same order. Directories,
// devices, FIFOs and sockets never match; symbolic links only with kFollow and
// when they lead to a plain file. An unreadable or missing directory gives none.
std::vector<std::string> ListFiles(const std::string& dir, std::string_view pattern,
                                   LinkRule links = LinkRule::kFollow);

}  // namespace kx
