// Reading a drop file whole and writing it back, safely for the BBS that owns
// it: nothing but a plain file is opened for good (a FIFO never blocks the
// door), nothing is cut, and the write-back keeps the file's owner and group.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// The largest line-oriented drop file (DOOR.SYS and the other text files).
inline constexpr size_t kMaxLineDropFileBytes = 64 * 1024;

// Why a drop file could not be read: the error number (53 when it cannot be
// opened, 75 when it is not a plain file or is too large) and the cause in words.
struct DropFileProblem {
  int number = 0;
  std::string detail;
};

// The whole file at path (resolved without regard to case), at most max_bytes;
// false with the problem filled in when it cannot be opened, is not a plain
// file, or is larger than max_bytes.
bool ReadWholeDropFile(const std::string& path, size_t max_bytes, std::string* bytes, DropFileProblem* problem);

// A line drop file is text while at most one byte in this many is a control
// byte other than TAB, LF, FF, CR, ^Z (the DOS end-of-file mark) and ESC.
inline constexpr size_t kMaxControlShare = 32;

// Why bytes read as a line drop file are not text: a NUL byte, or more control
// bytes than kMaxControlShare allows (a stray one in a caller's name is text),
// named by the first control byte and its offset; empty when they are text.
std::string TextProblem(std::string_view bytes);

// Rewrites the drop file at path with bytes, or throws DoorError at location.
// A file whose directory the door may write, and whose owner and group a copy
// can be given, is replaced by a synced copy renamed over it (the old file stays
// whole on any failure). Otherwise (the node directory is the BBS's, or path is
// a symbolic link) the file is rewritten in place: bytes past its old length
// first (cut back on failure, so a full disk leaves the old file), then the rest
// from offset 0, then the file is cut to the new length and synced; it is never
// cut first. A read-only file and one that is not a plain file are error 75.
void RewriteDropFile(const std::string& path, const std::string& bytes, int location);

}  // namespace kx
