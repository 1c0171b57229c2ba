/*
 * Appends framed records to a text file, and counts, walks or seeks them by the first byte of each
 * line. An append builds all its bytes first and writes them at the end of the file under a lock.
 * Reading has two forms that split lines alike: ForEachLine pushes lines to a callback and serves
 * the count and the record walk, while FreeFormReader is asked for one line at a time and keeps
 * its place between calls.
 */
#include "common/freeform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/batch_journal.h"
#include "common/files.h"

namespace kx {
namespace {

constexpr size_t kReadBlock = 256 * 1024;

// Calls line(text) for every line of the file, read in large blocks.
bool ForEachLine(const std::string& path, const std::function<bool(std::string_view)>& line) {
  // False means the open or a read failed; a callback that stops the walk still gives true. The
  // view passed to the callback points into carry, which is reused, so the callback must copy what
  // it keeps.
  int fd = open(ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  std::string carry;
  std::vector<char> buf(kReadBlock);
  // Remembers a CR across reads, so a CR LF split between two blocks still ends one line, not two.
  bool pending_cr = false;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    size_t start = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      char c = buf[i];
      if (pending_cr) {
        pending_cr = false;
        if (c == '\n') {
          start = i + 1;
          continue;
        }
      }
      if (c == '\r' || c == '\n') {
        carry.append(buf.data() + start, i - start);
        if (!line(carry)) return true;
        carry.clear();
        pending_cr = c == '\r';
        start = i + 1;
      }
    }
    // The next read overwrites buf, so the unfinished line is saved here.
    carry.append(buf.data() + start, static_cast<size_t>(n) - start);
  }
  if (!carry.empty()) line(carry);
  return true;
}

}  // namespace

std::vector<std::string> FreeFormRecordLines(const std::string& author, const std::string& dateTime,
                                             const std::string& system, const std::vector<std::string>& body) {
  std::vector<std::string> lines;
  // Five extra lines: the start line, three headers and the end line.
  lines.reserve(body.size() + 5);
  lines.emplace_back(1, kFreeFormStart);
  lines.push_back("Entered By: " + author);
  lines.push_back("Time and Date: " + dateTime);
  lines.push_back("System: " + system);
  lines.insert(lines.end(), body.begin(), body.end());
  lines.emplace_back(1, kFreeFormEnd);
  return lines;
}

int64_t CountFreeForm(const std::string& path) {
  int64_t count = 0;
  // A record without an end line counts too, which matches the numbering in ForEachFreeForm.
  bool ok = ForEachLine(path, [&](std::string_view l) {
    if (!l.empty() && l[0] == kFreeFormStart) ++count;
    return true;
  });
  return ok ? count : -1;
}

bool AppendFreeForm(const std::string& path, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& l : lines) bytes += l + "\r\n";
  // The relay claims a queue file by renaming it and then locking it: a writer
  // that opened the old file waits for that lock, sees the path moved on, and
  // appends to the new file at the path instead.
  // The same locks as a batch's, so a batch a crash stopped is settled first.
  std::string p = ResolvePath(path);
  LockSet locks(DirOf(p), {BaseOf(p)});
  if (!locks.ok()) return false;
  int fd = locks.fd(BaseOf(p));
  struct stat st;
  // The size is taken with the lock held, so it is both the write offset and the length to cut
  // back to on failure.
  if (fstat(fd, &st) != 0) return false;
  if (PWriteAllFd(fd, bytes, st.st_size)) return true;
  // ftruncate may change errno; the caller should see the write's error.
  int saved = errno;
  // A record is written whole or not at all.
  if (ftruncate(fd, st.st_size) != 0) {
  }
  errno = saved;
  return false;
}

bool ForEachFreeForm(const std::string& path,
                     const std::function<bool(int64_t, const std::vector<std::string>&)>& visit) {
  int64_t n = 0;
  bool in_record = false, stopped = false;
  std::vector<std::string> lines;
  bool ok = ForEachLine(path, [&](std::string_view l) {
    if (!l.empty() && l[0] == kFreeFormStart) {
      if (in_record && !visit(n, lines)) {
        stopped = true;
        return false;
      }
      ++n;
      in_record = true;
      lines.clear();
      return true;
    }
    if (!in_record) return true;
    if (!l.empty() && l[0] == kFreeFormEnd) {
      in_record = false;
      if (!visit(n, lines)) {
        stopped = true;
        return false;
      }
      return true;
    }
    lines.emplace_back(l);
    return true;
  });
  // stopped is needed because ForEachLine returns true after an early stop; a visitor that stopped
  // at a start line would otherwise get the same record again.
  if (ok && in_record && !stopped) visit(n, lines);
  return ok;
}

FreeFormReader::~FreeFormReader() {
  if (fd_ >= 0) close(fd_);
}

bool FreeFormReader::Open(const std::string& path) {
  // A reader can be opened again: the old descriptor is closed and the leftover state cleared.
  if (fd_ >= 0) close(fd_);
  fd_ = open(ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  pos_ = len_ = 0;
  eof_ = failed_ = pending_cr_ = false;
  if (fd_ < 0) return false;
  buf_.resize(64 * 1024);
  return true;
}

bool FreeFormReader::Fill() {
  if (fd_ < 0 || eof_) return false;
  for (;;) {
    ssize_t n = read(fd_, buf_.data(), buf_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Set for errors as well, so later calls fail without reading again.
      eof_ = true;
      failed_ = n < 0;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return true;
  }
}

bool FreeFormReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    // Bytes gathered before the input ran out are returned as a last line; the following call
    // returns false.
    if (pos_ == len_ && !Fill()) return !line.empty();
    if (pending_cr_) {
      pending_cr_ = false;
      if (buf_[pos_] == '\n') {
        // The LF may have been the block's last byte, so go round again to refill before looking
        // further.
        ++pos_;
        continue;
      }
    }
    // The rest of the line in this block, found with memchr: the first LF
    // before the first CR, else that CR.
    const char* begin = buf_.data() + pos_;
    const size_t left = len_ - pos_;
    const char* cr = static_cast<const char*>(std::memchr(begin, '\r', left));
    // The LF search stops at the CR: in "ab\rcd\n" it covers two bytes and finds nothing, so the
    // CR ends the line.
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', cr ? static_cast<size_t>(cr - begin) : left));
    const char* stop = lf ? lf : cr;
    if (!stop) {
      line.append(begin, left);
      pos_ = len_;
      continue;
    }
    line.append(begin, static_cast<size_t>(stop - begin));
    pos_ += static_cast<size_t>(stop - begin) + 1;
    pending_cr_ = *stop == '\r';
    return true;
  }
}

bool FreeFormReader::SeekFreeForm(int64_t n) {
  if (n < 1) return false;
  std::string line;
  // Counts from the current position, so n is a record's number in the file only straight after
  // Open.
  for (int64_t starts = 0; starts < n;) {
    if (!ReadLine(line)) return false;
    if (!line.empty() && line[0] == kFreeFormStart) ++starts;
  }
  return true;
}

}  // namespace kx
