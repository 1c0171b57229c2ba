/*
 * Finds a ZIP archive's end record by scanning backwards, then walks the directory entries it
 * points to and collects names and uncompressed sizes. Both public functions end in Parse: one
 * passes a whole archive with base 0, the other only the file's tail with the offset where it
 * starts. Each length and offset is checked against the bytes held before it is used, and the
 * first failure discards the whole list.
 */
#include "common/zip_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace kx {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr size_t kEndBytes = 22;
constexpr size_t kEntryBytes = 46;

// Does no bounds check: the caller must know that at + width lies inside b. Width is at most 4
// here.
uint32_t Le(const std::string& b, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = width; i-- > 0;) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Parses a directory found in tail, which ends the file and starts at file
// offset base.
std::optional<std::vector<ZipMember>> Parse(const std::string& tail, uint64_t base, std::string* why) {
  if (tail.size() < kEndBytes) {
    *why = "too short for a ZIP archive";
    return std::nullopt;
  }
  size_t end = std::string::npos;
  // Starts at the last place where a whole end record fits. A match whose comment length would run
  // past the end is passed over and the scan goes on.
  for (size_t at = tail.size() - kEndBytes + 1; at-- > 0;) {
    if (Le(tail, at, 4) == kEndSignature && at + kEndBytes + Le(tail, at + 20, 2) <= tail.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) {
    *why = "no ZIP directory";
    return std::nullopt;
  }
  const uint32_t count = Le(tail, end + 10, 2), size = Le(tail, end + 12, 4), offset = Le(tail, end + 16, 4);
  // Testing offset < base first keeps the 64-bit subtraction from wrapping. The directory must
  // also stop at or before the end record.
  if (offset < base || offset - base + static_cast<uint64_t>(size) > end) {
    *why = "a ZIP directory outside the archive";
    return std::nullopt;
  }
  std::vector<ZipMember> out;
  // Offsets count from the start of the file: in a 100 MiB file base is 36 MiB, so a directory at
  // 99 MiB lies at 63 MiB in tail.
  size_t at = static_cast<size_t>(offset - base);
  const size_t stop = at + size;
  for (uint32_t i = 0; i < count; ++i) {
    // The fixed 46 bytes must fit before any field is read; the variable lengths found there are
    // checked next.
    if (at + kEntryBytes > stop || Le(tail, at, 4) != kEntrySignature) {
      *why = "a damaged ZIP directory";
      return std::nullopt;
    }
    const size_t name = Le(tail, at + 28, 2), extra = Le(tail, at + 30, 2), comment = Le(tail, at + 32, 2);
    if (at + kEntryBytes + name + extra + comment > stop) {
      *why = "a damaged ZIP directory";
      return std::nullopt;
    }
    ZipMember m;
    m.name = tail.substr(at + kEntryBytes, name);
    const uint32_t s = Le(tail, at + 24, 4), c = Le(tail, at + 20, 4);
    // Either size field at 0xFFFFFFFF makes the member's size unknown.
    m.size = s == 0xFFFFFFFFu || c == 0xFFFFFFFFu ? UINT64_MAX : s;
    out.push_back(std::move(m));
    at += kEntryBytes + name + extra + comment;
  }
  return out;
}

}  // namespace

std::optional<std::vector<ZipMember>> ParseZipDirectory(const std::string& bytes, std::string* why) {
  return Parse(bytes, 0, why);
}

std::optional<std::vector<ZipMember>> ReadZipDirectory(const std::string& path, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  // The directory lies at the end; an archive whose directory does not fit
  // in its last 64 MiB is taken as damaged.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t want = std::min<uint64_t>(size, 64u << 20);
  std::string tail(static_cast<size_t>(want), '\0');
  ssize_t got = pread(fd, tail.data(), tail.size(), static_cast<off_t>(size - want));
  close(fd);
  // A short read, as when the file shrinks after fstat, is refused because Parse needs tail to end
  // where the file ends.
  if (got != static_cast<ssize_t>(want)) {
    *why = "cannot be read";
    return std::nullopt;
  }
  return Parse(tail, size - want, why);
}

}  // namespace kx
