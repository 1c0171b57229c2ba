// Reading a text file line by line with each line's byte offset, in large
// read blocks, for searches that look at whole stretches of the file at once.
#pragma once

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The read size of ForEachLineAt unless the caller names another.
constexpr size_t kLineReadBlock = 256 * 1024;

// The first CR or LF of [p, end), or end: two memchr streams, each searched
// again only once the scan has passed its last find.
class LineEnds {
 public:
  LineEnds(const char* p, const char* end) : end_(end), cr_(Find(p, '\r')), lf_(Find(p, '\n')) {}
  const char* Next(const char* p) {
    if (cr_ < p) cr_ = Find(p, '\r');
    if (lf_ < p) lf_ = Find(p, '\n');
    return std::min(cr_, lf_);
  }

 private:
  const char* Find(const char* p, char c) const {
    const void* at = memchr(p, c, static_cast<size_t>(end_ - p));
    return at ? static_cast<const char*>(at) : end_;
  }
  const char* end_;
  const char* cr_;
  const char* lf_;
};

// Reads every line of a text file with its byte offset (CR LF, LF or CR end a
// line). Before the lines of a stretch of the file are visited, text(at, bytes)
// is given the stretch: each read block from its first line that starts in it,
// and, for a line that runs across blocks, the whole line again. False when the
// file cannot be opened or read. block is the read size.
template <typename Text, typename Visit>
bool ForEachLineAt(const std::string& path, Text&& text, Visit&& visit, size_t block = kLineReadBlock) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buf(block);
  std::string carry;
  off_t pos = 0, line_at = 0;
  bool pending_cr = false, ok = true;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    const char* const base = buf.data();
    const char* const end = base + n;
    const char* start = base;
    if (pending_cr && *start == '\n') {
      ++start;
      line_at = pos + 1;
    }
    pending_cr = false;
    LineEnds ends(start, end);
    bool told = false;
    for (const char* e; (e = ends.Next(start)) != end;) {
      if (carry.empty()) {
        if (!told) text(line_at, std::string_view(start, static_cast<size_t>(end - start)));
        told = true;
        visit(line_at, std::string_view(start, static_cast<size_t>(e - start)));
      } else {
        carry.append(start, static_cast<size_t>(e - start));
        text(line_at, std::string_view(carry));
        visit(line_at, std::string_view(carry));
        carry.clear();
      }
      start = e + 1;
      if (*e == '\r') {
        if (start == end) {
          pending_cr = true;
        } else if (*start == '\n') {
          ++start;
        }
      }
      line_at = pos + (start - base);
    }
    carry.append(start, static_cast<size_t>(end - start));
    pos += n;
  }
  if (ok && !carry.empty()) {
    text(line_at, std::string_view(carry));
    visit(line_at, std::string_view(carry));
  }
  close(fd);
  return ok;
}

}  // namespace kx
