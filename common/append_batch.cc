/*
 * Gathers bytes for a file as an ordered list of descriptor ranges followed by an in-memory tail,
 * then puts them in place in one rename. Add and Take fill the tail; Spill moves it to a scratch
 * file and records the range, which also happens before AddFile queues a foreign range, so order
 * is kept. Commit holds the path's lock while it builds a synced copy from the present file, the
 * ranges and the tail. The descriptors and ranges last until Reset, which runs on success or
 * destruction.
 */
#include "common/append_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "common/file_lock.h"
#include "common/files.h"

namespace kx {
namespace {

constexpr std::string_view kNewInfix = ".kxnew.";

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Copies len bytes of in from in_at to out at out_at: in the kernel where it
// can, else through a buffer.
bool CopyBytes(int in, int64_t in_at, int64_t len, int out, int64_t out_at) {
  loff_t from = in_at, to = out_at;
  const int64_t end = in_at + len;
  while (from < end) {
    // The call advances from and to itself, so a short copy simply goes round again; one request
    // is capped at 1 GiB.
    ssize_t n = copy_file_range(in, &from, out, &to, static_cast<size_t>(std::min<int64_t>(end - from, 1 << 30)), 0);
    if (n > 0) continue;
    if (n == 0) {
      errno = EIO;  // the source is shorter than it was a moment ago
      return false;
    }
    if (errno == EINTR) continue;
    // These errors mean the kernel copy is not available for this pair of files. The buffered loop
    // below carries on from the current from and to, so bytes already copied are not repeated.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;  // this file system cannot: copy by hand
  }
  std::vector<char> buf;
  while (from < end) {
    if (buf.empty()) buf.resize(1 << 20);
    ssize_t n = pread(in, buf.data(), static_cast<size_t>(std::min<int64_t>(end - from, buf.size())), from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    if (!PWriteAllFd(out, std::string_view(buf.data(), static_cast<size_t>(n)), to)) return false;
    from += n;
    to += n;
  }
  return true;
}

// Removes the private copies <path><infix>XXXXXX beside path that `doomed`
// picks by their status.
void RemoveCopiesWhere(const std::string& path, std::string_view infix,
                       const std::function<bool(const struct stat&)>& doomed) {
  size_t slash = path.rfind('/');
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + std::string(infix);
  DIR* d = opendir(DirOf(path).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    // The length must match exactly: for ufo.dat the prefix ufo.dat.kxnew. has 14 characters, so
    // only names of 20 qualify.
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && doomed(st))
      unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

}  // namespace

void RemoveStaleCopies(const std::string& path, std::string_view infix) {
  RemoveCopiesWhere(path, infix, [](const struct stat& st) { return st.st_nlink == 1; });
}

std::optional<bool> CommitHappened(const std::string& path, const std::string& link) {
  struct stat held, now;
  if (lstat(link.c_str(), &held) != 0) return std::nullopt;
  // Inode numbers are unique only within one device, so both must match.
  if (stat(ResolvePath(path).c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
    return true;
  return held.st_nlink == 1;
}

void RemoveCopy(const std::string& path, const std::string& link) {
  struct stat held;
  if (lstat(link.c_str(), &held) != 0) return;
  // Matching by inode removes just the copy that link names; other leftovers beside the path stay.
  RemoveCopiesWhere(ReplacementPath(path), kNewInfix, [&](const struct stat& st) {
    return st.st_dev == held.st_dev && st.st_ino == held.st_ino;
  });
}

AppendBatch::AppendBatch(std::string path, KeepRule keep) : path_(std::move(path)), keep_(std::move(keep)) {}

AppendBatch::~AppendBatch() { Reset(); }

void AppendBatch::Reset() {
  for (int fd : fds_) close(fd);
  fds_.clear();
  pieces_.clear();
  // The scratch descriptor was in fds_ and is now closed, so the next Spill must open a new one.
  spill_ = -1;
  spilled_ = 0;
  buffer_.clear();
}

int64_t AppendBatch::size() const {
  int64_t n = static_cast<int64_t>(buffer_.size());
  for (const Piece& p : pieces_) n += p.len;
  return n;
}

bool AppendBatch::AddFile(int fd, int64_t offset, int64_t len) {
  if (len <= 0) return true;
  // What was gathered before goes first.
  if (!buffer_.empty() && !Spill()) return false;
  // The duplicate shares its file position with fd, which does no harm because CopyBytes reads at
  // explicit offsets.
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  fds_.push_back(own);
  pieces_.push_back({own, offset, len});
  return true;
}

bool AppendBatch::Add(std::string_view bytes) {
  const size_t before = buffer_.size();
  buffer_.append(bytes);
  // A failed Spill leaves buffer_ as it was, which is what lets the line below cut off just the
  // new bytes.
  if (buffer_.size() < spillAt_ || Spill()) return true;
  buffer_.resize(before);  // bytes that cannot be kept are not in the batch at all
  return false;
}

bool AppendBatch::Take(std::string&& bytes) {
  if (!buffer_.empty()) return Add(std::string_view(bytes));
  buffer_ = std::move(bytes);
  if (buffer_.size() < spillAt_ || Spill()) return true;
  buffer_.clear();
  return false;
}

bool AppendBatch::Spill() {
  if (spill_ < 0) {
    std::string dir = DirOf(ReplacementPath(path_));
    // Where O_TMPFILE fails, a named file is made and unlinked at once; either way the space is
    // freed when the descriptor closes.
    spill_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spill_ < 0) {
      std::string temp = dir + "/.kxbatch.XXXXXX";
      spill_ = mkostemp(temp.data(), O_CLOEXEC);
      if (spill_ < 0) return false;
      unlink(temp.c_str());
    }
    fds_.push_back(spill_);
  }
  // On failure neither spilled_ nor pieces_ has moved, so a retry writes over the same range.
  if (!PWriteAllFd(spill_, buffer_, spilled_)) return false;
  // Runs of spilled bytes next to each other are one piece.
  int64_t n = static_cast<int64_t>(buffer_.size());
  if (!pieces_.empty() && pieces_.back().fd == spill_) {
    pieces_.back().len += n;
  } else {
    pieces_.push_back({spill_, spilled_, n});
  }
  spilled_ += n;
  buffer_.clear();
  return true;
}

bool AppendBatch::Commit(const std::function<bool(const std::string& copy)>& before_rename) {
  if (size() == 0) return true;
  std::string p = ReplacementPath(path_);
  LockedPath f(p);
  if (!f.ok()) return false;
  struct stat st;
  if (fstat(f.fd(), &st) != 0) return false;
  // This needs the lock: another writer's unfinished copy also has a single link and would look
  // stale.
  RemoveStaleCopies(p, kNewInfix);
  int64_t present = static_cast<int64_t>(st.st_size);
  int64_t keep = keep_ ? std::max<int64_t>(keep_(present), 0) : present;
  std::string temp = p + std::string(kNewInfix) + "XXXXXX";
  int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return false;
  fchmod(out, st.st_mode & 0777);
  // With 100 bytes present, a keep of 60 copies 60, while a keep of 128 copies 100 and adds 28
  // blanks below.
  int64_t at = std::min(keep, present);
  bool ok = CopyBytes(f.fd(), 0, at, out, 0);
  if (ok && keep > at) {
    ok = PWriteAllFd(out, std::string(static_cast<size_t>(keep - at), ' '), at);
    at = keep;
  }
  for (const Piece& piece : pieces_) {
    ok = ok && CopyBytes(piece.fd, piece.offset, piece.len, out, at);
    at += piece.len;
  }
  ok = ok && PWriteAllFd(out, buffer_, at);
  // The copy is on the disk before it takes the old file's place.
  ok = ok && fdatasync(out) == 0;
  ok = ok && (!before_rename || before_rename(temp));
  // Saved now because close and unlink may overwrite errno.
  int err = ok ? 0 : errno;
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temp.c_str(), p.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (ok) {
    // The batch is emptied only once the rename has succeeded, so a failed commit can be tried
    // again.
    Reset();
    return true;
  }
  unlink(temp.c_str());
  errno = err ? err : EIO;
  return false;
}

}  // namespace kx
